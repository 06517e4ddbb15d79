/*
 * Starts threads that carry a platform id and a waitable thread object, and reads and sets their
 * exit code and priority. CreateThread hands the new std::thread a shared ThreadObject. It waits
 * until the thread has adopted its id and stored its system id, then returns a handle. The object
 * becomes signalled once the function has returned and the thread's state has been shut down. The
 * exit code, system id and priority are read and written under KernelLock().
 */
#include "orin/thread.h"

#include <sys/resource.h>
#include <unistd.h>
#include <cerrno>
#include <future>
#include <system_error>
#include <thread>
#include "kernel_object.h"
#include "orin/last_error.h"
#include "thread_state.h"

namespace orin {
namespace detail {
namespace {

// Signalled (the eventfd raised) once the thread function has returned.
class ThreadObject final : public KernelObject {
 public:
  explicit ThreadObject(DWORD id) : id_(id) {}

  bool valid() const { return ended_.valid(); }
  bool ended() const { return ended_.raised(); }
  DWORD id() const { return id_; }

  // Once ended it is signalled for every waiter alike, and acquiring changes nothing, so it stays
  // signalled.
  bool signalledFor(DWORD) const override { return ended_.raised(); }
  bool acquire(DWORD) override { return false; }
  void appendPollFds(std::vector<pollfd>& fds) const override { fds.push_back({ended_.fd(), POLLIN, 0}); }

  // Guarded by KernelLock().
  pid_t systemId = 0;
  DWORD exitCode = STILL_ACTIVE;
  int priority = THREAD_PRIORITY_NORMAL;

  void finish(DWORD code) {
    exitCode = code;
    ended_.raise();
  }

 private:
  const DWORD id_;
  SignalFd ended_;
};

// Maps the priority levels onto nice values. 100 lies outside the nice range and marks an unknown
// level.
int NiceFor(int priority) {
  switch (priority) {
    case THREAD_PRIORITY_IDLE: return 19;
    case THREAD_PRIORITY_LOWEST: return 10;
    case THREAD_PRIORITY_BELOW_NORMAL: return 5;
    case THREAD_PRIORITY_NORMAL: return 0;
    case THREAD_PRIORITY_ABOVE_NORMAL: return -5;
    case THREAD_PRIORITY_HIGHEST: return -10;
    case THREAD_PRIORITY_TIME_CRITICAL: return -20;
    default: return 100;
  }
}

}  // namespace
}  // namespace detail

HANDLE CreateThread(ThreadFunction fn, DWORD* threadId) {
  // Cleared first, so that every failure path leaves 0.
  if (threadId) *threadId = 0;
  if (!fn) {
    SetLastError(EINVAL);
    return nullptr;
  }
  const DWORD id = detail::AllocateThreadId();
  auto thread = std::make_shared<detail::ThreadObject>(id);
  if (!thread->valid()) {
    detail::SetLastErrorFromErrno();
    return nullptr;
  }
  std::promise<void> started;
  std::future<void> startedFuture = started.get_future();
  try {
    // The new thread holds the object until it has signalled its end.
    std::thread([thread, fn = std::move(fn), started = std::move(started)]() mutable {
      // Must run first on the new thread, before anything calls CurrentThread(), or the thread
      // would take a fresh id.
      detail::AdoptThreadId(thread->id());
      {
        std::lock_guard guard(detail::KernelLock());
        thread->systemId = ::gettid();
      }
      // Set only after systemId is stored, so CreateThread returns only once that id is known.
      started.set_value();
      DWORD code = fn();
      // Like a Windows thread, it lets go of its mutexes, queue and windows before its handle
      // becomes signalled.
      detail::CurrentThread().shutdown();
      std::lock_guard guard(detail::KernelLock());
      thread->finish(code);
    }).detach();
  } catch (const std::system_error& e) {
    // The thread could not be started, so its error code is passed on as the last error.
    SetLastError(static_cast<DWORD>(e.code().value()));
    return nullptr;
  }
  startedFuture.wait();  // so that the system id is known to SetThreadPriority
  if (threadId) *threadId = id;
  return detail::InsertHandle(std::move(thread));
}

DWORD GetThreadId(HANDLE h) {
  auto thread = detail::LookupHandleAs<detail::ThreadObject>(h);
  return thread ? thread->id() : 0;
}

bool GetExitCodeThread(HANDLE h, DWORD* exitCode) {
  auto thread = detail::LookupHandleAs<detail::ThreadObject>(h);
  // A null exitCode with a valid handle sets EINVAL.
  if (!thread || !exitCode) {
    if (thread) SetLastError(EINVAL);
    return false;
  }
  std::lock_guard guard(detail::KernelLock());
  *exitCode = thread->exitCode;
  return true;
}

bool SetThreadPriority(HANDLE h, int priority) {
  auto thread = detail::LookupHandleAs<detail::ThreadObject>(h);
  if (!thread) return false;
  int nice = detail::NiceFor(priority);
  if (nice == 100) {
    SetLastError(EINVAL);
    return false;
  }
  std::lock_guard guard(detail::KernelLock());
  // An ended thread has no system thread left to adjust, so only the stored level changes.
  if (!thread->ended() &&
      ::setpriority(PRIO_PROCESS, static_cast<id_t>(thread->systemId), nice) != 0) {
    detail::SetLastErrorFromErrno();
    return false;
  }
  thread->priority = priority;
  return true;
}

int GetThreadPriority(HANDLE h) {
  auto thread = detail::LookupHandleAs<detail::ThreadObject>(h);
  if (!thread) return THREAD_PRIORITY_NORMAL;
  std::lock_guard guard(detail::KernelLock());
  return thread->priority;
}

void Sleep(DWORD ms) {
  if (ms == INFINITE) {
    // pause returns after a handled signal, so the loop keeps sleeping forever.
    for (;;) ::pause();
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

}  // namespace orin
