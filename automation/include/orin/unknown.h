#pragma once
// Reference-counted interfaces. Every interface is an abstract class whose virtual functions
// follow the interface's slot order; every method returns a result code. An object deletes
// itself when its last reference is released.
#include <atomic>
#include <cstdint>
#include <utility>
#include "orin/export.h"
#include "orin/guid.h"
#include "orin/hresult.h"

namespace orin {

// Well-known identifiers of the standard interfaces.
inline constexpr IID IID_IUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr IID IID_IClassFactory = {0x00000001, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr IID IID_IMalloc = {0x00000002, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};

struct IUnknown {
  static constexpr const IID& kIID = IID_IUnknown;
  virtual HRESULT QueryInterface(REFIID iid, void** out) = 0;
  virtual uint32_t AddRef() = 0;
  virtual uint32_t Release() = 0;

 protected:
  ~IUnknown() = default;
};

struct IClassFactory : IUnknown {
  static constexpr const IID& kIID = IID_IClassFactory;
  virtual HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** out) = 0;
  virtual HRESULT LockServer(int32_t lock) = 0;

 protected:
  ~IClassFactory() = default;
};

// Owns one counted reference.
template <class T>
class ComPtr {
 public:
  ComPtr() = default;
  ComPtr(std::nullptr_t) {}
  explicit ComPtr(T* p, bool addRef = true) : p_(p) { if (p_ && addRef) p_->AddRef(); }
  ComPtr(const ComPtr& o) : p_(o.p_) { if (p_) p_->AddRef(); }
  ComPtr(ComPtr&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  ComPtr& operator=(ComPtr o) noexcept { std::swap(p_, o.p_); return *this; }
  ~ComPtr() { if (p_) p_->Release(); }

  static ComPtr Attach(T* p) { return ComPtr(p, false); }
  T* get() const { return p_; }
  T* operator->() const { return p_; }
  T& operator*() const { return *p_; }
  explicit operator bool() const { return p_ != nullptr; }
  // For out-parameters: releases what is held and returns the slot.
  T** put() { reset(); return &p_; }
  void** putVoid() { return reinterpret_cast<void**>(put()); }
  T* detach() { return std::exchange(p_, nullptr); }
  void reset() { if (p_) std::exchange(p_, nullptr)->Release(); }

  // Queries the held object for interface U (U::kIID).
  template <class U>
  HRESULT As(ComPtr<U>* out) const {
    if (!p_) return E_POINTER;
    return p_->QueryInterface(U::kIID, out->putVoid());
  }

 private:
  T* p_ = nullptr;
};

// The reference count of an object; starts at 1 for the creator's reference.
class RefCount {
 public:
  uint32_t addRef() { return n_.fetch_add(1, std::memory_order_relaxed) + 1; }
  uint32_t release() { return n_.fetch_sub(1, std::memory_order_acq_rel) - 1; }
  uint32_t count() const { return n_.load(); }

 private:
  std::atomic<uint32_t> n_{1};
};

// Defines AddRef and Release for a class holding a RefCount member named refs_. The class must
// have a virtual (or final) destructor reached by `delete this`.
#define ORIN_IMPLEMENT_REFCOUNT()                                              \
  uint32_t AddRef() override { return refs_.addRef(); }                        \
  uint32_t Release() override {                                                \
    uint32_t n = refs_.release();                                              \
    if (n == 0) delete this;                                                   \
    return n;                                                                  \
  }

// QueryInterface over a list of entries. Entry<I> answers I::kIID with the object seen as I;
// Entry<I, Via> answers I::kIID with the object seen as I through base Via (for bases such as
// IDispatch reached by more than one path). IUnknown is answered by the first entry.
template <class I, class Via = I>
struct Entry {};

namespace detail {
template <class Self, class I, class Via>
bool TryEntry(Self* self, REFIID iid, void** out, Entry<I, Via>) {
  if (iid != I::kIID) return false;
  I* p = static_cast<I*>(static_cast<Via*>(self));
  p->AddRef();
  *out = p;
  return true;
}
template <class Self, class I, class Via, class... Rest>
IUnknown* FirstUnknown(Self* self, Entry<I, Via>, Rest...) {
  return static_cast<IUnknown*>(static_cast<Via*>(self));
}
}  // namespace detail

template <class Self, class... Entries>
HRESULT QueryInterfaceTable(Self* self, REFIID iid, void** out, Entries... entries) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (iid == IID_IUnknown) {
    IUnknown* u = detail::FirstUnknown(self, entries...);
    u->AddRef();
    *out = u;
    return S_OK;
  }
  if ((detail::TryEntry(self, iid, out, entries) || ...)) return S_OK;
  return E_NOINTERFACE;
}

}  // namespace orin
