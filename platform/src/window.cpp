// The window registry: HWND values are counted upwards like handles and never reused soon, so a
// message for a destroyed window finds nothing.
#include "orin/window.h"

#include <cerrno>
#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>
#include "message_queue_impl.h"
#include "orin/last_error.h"
#include "thread_state.h"
#include "window_impl.h"

namespace orin {
namespace detail {
namespace {

// A registered window: the thread whose queue receives its messages, and its procedure. The
// procedure is shared, so a caller can run it after the registry lock is released.
struct Window {
  DWORD threadId;
  std::shared_ptr<WindowProc> proc;
};

struct WindowRegistry {
  std::mutex lock;
  std::unordered_map<uintptr_t, Window> windows;
  // The next key to hand out. Keys step by 0x10 from 0x10, so a null HWND is never a window.
  uintptr_t next = 0x10;
};

WindowRegistry& Registry() {
  static auto* registry = new WindowRegistry;  // outlives every thread
  return *registry;
}

uintptr_t KeyOf(HWND hwnd) { return reinterpret_cast<uintptr_t>(hwnd); }

// Copies the entry out under the lock. The copy keeps the procedure alive even if the window is
// destroyed while it runs.
bool Find(HWND hwnd, Window* out) {
  WindowRegistry& registry = Registry();
  std::lock_guard guard(registry.lock);
  auto it = registry.windows.find(KeyOf(hwnd));
  if (it == registry.windows.end()) return false;
  *out = it->second;
  return true;
}

}  // namespace

LRESULT CallWindowProcedure(const MSG& msg) {
  Window window;
  if (!Find(msg.hwnd, &window)) return 0;
  return (*window.proc)(msg.hwnd, msg.message, msg.wParam, msg.lParam);
}

void DestroyWindowsOf(DWORD threadId) {
  std::vector<Window> doomed;  // procedures are let go outside the lock
  WindowRegistry& registry = Registry();
  std::lock_guard guard(registry.lock);
  for (auto it = registry.windows.begin(); it != registry.windows.end();) {
    if (it->second.threadId == threadId) {
      doomed.push_back(std::move(it->second));
      it = registry.windows.erase(it);
    } else {
      ++it;
    }
  }
}

}  // namespace detail

HWND CreateMessageWindow(WindowProc proc) {
  if (!proc) {
    SetLastError(EINVAL);
    return nullptr;
  }
  // Makes the calling thread's queue now, so that PostMessage to the new window finds a queue.
  detail::CurrentQueue();
  detail::WindowRegistry& registry = detail::Registry();
  std::lock_guard guard(registry.lock);
  uintptr_t key;
  do {
    key = registry.next;
    // Wraps at 0x7FFFFFF0 back to 0x10, and the loop skips keys still in use. For example, after a
    // wrap with 0x10 and 0x20 still live, the key given is 0x30.
    registry.next = key >= 0x7FFFFFF0u ? 0x10 : key + 0x10;
  } while (registry.windows.count(key));
  registry.windows.emplace(key, detail::Window{detail::CurrentThread().id,
                                               std::make_shared<WindowProc>(std::move(proc))});
  return reinterpret_cast<HWND>(key);
}

bool DestroyWindow(HWND hwnd) {
  std::shared_ptr<WindowProc> doomed;  // let go outside the lock
  {
    detail::WindowRegistry& registry = detail::Registry();
    std::lock_guard guard(registry.lock);
    auto it = registry.windows.find(detail::KeyOf(hwnd));
    if (it != registry.windows.end()) {
      doomed = std::move(it->second.proc);
      registry.windows.erase(it);
    }
  }
  // EBADF for an HWND that names no window.
  if (!doomed) SetLastError(EBADF);
  return doomed != nullptr;
}

bool IsWindow(HWND hwnd) {
  detail::Window window;
  return detail::Find(hwnd, &window);
}

DWORD GetWindowThreadId(HWND hwnd) {
  detail::Window window;
  return detail::Find(hwnd, &window) ? window.threadId : 0;
}

bool PostMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  detail::Window window;
  if (!detail::Find(hwnd, &window)) {
    SetLastError(ESRCH);
    return false;
  }
  // The window exists, but its thread may have ended and closed its queue.
  auto queue = detail::FindQueue(window.threadId);
  if (!queue) {
    SetLastError(ESRCH);
    return false;
  }
  // post fails with ESRCH once the owner has ended, or EAGAIN when the queue is full.
  return queue->post(MSG{hwnd, message, wParam, lParam, 0});
}

}  // namespace orin
