#pragma once
// A small process-wide cache of large freed pixel blocks. Touching fresh memory is costly (the
// system hands it out page by page), and pictures of one size come and go in a row when photos
// are loaded, decoded and scaled one after another; reusing the last few blocks keeps that
// memory in hand. Bounded: at most kMaxBlocks blocks and kMaxBytes bytes are kept.
#include <cstddef>
#include <cstdint>

namespace orin::imaging {

class BlockCache {
 public:
  static constexpr size_t kMinBlock = size_t{1} << 20;  // smaller blocks go straight to malloc
  static constexpr size_t kMaxBlocks = 4;
  static constexpr size_t kMaxBytes = size_t{160} << 20;

  // A block of at least size bytes (contents unspecified) and its real capacity; null when the
  // memory cannot be had.
  static uint8_t* Take(size_t size, size_t* capacity);
  // Returns a block from Take; it is kept for reuse or freed.
  static void Give(uint8_t* block, size_t capacity);
};

}  // namespace orin::imaging
