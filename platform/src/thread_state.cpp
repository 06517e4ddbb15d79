#include "thread_state.h"

#include <pthread.h>
#include <atomic>
#include <cstdlib>
#include "message_queue_impl.h"
#include "orin/thread.h"
#include "window_impl.h"

namespace orin::detail {
namespace {

std::atomic<DWORD> g_nextThreadId{1};

// Plain values, so they stay usable while the thread's thread_local objects are destroyed.
thread_local DWORD t_id = 0;
thread_local ThreadState* t_state = nullptr;

// The state is ended by a thread-specific-data destructor, which runs after every thread_local
// destructor of the thread, so that those may still use the platform. (The main thread's state
// is simply kept until the process ends.)
void EndState(void* state) {
  auto* thread = static_cast<ThreadState*>(state);
  thread->shutdown();
  t_state = nullptr;
  delete thread;
}

pthread_key_t StateKey() {
  static const pthread_key_t key = [] {
    pthread_key_t k;
    if (pthread_key_create(&k, &EndState) != 0) std::abort();  // only at start-up, out of keys
    return k;
  }();
  return key;
}

DWORD CurrentThreadId() {
  if (t_id == 0) t_id = AllocateThreadId();
  return t_id;
}

}  // namespace

DWORD AllocateThreadId() {
  DWORD id = g_nextThreadId.fetch_add(1);
  return id != 0 ? id : g_nextThreadId.fetch_add(1);
}

void AdoptThreadId(DWORD threadId) { t_id = threadId; }

ThreadState::ThreadState(DWORD threadId) : id(threadId) {}

void ThreadState::shutdown() {
  // Repeatable: a thread started by CreateThread shuts down before its handle is signalled and
  // again when it is gone, in case its thread_local objects used the platform meanwhile.
  ended = true;
  handler = nullptr;
  AbandonMutexes(*this);
  if (queue) CloseQueue(*queue);
  DestroyWindowsOf(id);
}

ThreadState& CurrentThread() {
  if (!t_state) {
    t_state = new ThreadState(CurrentThreadId());
    pthread_setspecific(StateKey(), t_state);
  }
  return *t_state;
}

}  // namespace orin::detail

namespace orin {

DWORD GetCurrentThreadId() { return detail::CurrentThreadId(); }

}  // namespace orin
