// Connection lists, connection points and their enumerators.
#include "orin/connection.h"

#include <new>
#include "list_position.h"

namespace orin {

// The list keeps a reference to its owner's mutex rather than a lock of its own, so it shares the
// owner's locking and the owner's mutex must outlive the list.
ConnectionList::ConnectionList(const IID& eventIid, std::recursive_mutex& ownerLock)
    : iid_(eventIid), lock_(ownerLock) {}

ConnectionList::~ConnectionList() { Clear(); }

// The cookie is the slot index plus one, so 0 is never a valid cookie. The first empty slot is
// reused before the vector grows: with slots [A, empty, B], a new sink goes into slot 1 and gets
// cookie 2.
HRESULT ConnectionList::Advise(IUnknown* sink, uint32_t* cookie) {
  if (!cookie) return E_POINTER;
  *cookie = 0;
  if (!sink) return CONNECT_E_CANNOTCONNECT;
  void* p = nullptr;
  // The reference gained by QueryInterface is the one the slot keeps; every failure path below
  // releases it.
  if (FAILED(sink->QueryInterface(iid_, &p)) || !p) return CONNECT_E_CANNOTCONNECT;
  auto* disp = static_cast<IDispatch*>(p);  // event interfaces are dispatch interfaces
  std::lock_guard<std::recursive_mutex> guard(lock_);
  size_t slot = 0;
  while (slot < slots_.size() && slots_[slot].sink) ++slot;
  if (slot == slots_.size()) {
    // The cap keeps slot + 1 representable as a 32-bit cookie.
    if (slots_.size() >= UINT32_MAX - 1) {
      disp->Release();
      return CONNECT_E_ADVISELIMIT;
    }
    try {
      slots_.push_back({nullptr, 0});
    } catch (const std::bad_alloc&) {
      disp->Release();
      return CONNECT_E_ADVISELIMIT;
    }
  }
  // The serial tells a slot's current occupant apart from a later sink that reuses the same slot,
  // which is what Fire checks.
  slots_[slot] = {disp, nextSerial_++};
  // changes_ counts every Advise, Unadvise and Clear, so a reader can tell whether the set of
  // sinks moved.
  ++changes_;
  *cookie = static_cast<uint32_t>(slot + 1);
  return S_OK;
}

HRESULT ConnectionList::Unadvise(uint32_t cookie) {
  IDispatch* gone = nullptr;
  {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    // An unadvised slot is emptied but never removed, so the cookies of the other sinks keep their
    // meaning.
    if (cookie == 0 || cookie > slots_.size() || !slots_[cookie - 1].sink) return CONNECT_E_NOCONNECTION;
    gone = slots_[cookie - 1].sink;
    slots_[cookie - 1] = {nullptr, 0};
    ++changes_;
  }
  // The sink's last release may run arbitrary code; it runs after the lock is gone.
  gone->Release();
  return S_OK;
}

// Each entry carries a reference added here, which the caller owns; EnumConnections hands them to
// Adopt.
std::vector<CONNECTDATA> ConnectionList::Snapshot() {
  std::vector<CONNECTDATA> out;
  std::lock_guard<std::recursive_mutex> guard(lock_);
  out.reserve(slots_.size());
  for (size_t i = 0; i < slots_.size(); ++i) {
    if (!slots_[i].sink) continue;
    slots_[i].sink->AddRef();
    out.push_back({slots_[i].sink, static_cast<uint32_t>(i + 1)});
  }
  return out;
}

// Sinks are collected and referenced under the lock, then invoked without it, so a handler may
// Advise, Unadvise or Fire again.
void ConnectionList::Fire(DISPID id, std::initializer_list<Variant> args) {
  struct Pending {
    IDispatch* sink;
    size_t slot;
    uint64_t serial;
  };
  std::vector<Pending> pending;
  {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    pending.reserve(slots_.size());
    for (size_t i = 0; i < slots_.size(); ++i) {
      if (!slots_[i].sink) continue;
      slots_[i].sink->AddRef();
      pending.push_back({slots_[i].sink, i, slots_[i].serial});
    }
  }
  const size_t n = args.size();
  // DISPPARAMS lists arguments last first, so args (a, b, c) are stored as [c, b, a].
  std::vector<Variant> reversed(n);
  for (const Pending& p : pending) {
    bool live;
    {
      std::lock_guard<std::recursive_mutex> guard(lock_);
      // Before each call, the check confirms that the slot still holds the same serial. A sink
      // unadvised by an earlier handler is skipped, and so is a newcomer that took over its slot.
      live = p.slot < slots_.size() && slots_[p.slot].serial == p.serial && slots_[p.slot].sink;
    }
    if (live) {
      // Fresh copies for each sink: a handler may change or clear what it was given.
      size_t k = 0;
      for (const Variant& a : args) {
        Variant& dst = reversed[n - 1 - k++];
        VariantInit(&dst);
        VariantCopy(&dst, &a);
      }
      DISPPARAMS dp{n ? reversed.data() : nullptr, nullptr, static_cast<uint32_t>(n), 0};
      Variant result;
      VariantInit(&result);
      uint32_t argErr = 0;
      // The result and any failure of a sink are ignored; every remaining sink is still called.
      p.sink->Invoke(id, GUID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &dp, &result, nullptr, &argErr);
      VariantClear(&result);
      for (Variant& v : reversed) VariantClear(&v);
    }
    // This release drops the reference taken while collecting, including for skipped sinks.
    p.sink->Release();
  }
}

// The slots are swapped out under the lock and released after it. Afterwards the list is empty,
// and cookie numbering starts again at 1.
void ConnectionList::Clear() {
  std::vector<Slot> gone;
  {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    gone.swap(slots_);
    ++changes_;
  }
  for (const Slot& s : gone)
    if (s.sink) s.sink->Release();
}

// The count includes empty slots left by Unadvise.
size_t ConnectionList::slotCount() {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  return slots_.size();
}

uint64_t ConnectionList::changes() {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  return changes_;
}

namespace {

IUnknown* UnknownOf(const CONNECTDATA& c) { return c.pUnk; }
IUnknown* UnknownOf(IConnectionPoint* p) { return p; }

// An enumerator over a fixed list of interface-holding items (connections, connection points).
// It owns one reference per item; Next hands each out with a reference of its own.
template <class Interface, class Item>
class RefListEnum final : public Interface {
 public:
  // Takes over one reference per item.
  RefListEnum(std::vector<Item>&& items, size_t pos) : items_(std::move(items)), pos_{pos} {}

