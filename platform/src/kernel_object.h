#pragma once
// Internals shared by the kernel-object stand-ins: the kernel lock, the signal descriptor
// and the object base class the waits work on.
#include <poll.h>
#include <memory>
#include <mutex>
#include <vector>
#include "orin/handle.h"
#include "orin/kernel_types.h"

namespace orin::detail {

// One lock guards the state of every kernel object, so that a wait-all can test and acquire
// several objects in one step. It is held only for short state changes, never while blocking.
// Lock order: the kernel lock before a message queue's own lock.
std::mutex& KernelLock();

// An eventfd whose readability mirrors a flag: readable exactly while raised. Waiters poll the
// descriptor; the owner of the flag changes it only under the lock that guards the flag.
class SignalFd {
 public:
  SignalFd();  // check valid(); on failure errno tells why
  ~SignalFd();
  SignalFd(const SignalFd&) = delete;
  SignalFd& operator=(const SignalFd&) = delete;

  bool valid() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  bool raised() const { return raised_; }
  void raise();
  void lower();

 private:
  int fd_ = -1;
  bool raised_ = false;
};

// A waitable object. All members run under KernelLock().
class KernelObject {
 public:
  virtual ~KernelObject() = default;

  // Folds in what happened on the descriptors alone (timer expirations).
  virtual void refresh() {}
  // Would a wait by thread threadId be satisfied now?
  virtual bool signalledFor(DWORD threadId) const = 0;
  // Takes what a satisfied wait takes. True when the object was abandoned.
  virtual bool acquire(DWORD threadId) = 0;
  // Descriptors that become readable when the object may have become signalled.
  virtual void appendPollFds(std::vector<pollfd>& fds) const = 0;
};

// The handle table.
HANDLE InsertHandle(std::shared_ptr<KernelObject> object);
// Null, with EBADF as the last error, for a null, closed or unknown handle.
std::shared_ptr<KernelObject> LookupHandle(HANDLE h);

template <class T>
std::shared_ptr<T> LookupHandleAs(HANDLE h);

void SetLastErrorFromErrno();

}  // namespace orin::detail

#include "orin/last_error.h"
#include <cerrno>

namespace orin::detail {

template <class T>
std::shared_ptr<T> LookupHandleAs(HANDLE h) {
  auto object = std::dynamic_pointer_cast<T>(LookupHandle(h));
  if (!object) SetLastError(EBADF);
  return object;
}

inline void SetLastErrorFromErrno() { SetLastError(static_cast<DWORD>(errno)); }

}  // namespace orin::detail
