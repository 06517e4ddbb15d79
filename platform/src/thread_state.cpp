#include "thread_state.h"

#include <atomic>
#include <utility>
#include "message_queue_impl.h"
#include "orin/thread.h"
#include "window_impl.h"

namespace orin::detail {
namespace {

std::atomic<DWORD> g_nextThreadId{1};
thread_local DWORD t_adoptedId = 0;

}  // namespace

DWORD AllocateThreadId() {
  DWORD id = g_nextThreadId.fetch_add(1);
  return id != 0 ? id : g_nextThreadId.fetch_add(1);
}

void AdoptThreadId(DWORD threadId) { t_adoptedId = threadId; }

ThreadState::ThreadState(DWORD threadId) : id(threadId) {}

void ThreadState::shutdown() {
  if (std::exchange(shutDown, true)) return;
  handler = nullptr;
  AbandonMutexes(*this);
  if (queue) CloseQueue(*queue);
  DestroyWindowsOf(id);
}

ThreadState& CurrentThread() {
  thread_local ThreadState state(t_adoptedId != 0 ? t_adoptedId : AllocateThreadId());
  return state;
}

}  // namespace orin::detail

namespace orin {

DWORD GetCurrentThreadId() { return detail::CurrentThread().id; }

}  // namespace orin
