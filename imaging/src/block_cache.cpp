#include "block_cache.h"

#include <cstdlib>
#include <mutex>

namespace orin::imaging {
namespace {

struct Cached {
  uint8_t* block = nullptr;
  size_t capacity = 0;
};

std::mutex g_mutex;
Cached g_blocks[BlockCache::kMaxBlocks];
size_t g_bytes = 0;

}  // namespace

uint8_t* BlockCache::Take(size_t size, size_t* capacity) {
  if (size >= kMinBlock) {
    std::lock_guard g(g_mutex);
    // The smallest kept block that fits without wasting more than half of it.
    Cached* best = nullptr;
    for (auto& c : g_blocks)
      if (c.block && c.capacity >= size && c.capacity / 2 <= size && (!best || c.capacity < best->capacity)) best = &c;
    if (best) {
      uint8_t* p = best->block;
      *capacity = best->capacity;
      g_bytes -= best->capacity;
      *best = Cached();
      return p;
    }
  }
  *capacity = size;
  return static_cast<uint8_t*>(std::malloc(size ? size : 1));
}

void BlockCache::Give(uint8_t* block, size_t capacity) {
  if (!block) return;
  if (capacity >= kMinBlock && capacity <= kMaxBytes) {
    std::lock_guard g(g_mutex);
    // Make room by dropping older blocks until this one fits the budget.
    for (auto& c : g_blocks) {
      if (g_bytes + capacity <= kMaxBytes) break;
      if (c.block) {
        std::free(c.block);
        g_bytes -= c.capacity;
        c = Cached();
      }
    }
    if (g_bytes + capacity <= kMaxBytes) {
      for (auto& c : g_blocks)
        if (!c.block) {
          c = {block, capacity};
          g_bytes += capacity;
          return;
        }
      // All slots taken: replace the first one.
      std::free(g_blocks[0].block);
      g_bytes -= g_blocks[0].capacity;
      g_blocks[0] = {block, capacity};
      g_bytes += capacity;
      return;
    }
  }
  std::free(block);
}

}  // namespace orin::imaging
