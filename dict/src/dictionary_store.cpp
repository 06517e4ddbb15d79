#include "dictionary_store.h"

#include <cstdlib>
#include <cstring>
#include "key_pattern.h"

namespace orin::dict {

DictionaryStore::DictionaryStore() = default;

DictionaryStore::~DictionaryStore() {
  // A chain holds memory only while it holds an item, so the items name every chain to free;
  // a small dictionary is not made to walk the whole table.
  if (chains_) {
    for (int32_t i = 0; i < count_; ++i) {
      Chain& c = chains_[order_[i]->chain];
      std::free(c.hashes);
      c.hashes = nullptr;
    }
    std::free(chains_);
  }
  for (int32_t i = 0; i < count_; ++i) delete order_[i];
  std::free(order_);
}

DictionaryItem* DictionaryStore::Find(std::u16string_view key, uint32_t hash) const {
  if (!chains_) return nullptr;
  const Chain& c = chains_[ChainOf(hash)];
  const uint32_t* h = c.hashes;
  for (uint32_t i = 0, n = c.size; i < n; ++i) {
    if (h[i] != hash) continue;
    DictionaryItem* it = c.items[i];
    if (it->key && CompareKeys(BstrView(it->key), key) == 0) return it;
  }
  return nullptr;
}

bool DictionaryStore::Reserve() {
  if (count_ < capacity_) return true;
  if (capacity_ > INT32_MAX - kOrderBlock) return false;
  int32_t cap = capacity_ + kOrderBlock;
  auto* p = static_cast<DictionaryItem**>(std::realloc(order_, sizeof(DictionaryItem*) * cap));
  if (!p) return false;
  std::memset(p + capacity_, 0, sizeof(DictionaryItem*) * kOrderBlock);
  order_ = p;
  capacity_ = cap;
  return true;
}

bool DictionaryStore::ChainPush(Chain& c, DictionaryItem* item) {
  if (c.size == c.cap) {
    uint32_t cap = c.cap ? c.cap * 2 : 4;
    // hashes first, then the item pointers (kept 8-byte aligned by the even capacity)
    auto* block = static_cast<uint32_t*>(std::malloc(cap * (sizeof(uint32_t) + sizeof(DictionaryItem*))));
    if (!block) return false;
    auto** items = reinterpret_cast<DictionaryItem**>(block + cap);
    if (c.size) {
      std::memcpy(block, c.hashes, c.size * sizeof(uint32_t));
      std::memcpy(items, c.items, c.size * sizeof(DictionaryItem*));
    }
    std::free(c.hashes);
    c.hashes = block;
    c.items = items;
    c.cap = cap;
  }
  c.hashes[c.size] = item->hash;
  c.items[c.size] = item;
  item->chainSlot = c.size++;
  return true;
}

void DictionaryStore::ChainErase(Chain& c, uint32_t slot) {
  uint32_t last = --c.size;
  if (slot != last) {
    c.hashes[slot] = c.hashes[last];
    c.items[slot] = c.items[last];
    c.items[slot]->chainSlot = slot;
  }
  if (c.size == 0) {
    std::free(c.hashes);
    c = Chain{};
  }
}

bool DictionaryStore::Append(DictionaryItem* item) {
  if (!chains_) {
    // The table comes with the first item: a dictionary made only to carry one message or to
    // be filled by a load pays for it when it is used.
    chains_ = static_cast<Chain*>(std::calloc(kChainCount, sizeof(Chain)));
    if (!chains_) return false;
  }
  if (!ChainPush(chains_[item->chain], item)) return false;
  item->pos = count_;
  order_[count_++] = item;
  return true;
}

int32_t DictionaryStore::IndexOf(DictionaryItem* item) {
  int32_t p = item->pos < count_ ? item->pos : count_ - 1;
  while (p >= 0 && order_[p] != item) --p;
  if (p >= 0) item->pos = p;
  return p;
}

DictionaryItem* DictionaryStore::Detach(int32_t i) {
  DictionaryItem* it = order_[i];
  std::memmove(order_ + i, order_ + i + 1, sizeof(DictionaryItem*) * (count_ - i - 1));
  order_[--count_] = nullptr;
  ChainErase(chains_[it->chain], it->chainSlot);
  Shrink();
  return it;
}

void DictionaryStore::Shrink() {
  if (capacity_ - count_ < kOrderBlock) return;
  if (count_ == 0) {
    std::free(order_);
    order_ = nullptr;
    capacity_ = 0;
    return;
  }
  int32_t cap = (count_ + kOrderBlock - 1) / kOrderBlock * kOrderBlock;
  auto* p = static_cast<DictionaryItem**>(std::realloc(order_, sizeof(DictionaryItem*) * cap));
  if (!p) return;  // keeping the larger array is harmless
  order_ = p;
  capacity_ = cap;
}

void DictionaryStore::Swap(int32_t a, int32_t b) {
  std::swap(order_[a], order_[b]);
  order_[a]->pos = a;
  order_[b]->pos = b;
}

void DictionaryStore::Reverse() {
  for (int32_t a = 0, b = count_ - 1; a < b; ++a, --b) std::swap(order_[a], order_[b]);
  for (int32_t i = 0; i < count_; ++i) order_[i]->pos = i;
}

}  // namespace orin::dict
