#pragma once
// Lock annotations that clang checks at compile time (-Wthread-safety, the ORIN_THREAD_SAFETY
// build), and the annotated mutexes they need: std::mutex carries no annotations, so a member
// GUARDED_BY a std::mutex is never checked. Under GCC every macro is empty and the wrappers are
// plain mutexes.
//
//   orin::Mutex mu_;
//   int count_ ORIN_GUARDED_BY(mu_);
//   void Bump() ORIN_EXCLUDES(mu_) { orin::MutexLock lk(mu_); ++count_; }
//   void BumpLocked() ORIN_REQUIRES(mu_) { ++count_; }
//
// Waiting on a condition: loop in the caller, so the condition is read where the analysis knows
// the lock is held (a predicate lambda would be checked as a function of its own, lock-free):
//   orin::MutexLock lk(mu_);
//   while (!ready_) lk.Wait(cv_);
#include <chrono>
#include <condition_variable>
#include <mutex>

#if defined(__clang__)
#define ORIN_THREAD_ATTR(x) __attribute__((x))
#else
#define ORIN_THREAD_ATTR(x)
#endif

#define ORIN_CAPABILITY(name) ORIN_THREAD_ATTR(capability(name))
#define ORIN_SCOPED_CAPABILITY ORIN_THREAD_ATTR(scoped_lockable)
#define ORIN_GUARDED_BY(x) ORIN_THREAD_ATTR(guarded_by(x))
#define ORIN_PT_GUARDED_BY(x) ORIN_THREAD_ATTR(pt_guarded_by(x))
#define ORIN_ACQUIRED_BEFORE(...) ORIN_THREAD_ATTR(acquired_before(__VA_ARGS__))
#define ORIN_ACQUIRED_AFTER(...) ORIN_THREAD_ATTR(acquired_after(__VA_ARGS__))
#define ORIN_REQUIRES(...) ORIN_THREAD_ATTR(requires_capability(__VA_ARGS__))
#define ORIN_ACQUIRE(...) ORIN_THREAD_ATTR(acquire_capability(__VA_ARGS__))
#define ORIN_RELEASE(...) ORIN_THREAD_ATTR(release_capability(__VA_ARGS__))
#define ORIN_TRY_ACQUIRE(...) ORIN_THREAD_ATTR(try_acquire_capability(__VA_ARGS__))
#define ORIN_EXCLUDES(...) ORIN_THREAD_ATTR(locks_excluded(__VA_ARGS__))
#define ORIN_ASSERT_CAPABILITY(x) ORIN_THREAD_ATTR(assert_capability(x))
#define ORIN_RETURN_CAPABILITY(x) ORIN_THREAD_ATTR(lock_returned(x))
#define ORIN_NO_THREAD_SAFETY_ANALYSIS ORIN_THREAD_ATTR(no_thread_safety_analysis)

namespace orin {

// A std::mutex (or std::recursive_mutex) the analysis knows as a capability.
template <class M>
class ORIN_CAPABILITY("mutex") BasicMutex {
 public:
  BasicMutex() = default;
  BasicMutex(const BasicMutex&) = delete;
  BasicMutex& operator=(const BasicMutex&) = delete;

  void lock() ORIN_ACQUIRE() { m_.lock(); }
  void unlock() ORIN_RELEASE() { m_.unlock(); }
  bool try_lock() ORIN_TRY_ACQUIRE(true) { return m_.try_lock(); }
  // For code the analysis cannot follow (a std::unique_lock handed to a library).
  M& native() ORIN_RETURN_CAPABILITY(this) { return m_; }

 private:
  M m_;
};

using Mutex = BasicMutex<std::mutex>;
using RecursiveMutex = BasicMutex<std::recursive_mutex>;

// Holds a BasicMutex for its scope. Wait gives the lock up while it sleeps on a condition
// variable (std::condition_variable for Mutex, std::condition_variable_any for any) and holds
// it again when it returns; Unlock ends the hold early.
template <class M>
class ORIN_SCOPED_CAPABILITY BasicMutexLock {
 public:
  explicit BasicMutexLock(BasicMutex<M>& m) ORIN_ACQUIRE(m) : lk_(m.native()) {}
  ~BasicMutexLock() ORIN_RELEASE() {}
  BasicMutexLock(const BasicMutexLock&) = delete;
  BasicMutexLock& operator=(const BasicMutexLock&) = delete;

  template <class Cv>
  void Wait(Cv& cv) {
    cv.wait(lk_);
  }
  // False when the deadline passed.
  template <class Cv, class Clock, class Duration>
  bool WaitUntil(Cv& cv, const std::chrono::time_point<Clock, Duration>& deadline) {
    return cv.wait_until(lk_, deadline) == std::cv_status::no_timeout;
  }
  void Unlock() ORIN_RELEASE() { lk_.unlock(); }

 private:
  std::unique_lock<M> lk_;
};

using MutexLock = BasicMutexLock<std::mutex>;
using RecursiveMutexLock = BasicMutexLock<std::recursive_mutex>;

}  // namespace orin