  // Adds one reference per item and makes the enumerator; on failure the references go again.
  static HRESULT Create(std::vector<Item> items, size_t pos, Interface** out) {
    // Create is for borrowed items and adds the enumerator's reference to each one; Adopt is for
    // items whose references the caller already handed over.
    for (const Item& i : items) UnknownOf(i)->AddRef();
    return Adopt(std::move(items), pos, out);
  }
  // Makes the enumerator over items already referenced; on failure their references are released.
  static HRESULT Adopt(std::vector<Item> items, size_t pos, Interface** out) {
    *out = nullptr;
    // The constructor takes items by reference, so they are still here when allocation fails.
    auto* e = new (std::nothrow) RefListEnum(std::move(items), pos);
    if (!e) {
      ReleaseAll(items);
      return E_OUTOFMEMORY;
    }
    *out = e;
    return S_OK;
  }

  HRESULT QueryInterface(REFIID iid, void** out) override {
    return QueryInterfaceTable(this, iid, out, Entry<Interface>());
  }
  ORIN_IMPLEMENT_REFCOUNT()

  HRESULT Next(uint32_t n, Item* out, uint32_t* fetched) override {
    // Next returns S_FALSE when fewer than n items remain: with 3 items and the position at 2,
    // Next(2) yields one item and reports 1 as fetched.
    if (fetched) *fetched = 0;
    if (n > 0 && !out) return E_POINTER;
    if (n > 1 && !fetched) return E_INVALIDARG;
    uint32_t got = 0;
    while (got < n && pos_.at < items_.size()) {
      out[got] = items_[pos_.at++];
      UnknownOf(out[got])->AddRef();
      ++got;
    }
    if (fetched) *fetched = got;
    return got == n ? S_OK : S_FALSE;
  }
  // Skip and Reset are delegated to the shared position helper, with the item count as the bound.
  HRESULT Skip(uint32_t n) override { return pos_.skip(n, items_.size()); }
  HRESULT Reset() override { return pos_.reset(); }
  HRESULT Clone(Interface** out) override {
    if (!out) return E_POINTER;
    // The clone gets its own copy of the items at the same position; Create adds a reference to
    // each item for it.
    return Create(items_, pos_.at, out);
  }

