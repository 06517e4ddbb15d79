#pragma once
// The item store of a dictionary: the items in index order, and 1023 key chains for lookups by
// key. Not locked: the dictionary holds its lock around every call.
//
// Chains: an item with a key lives in chain HashKey(key) % 1023 (the hash read as a signed
// number with the sign dropped), a keyless item in chain 0. A chain keeps its members' full
// hashes in one contiguous array and their items in a parallel one, so a lookup compares
// hashes in a tight loop and touches an item only when its hash matches. Keys are unique, so
// the order of members inside a chain carries no meaning; a removal fills the hole with the
// chain's last member.
//
// Order: an array of items in index order whose capacity grows and shrinks in blocks of 1024
// entries. Each item remembers a position that is never below its true place (removals only
// move items down), so finding an item's index starts there and rarely walks far.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include "orin/bstr.h"
#include "orin/variant.h"

namespace orin::dict {

constexpr int kChainCount = 1023;
constexpr int32_t kOrderBlock = 1024;

struct DictionaryItem {
  BSTR key = nullptr;    // absent for a keyless item; owned
  Var value;
  uint32_t hash = 0;
  uint16_t chain = 0;
  uint32_t chainSlot = 0;  // place in its chain's arrays
  int32_t pos = 0;         // >= its 0-based place in the order

  DictionaryItem() = default;
  DictionaryItem(const DictionaryItem&) = delete;
  DictionaryItem& operator=(const DictionaryItem&) = delete;
  ~DictionaryItem() { SysFreeString(key); }
};

// Chain number for a key hash.
inline uint16_t ChainOf(uint32_t hash) {
  int32_t s = static_cast<int32_t>(hash);
  uint32_t mag = s < 0 ? (s == INT32_MIN ? 0x80000000u : static_cast<uint32_t>(-s)) : static_cast<uint32_t>(s);
  return static_cast<uint16_t>(mag % kChainCount);
}

class DictionaryStore {
 public:
  DictionaryStore();
  ~DictionaryStore();  // destroys every item
  DictionaryStore(const DictionaryStore&) = delete;
  DictionaryStore& operator=(const DictionaryStore&) = delete;

  int32_t count() const { return count_; }
  int32_t capacity() const { return capacity_; }
  // index0 is 0-based; REQUIRES 0 <= index0 < count.
  DictionaryItem* at(int32_t index0) const { return order_[index0]; }

  // The item whose key equals `key` under CompareKeys (key not empty), or null.
  DictionaryItem* Find(std::u16string_view key, uint32_t hash) const;
  // Makes room for one more item (grows the order by a block when full). False when the
  // memory cannot be had; nothing changed then.
  bool Reserve();
  // Links a new item (key, hash and chain set) into its chain and at the end of the order.
  // REQUIRES Reserve(). False when the chain cannot grow; nothing changed then.
  bool Append(DictionaryItem* item);
  // Unlinks item index0 from the order and its chain and returns it (the caller destroys it);
  // shrinks the order array when a block or more is unused.
  DictionaryItem* Detach(int32_t index0);
  // The 0-based index of an item of this store.
  int32_t IndexOf(DictionaryItem* item);
  // Exchanges two places of the order; reverses the order.
  void Swap(int32_t a0, int32_t b0);
  void Reverse();

 private:
  struct Chain {
    uint32_t* hashes = nullptr;   // one allocation holds hashes then items
    DictionaryItem** items = nullptr;
    uint32_t size = 0, cap = 0;
  };
  bool ChainPush(Chain& c, DictionaryItem* item);
  void ChainErase(Chain& c, uint32_t slot);
  void Shrink();

  Chain* chains_ = nullptr;  // kChainCount of them, from the first Append on
  DictionaryItem** order_ = nullptr;
  int32_t count_ = 0;
  int32_t capacity_ = 0;
};

}  // namespace orin::dict
