/*
 * Keeps one message queue per thread, created lazily by CurrentQueue and registered by thread id
 * so that PostThreadMessage can find it through FindQueue. Each MessageQueue holds its posted
 * messages in order plus a separate pending-quit flag, all guarded by its own lock. Every change
 * calls updateSignalLocked, so the queue's descriptor is readable exactly while input is queued,
 * and notifies the condition variable that get() sleeps on. CloseQueue unregisters and empties a
 * queue when its thread ends.
 */
#include "orin/message_queue.h"

#include <time.h>
#include <cerrno>
#include <unordered_map>
#include <utility>
#include "message_queue_impl.h"
#include "orin/last_error.h"
#include "thread_state.h"
#include "window_impl.h"

namespace orin {
namespace detail {
namespace {

// Only queues listed here receive posts, so a queue not yet created or already closed makes
// PostThreadMessage fail with ESRCH.
struct QueueRegistry {
  std::mutex lock;
  std::unordered_map<DWORD, std::shared_ptr<MessageQueue>> queues;
};

QueueRegistry& Registry() {
  static auto* registry = new QueueRegistry;  // outlives every thread
  return *registry;
}

bool Matches(const MSG& msg, HWND hwnd, UINT minMsg, UINT maxMsg) {
  if (hwnd && msg.hwnd != hwnd) return false;
  if (minMsg == 0 && maxMsg == 0) return true;
  return msg.message >= minMsg && msg.message <= maxMsg;
}

}  // namespace

// Monotonic milliseconds cut to 32 bits, so the stamp wraps about every 49.7 days.
DWORD MessageTime() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<DWORD>(static_cast<uint64_t>(ts.tv_sec) * 1000 + static_cast<uint64_t>(ts.tv_nsec) / 1'000'000);
}

MessageQueue::MessageQueue(DWORD threadId) : threadId_(threadId) {}

bool MessageQueue::post(const MSG& msg) {
  std::lock_guard guard(lock_);
  if (closed_) {
    SetLastError(ESRCH);
    return false;
  }
  if (messages_.size() >= kMessageQueueLimit) {
    SetLastError(EAGAIN);
    return false;
  }
  messages_.push_back(msg);
  // The stamp is taken here, and any time the caller passed is overwritten.
  messages_.back().time = MessageTime();
  updateSignalLocked();
  posted_.notify_all();
  return true;
}

void MessageQueue::postQuit(int exitCode) {
  std::lock_guard guard(lock_);
  quitPending_ = true;
  quitCode_ = exitCode;
  updateSignalLocked();
  posted_.notify_all();
}

// Scans oldest first, and a non-matching message is skipped, not removed. The quit flag ignores
// the filter and is served only when no matching message is queued.
bool MessageQueue::takeLocked(MSG* out, HWND hwnd, UINT minMsg, UINT maxMsg, bool remove) {
  for (auto it = messages_.begin(); it != messages_.end(); ++it) {
    if (!Matches(*it, hwnd, minMsg, maxMsg)) continue;
    *out = *it;
    if (remove) {
      messages_.erase(it);
      updateSignalLocked();
    }
    return true;
  }
  if (!quitPending_) return false;
  *out = MSG{nullptr, WM_QUIT, static_cast<WPARAM>(quitCode_), 0, MessageTime()};
  if (remove) {
    quitPending_ = false;
    updateSignalLocked();
  }
  return true;
}

bool MessageQueue::peek(MSG* out, HWND hwnd, UINT minMsg, UINT maxMsg, bool remove) {
  std::lock_guard guard(lock_);
  return takeLocked(out, hwnd, minMsg, maxMsg, remove);
}

void MessageQueue::get(MSG* out, HWND hwnd, UINT minMsg, UINT maxMsg) {
  std::unique_lock guard(lock_);
  // The predicate runs under the lock on every wake, so a spurious wake or a non-matching post
  // just sleeps again; it returns with the message already removed.
  posted_.wait(guard, [&] { return takeLocked(out, hwnd, minMsg, maxMsg, true); });
}

bool MessageQueue::hasInput() {
  std::lock_guard guard(lock_);
  return !messages_.empty() || quitPending_;
}

// After this, post fails with ESRCH even for callers that still hold the queue from FindQueue.
void MessageQueue::close() {
  std::lock_guard guard(lock_);
  closed_ = true;
  messages_.clear();
  quitPending_ = false;
  updateSignalLocked();
}

void MessageQueue::updateSignalLocked() {
  // Without a descriptor the queue still posts and takes messages; only the readable signal is
  // skipped.
  if (!signal_.valid()) return;
  if (!messages_.empty() || quitPending_)
    signal_.raise();
  else
    signal_.lower();
}

MessageQueue& CurrentQueue() {
  ThreadState& thread = CurrentThread();
  if (!thread.queue) {
    auto queue = std::make_shared<MessageQueue>(thread.id);
    // A thread that has already ended gets a closed, unregistered queue, so no post can reach it.
    if (thread.ended) {
      queue->close();
    } else {
      QueueRegistry& registry = Registry();
      std::lock_guard guard(registry.lock);
      registry.queues[thread.id] = queue;
    }
    thread.queue = std::move(queue);
  }
  return *thread.queue;
}

std::shared_ptr<MessageQueue> FindQueue(DWORD threadId) {
  QueueRegistry& registry = Registry();
  std::lock_guard guard(registry.lock);
  auto it = registry.queues.find(threadId);
  return it == registry.queues.end() ? nullptr : it->second;
}

void CloseQueue(MessageQueue& queue) {
  {
    QueueRegistry& registry = Registry();
    std::lock_guard guard(registry.lock);
    // Unregistered first, so that new posts find no queue before the old one is emptied.
    registry.queues.erase(queue.threadId());
  }
  queue.close();
}

}  // namespace detail

bool CreateMessageQueue() { return detail::CurrentQueue().fd() >= 0; }

bool PostThreadMessage(DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam) {
  auto queue = detail::FindQueue(threadId);
  if (!queue) {
    SetLastError(ESRCH);
    return false;
  }
  return queue->post(MSG{nullptr, message, wParam, lParam, 0});
}

void PostQuitMessage(int exitCode) { detail::CurrentQueue().postQuit(exitCode); }

bool PeekMessage(MSG* msg, HWND hwnd, UINT minMsg, UINT maxMsg, UINT removeFlags) {
  if (!msg) {
    SetLastError(EINVAL);
    return false;
  }
  return detail::CurrentQueue().peek(msg, hwnd, minMsg, maxMsg, (removeFlags & PM_REMOVE) != 0);
}

bool GetMessage(MSG* msg, HWND hwnd, UINT minMsg, UINT maxMsg) {
  MSG local;
  // A null msg is allowed; the message is then taken and dropped.
  MSG* out = msg ? msg : &local;
  detail::CurrentQueue().get(out, hwnd, minMsg, maxMsg);
  return out->message != WM_QUIT;
}

bool TranslateMessage(const MSG*) { return false; }

LRESULT DispatchMessage(const MSG* msg) {
  if (!msg || msg->message == WM_QUIT) return 0;
  if (msg->hwnd) return detail::CallWindowProcedure(*msg);
  // Copied, so that a handler may replace itself.
  ThreadMessageHandler handler = detail::CurrentThread().handler;
  return handler ? handler(*msg) : 0;
}

ThreadMessageHandler SetThreadMessageHandler(ThreadMessageHandler handler) {
  return std::exchange(detail::CurrentThread().handler, std::move(handler));
}

}  // namespace orin
