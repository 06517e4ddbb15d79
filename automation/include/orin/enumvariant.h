#pragma once
#include "orin/unknown.h"
#include "orin/variant.h"

namespace orin {

inline constexpr IID IID_IEnumVARIANT = {0x00020404, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};

struct IEnumVARIANT : IUnknown {
  static constexpr const IID& kIID = IID_IEnumVARIANT;
  // Fills up to n slots; S_FALSE when fewer than n were delivered.
  virtual HRESULT Next(uint32_t n, Variant* values, uint32_t* fetched) = 0;
  virtual HRESULT Skip(uint32_t n) = 0;
  virtual HRESULT Reset() = 0;
  virtual HRESULT Clone(IEnumVARIANT** out) = 0;

 protected:
  ~IEnumVARIANT() = default;
};

}  // namespace orin
