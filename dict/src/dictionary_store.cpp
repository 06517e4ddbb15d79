#include "dictionary_store.h"

#include <cstdlib>
#include <cstring>
#include "key_pattern.h"

namespace orin::dict {

DictionaryStore::DictionaryStore() = default;

namespace {

// Items whose destruction is under way on this thread. Destroying an item's value can release
// the last reference to another dictionary, whose store is destroyed in turn: a chain of
// dictionaries nested as values would recurse once per level. The outermost destructor on a
// thread drains this list instead, and inner ones only add their items to it.
// Initial-exec: this module is loaded with dlopen, and a pointer fits the static TLS that the
// loader keeps spare for such modules. Dynamically allocated TLS of a loaded module crashes
// LeakSanitizer's exit scan in the toolchain we build with.
__attribute__((tls_model("initial-exec"))) thread_local std::vector<DictionaryItem*>* tDoomed = nullptr;

}  // namespace

DictionaryStore::~DictionaryStore() {
  FreeChains();
  if (tDoomed) {
    try {
      tDoomed->insert(tDoomed->end(), order_, order_ + count_);
      std::free(order_);
      return;
    } catch (const std::bad_alloc&) {
      // no room to defer: destroy them here, recursing as a last resort
    }
  }
  std::vector<DictionaryItem*> doomed;
  std::vector<DictionaryItem*>* outer = tDoomed;
  tDoomed = outer ? nullptr : &doomed;
  for (int32_t i = count_; i-- > 0;) delete order_[i];
  std::free(order_);
  while (!doomed.empty()) {
    DictionaryItem* it = doomed.back();
    doomed.pop_back();
    delete it;  // may add more items to the list
  }
  tDoomed = outer;
}

DictionaryItem* DictionaryStore::Find(std::u16string_view key, uint32_t hash) const {
  if (!chains_) {
    for (int32_t i = 0; i < count_; ++i) {
      DictionaryItem* it = order_[i];
      if (it->hash == hash && it->key && CompareKeys(BstrView(it->key), key) == 0) return it;
    }
    return nullptr;
  }
  const Chain& c = chains_[ChainOf(hash)];
  const uint32_t* h = c.hashes;
  DictionaryItem* const* items = c.items();
  for (uint32_t i = 0, n = c.size; i < n; ++i) {
    if (h[i] != hash) continue;
    DictionaryItem* it = items[i];
    if (CompareKeys(BstrView(it->key), key) == 0) return it;
  }
  return nullptr;
}

bool DictionaryStore::Reserve() {
  if (count_ < capacity_) return true;
  int32_t cap;
  if (capacity_ < kOrderBlock) {
    cap = capacity_ ? capacity_ * 2 : 4;
  } else {
    if (capacity_ > INT32_MAX - kOrderBlock) return false;
    cap = capacity_ + kOrderBlock;
  }
  auto* p = static_cast<DictionaryItem**>(std::realloc(order_, sizeof(DictionaryItem*) * cap));
  if (!p) return false;
  std::memset(p + capacity_, 0, sizeof(DictionaryItem*) * (cap - capacity_));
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
      std::memcpy(items, c.items(), c.size * sizeof(DictionaryItem*));
    }
    std::free(c.hashes);
    c.hashes = block;
    c.cap = cap;
  }
  c.hashes[c.size] = item->hash;
  c.items()[c.size] = item;
  item->chainSlot = c.size++;
  return true;
}

void DictionaryStore::ChainErase(Chain& c, uint32_t slot) {
  uint32_t last = --c.size;
  if (slot != last) {
    DictionaryItem** items = c.items();
    c.hashes[slot] = c.hashes[last];
    items[slot] = items[last];
    items[slot]->chainSlot = slot;
  }
  if (c.size == 0) {
    std::free(c.hashes);
    c = Chain{};
  }
}

bool DictionaryStore::BuildChains() {
  chains_ = static_cast<Chain*>(std::calloc(kChainCount, sizeof(Chain)));
  if (!chains_) return false;
  for (int32_t i = 0; i < count_; ++i) {
    DictionaryItem* it = order_[i];
    if (it->key && !ChainPush(chains_[it->chain], it)) {
      FreeChains();
      return false;
    }
  }
  return true;
}

void DictionaryStore::FreeChains() {
  if (!chains_) return;
  for (int i = 0; i < kChainCount; ++i) std::free(chains_[i].hashes);
  std::free(chains_);
  chains_ = nullptr;
}

bool DictionaryStore::Append(DictionaryItem* item) {
  if (item->key) {
    if (!chains_ && keyed_ >= kChainlessKeys && !BuildChains()) return false;
    if (chains_ && !ChainPush(chains_[item->chain], item)) return false;
    ++keyed_;
  }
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
  if (it->key) {
    --keyed_;
    if (chains_) ChainErase(chains_[it->chain], it->chainSlot);
    if (keyed_ == 0) FreeChains();
  }
  Shrink();
  return it;
}

void DictionaryStore::Shrink() {
  if (count_ == 0) {
    std::free(order_);
    order_ = nullptr;
    capacity_ = 0;
    return;
  }
  if (capacity_ - count_ < kOrderBlock) return;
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

void DictionaryStore::Permute(const std::vector<int32_t>& from) {
  std::vector<DictionaryItem*> old(order_, order_ + count_);
  for (int32_t i = 0; i < count_; ++i) {
    order_[i] = old[from[i]];
    order_[i]->pos = i;
  }
}

void DictionaryStore::Reverse() {
  for (int32_t a = 0, b = count_ - 1; a < b; ++a, --b) std::swap(order_[a], order_[b]);
  for (int32_t i = 0; i < count_; ++i) order_[i]->pos = i;
}

}  // namespace orin::dict
