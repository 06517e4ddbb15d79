#pragma once
// A scripted stand-in for the peer component: sessions live in one process, messages travel by
// value (through the variant stream encoding) and are delivered, with the membership events, on
// one delivery thread, in order. A test can make hosting, joining or sending fail, drop a member
// or the host, and read every message that was sent.
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>
#include "orin/orinpeer.h"

namespace orin::dicttest {

class FakePeer;

struct SentMessage {
  uint32_t from, to;
  uint8_t kind;
  int32_t priority, timeout;
  bool guaranteed;
};

class FakeNet {
 public:
  FakeNet();
  ~FakeNet();

  // The factory for SetPeerFactory.
  HRESULT Create(IOrinDirectPlay** out);

  // Scripted failures (S_OK: none).
  void FailHost(HRESULT hr) { std::lock_guard lk(mu_); failHost_ = hr; }
  void FailConnect(HRESULT hr) { std::lock_guard lk(mu_); failConnect_ = hr; }
  void FailSends(HRESULT hr) { std::lock_guard lk(mu_); failSend_ = hr; }
  // Hosts leave no Snapshot-triggering PlayerJoined when this is set (a client stays Starting).
  void MuteJoins(bool mute) { std::lock_guard lk(mu_); muteJoins_ = mute; }
  // Runs on the hosting thread right after a Host has succeeded (before its caller goes on).
  std::function<void()> afterHost;

  // The member with this id leaves as if its process died (the others get PlayerLeft; a lost
  // host gives every member PlayerLeft(1) and their sends fail).
  void Kill(uint32_t id);
  // Waits until every queued delivery has run.
  void Drain();
  std::vector<SentMessage> sent();
  int components() { std::lock_guard lk(mu_); return created_; }

 private:
  friend class FakePeer;
  void Post(std::function<void()> job);
  void Loop();

  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> jobs_;  // GUARDED_BY(mu_)
  bool busy_ = false, stop_ = false;        // GUARDED_BY(mu_)
  std::map<uint32_t, FakePeer*> members_;   // GUARDED_BY(mu_): of the one session
  std::string session_;                     // GUARDED_BY(mu_)
  uint32_t nextId_ = 2;                     // GUARDED_BY(mu_)
  HRESULT failHost_ = S_OK, failConnect_ = S_OK, failSend_ = S_OK;  // GUARDED_BY(mu_)
  bool muteJoins_ = false;                  // GUARDED_BY(mu_)
  std::vector<SentMessage> sent_;           // GUARDED_BY(mu_)
  int created_ = 0;                         // GUARDED_BY(mu_)
  std::thread thread_;
};

}  // namespace orin::dicttest
