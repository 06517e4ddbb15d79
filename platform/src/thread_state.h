#pragma once
// What the platform layer keeps per thread: its id, the mutexes it owns (to abandon them
// when it ends), its message queue and its handler of thread messages.
#include <memory>
#include <vector>
#include "kernel_object.h"
#include "orin/message_queue.h"

namespace orin::detail {

class MessageQueue;

struct ThreadState {
  explicit ThreadState(DWORD threadId);
  // Abandons owned mutexes, closes the queue and destroys the thread's windows.
  void shutdown();

  const DWORD id;
  // Mutexes this thread owns; guarded by KernelLock().
  std::vector<std::shared_ptr<KernelObject>> ownedMutexes;
  // The members below are used by this thread only, so without a lock.
  std::shared_ptr<MessageQueue> queue;  // made on first use
  ThreadMessageHandler handler;
  bool ended = false;  // shut down: a queue made now is never registered
};

ThreadState& CurrentThread();

// Ids come from one counter and are never reused.
DWORD AllocateThreadId();
// Makes the calling (new) thread take an id handed out beforehand by its creator.
// REQUIRES: called before anything else of the platform layer on that thread.
void AdoptThreadId(DWORD threadId);

// Hooks run when a thread ends.
void AbandonMutexes(ThreadState& thread);  // mutex.cpp

}  // namespace orin::detail
