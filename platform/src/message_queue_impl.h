#pragma once
// A thread's message queue and the registry that finds it by thread id.
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include "kernel_object.h"
#include "orin/message_queue.h"

namespace orin::detail {

class MessageQueue {
 public:
  explicit MessageQueue(DWORD threadId);

  DWORD threadId() const { return threadId_; }
  // The descriptor is readable while a message or a quit is pending; -1 when it could not be
  // made (the queue then works, but MsgWaitForMultipleObjects cannot watch it).
  int fd() const { return signal_.valid() ? signal_.fd() : -1; }

  // False with ESRCH once the owner has ended, EAGAIN when full.
  bool post(const MSG& msg);
  void postQuit(int exitCode);
  bool peek(MSG* out, HWND hwnd, UINT minMsg, UINT maxMsg, bool remove);
  // Takes the next matching message, waiting for it.
  void get(MSG* out, HWND hwnd, UINT minMsg, UINT maxMsg);
  bool hasInput();
  void close();

 private:
  bool takeLocked(MSG* out, HWND hwnd, UINT minMsg, UINT maxMsg, bool remove);
  void updateSignalLocked();

  const DWORD threadId_;
  std::mutex lock_;
  std::condition_variable posted_;
  std::deque<MSG> messages_;
  bool quitPending_ = false;
  int quitCode_ = 0;
  bool closed_ = false;
  SignalFd signal_;
};

// The calling thread's queue, made on first use.
MessageQueue& CurrentQueue();
// Null when the thread has no queue (never made one, or has ended).
std::shared_ptr<MessageQueue> FindQueue(DWORD threadId);
// Unregisters and closes the queue of an ending thread.
void CloseQueue(MessageQueue& queue);

DWORD MessageTime();

}  // namespace orin::detail
