#pragma once
// The index counters of the album model are 16-bit signed values. Raising one past 32767 is an
// overflow, which must stop the creating action before anything is written, so callers ask for
// the next value first and commit it only once the action goes ahead.
#include <cstdint>
#include <optional>

namespace fotheron {

class Counter16 {
 public:
  static constexpr int kMax = 32767;

  int value() const { return value_; }
  void set(int v) { value_ = v; }
  // The value one past the current one, or nothing when that would overflow.
  std::optional<int> peekNext() const {
    if (value_ >= kMax) return std::nullopt;
    return value_ + 1;
  }
  // Start-up rule: count the row, then make sure the counter is at least the row's index, so the
  // next index handed out is free whatever order the rows come in. False on overflow.
  bool countRow(int index) {
    if (value_ >= kMax) return false;
    ++value_;
    if (index >= value_) value_ = index;
    return true;
  }

 private:
  int value_ = 0;
};

}  // namespace fotheron