 private:
  static void ReleaseAll(const std::vector<Item>& items) {
    for (const Item& i : items) UnknownOf(i)->Release();
  }
  virtual ~RefListEnum() { ReleaseAll(items_); }
  RefCount refs_;
  std::vector<Item> items_;
  ListPosition pos_;
};

using ConnectionEnum = RefListEnum<IEnumConnections, CONNECTDATA>;
using ConnectionPointEnum = RefListEnum<IEnumConnectionPoints, IConnectionPoint*>;

class ConnectionPoint final : public IConnectionPoint {
 public:
  // list_ is a plain pointer that the point does not own, so the list must outlive every
  // connection point made over it.
  ConnectionPoint(IConnectionPointContainer* container, ConnectionList* list)
      : container_(container), list_(list) {}

  HRESULT QueryInterface(REFIID iid, void** out) override {
    return QueryInterfaceTable(this, iid, out, Entry<IConnectionPoint>());
  }
  ORIN_IMPLEMENT_REFCOUNT()

  HRESULT GetConnectionInterface(IID* iid) override {
    if (!iid) return E_POINTER;
    *iid = list_->eventIid();
    return S_OK;
  }
  HRESULT GetConnectionPointContainer(IConnectionPointContainer** out) override {
    if (!out) return E_POINTER;
    *out = container_.get();
    // With no container, this still returns S_OK, with *out null.
    if (*out) (*out)->AddRef();
    return S_OK;
  }
  HRESULT Advise(IUnknown* sink, uint32_t* cookie) override { return list_->Advise(sink, cookie); }
  HRESULT Unadvise(uint32_t cookie) override { return list_->Unadvise(cookie); }
  HRESULT EnumConnections(IEnumConnections** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    // The enumerator hands out IUnknown pointers; the sinks are IDispatch, which is one.
    return ConnectionEnum::Adopt(list_->Snapshot(), 0, out);
  }

 private:
  virtual ~ConnectionPoint() = default;
  RefCount refs_;
  ComPtr<IConnectionPointContainer> container_;
  ConnectionList* list_;
};

}  // namespace

HRESULT CreateConnectionPoint(IConnectionPointContainer* container, ConnectionList* list, IConnectionPoint** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  // A list is required; a null container is accepted.
  if (!list) return E_INVALIDARG;
  auto* p = new (std::nothrow) ConnectionPoint(container, list);
  if (!p) return E_OUTOFMEMORY;
  *out = p;
  return S_OK;
}

HRESULT CreateConnectionPointEnum(std::vector<IConnectionPoint*> points, IEnumConnectionPoints** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  // Null entries are refused before any reference is added, so a failure here leaves every point's
  // count untouched.
  for (auto* p : points)
    if (!p) return E_INVALIDARG;
  return ConnectionPointEnum::Create(std::move(points), 0, out);
}

}  // namespace orin
