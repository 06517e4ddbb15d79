#pragma once
// Arrival counting for peer_bench: which numbered puts each receiver has seen, shared by threads
// or by forked processes alike (it lives in a MAP_SHARED region made before the fork).
//
// Puts reach each receiver in order, so a receiver keeps only the last number it saw, on a cache
// line of its own. The waiter arms one target number before sending it; the receiver that sees
// the target last bumps `reached` to the receiver count and wakes the waiter through a futex on
// that word. Everything else a receiver does per put is one load and one store.
#include <linux/futex.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <new>
#include <string>

namespace bench {

constexpr int kMaxReceivers = 256;

// A zeroed T constructed in memory that forked children share with their parent.
template <class T, class... Args>
T* SharedNew(Args&&... args) {
  void* p = mmap(nullptr, sizeof(T), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) {
    std::perror("mmap");
    std::exit(1);
  }
  return new (p) T(std::forward<Args>(args)...);
}

class Arrivals {
 public:
  explicit Arrivals(int receivers) : receivers_(receivers) {
    if (receivers < 1 || receivers > kMaxReceivers) {
      std::fprintf(stderr, "peer_bench: 1 to %d receivers\n", kMaxReceivers);
      std::exit(2);
    }
    reset();
  }
  int receivers() const { return receivers_; }

  // Receiver side, on every arrival.
  void seen(int receiver, long seq) {
    slots_[receiver].last.store(seq, std::memory_order_relaxed);
    if (seq == target_.load(std::memory_order_acquire) &&
        reached_.fetch_add(1, std::memory_order_acq_rel) + 1 == static_cast<uint32_t>(receivers_))
      syscall(SYS_futex, reinterpret_cast<uint32_t*>(&reached_), FUTEX_WAKE, 1, nullptr, nullptr, 0);
  }

  // Waiter side: forget what was seen (between runs, when nothing is in flight).
  void reset() {
    for (int i = 0; i < receivers_; ++i) slots_[i].last.store(-1, std::memory_order_relaxed);
    arm(-1);
  }
  // The number waitAll waits for; set before sending it.
  void arm(long target) {
    reached_.store(0, std::memory_order_relaxed);
    target_.store(target, std::memory_order_release);
  }
  // True once every receiver has seen the armed number; false after `seconds`.
  bool waitAll(double seconds) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    for (;;) {
      uint32_t r = reached_.load(std::memory_order_acquire);
      if (r >= static_cast<uint32_t>(receivers_)) return true;
      auto left = deadline - std::chrono::steady_clock::now();
      if (left <= std::chrono::nanoseconds(0)) return false;
      auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
      timespec ts{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
      syscall(SYS_futex, reinterpret_cast<uint32_t*>(&reached_), FUTEX_WAIT, r, &ts, nullptr, 0);
    }
  }
  // Whether every receiver's last number is the armed one: after waitAll, false only when some
  // receiver was counted twice (a put delivered twice).
  bool allAtTarget() const {
    const long want = target_.load();
    for (int i = 0; i < receivers_; ++i)
      if (slots_[i].last.load(std::memory_order_acquire) != want) return false;
    return true;
  }
  // The receivers short of the armed number, for a message: "receiver 3 at 1234, ...".
  std::string laggards() const {
    std::string s;
    long want = target_.load();
    for (int i = 0; i < receivers_; ++i) {
      long at = slots_[i].last.load();
      if (at == want) continue;
      if (!s.empty()) s += ", ";
      if (s.size() > 300) return s + "...";
      s += "receiver " + std::to_string(i) + " at " + std::to_string(at);
    }
    return s + " (want " + std::to_string(want) + ")";
  }

 private:
  struct alignas(64) Slot {
    std::atomic<long> last;
  };
  static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t));
  int receivers_;
  alignas(64) std::atomic<long> target_;
  std::atomic<uint32_t> reached_;
  Slot slots_[kMaxReceivers];
};

}  // namespace bench
