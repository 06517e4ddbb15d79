// An enumerator over a fixed list of values; clones share the list.
#include "orin/variant_enum.h"

#include <memory>
#include <new>
#include "list_position.h"

namespace orin {
namespace {

class VariantEnum final : public IEnumVARIANT {
 public:
  // Clones pass the same shared list with a position of their own, so each enumerator advances
  // independently while the values stay alive until the last enumerator is released.
  VariantEnum(std::shared_ptr<const std::vector<Var>> values, size_t pos) : values_(std::move(values)), pos_{pos} {}

  HRESULT QueryInterface(REFIID iid, void** out) override {
    return QueryInterfaceTable(this, iid, out, Entry<IEnumVARIANT>());
  }
  ORIN_IMPLEMENT_REFCOUNT()

  HRESULT Next(uint32_t n, Variant* out, uint32_t* fetched) override {
    // The count is zeroed first so the caller sees 0 on every early return, including invalid
    // arguments.
    if (fetched) *fetched = 0;
    if (n == 0) return S_OK;
    if (!out || (n > 1 && !fetched)) return E_INVALIDARG;
    // All n slots are initialised before copying, so unfilled slots are Empty. If a copy fails,
    // the ones already copied are cleared and the caller owns nothing. Example: n = 3 with two
    // values left copies two, sets *fetched to 2 and returns S_FALSE.
    for (uint32_t i = 0; i < n; ++i) VariantInit(&out[i]);
    uint32_t got = 0;
    while (got < n && pos_.at < values_->size()) {
      HRESULT hr = VariantCopy(&out[got], &(*values_)[pos_.at]);
      if (FAILED(hr)) {
        for (uint32_t i = 0; i < got; ++i) VariantClear(&out[i]);
        return hr;
      }
      ++pos_.at;
      ++got;
    }
    if (fetched) *fetched = got;
    return got == n ? S_OK : S_FALSE;
  }
  HRESULT Skip(uint32_t n) override { return pos_.skip(n, values_->size()); }
  HRESULT Reset() override { return pos_.reset(); }
  // The copy shares the list and starts at this enumerator's current position.
  HRESULT Clone(IEnumVARIANT** out) override {
    if (!out) return E_POINTER;
    *out = new (std::nothrow) VariantEnum(values_, pos_.at);
    return *out ? S_OK : E_OUTOFMEMORY;
  }

 private:
  virtual ~VariantEnum() = default;
  RefCount refs_;
  std::shared_ptr<const std::vector<Var>> values_;
  ListPosition pos_;
};

}  // namespace

// The values are moved into a shared const vector. An allocation failure there becomes
// E_OUTOFMEMORY, and the enumerator starts at position 0.
HRESULT CreateVariantEnumerator(std::vector<Var> values, IEnumVARIANT** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  std::shared_ptr<const std::vector<Var>> shared;
  try {
    shared = std::make_shared<const std::vector<Var>>(std::move(values));
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  *out = new (std::nothrow) VariantEnum(std::move(shared), 0);
  return *out ? S_OK : E_OUTOFMEMORY;
}

}  // namespace orin
