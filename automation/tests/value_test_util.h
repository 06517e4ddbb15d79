#pragma once
// Small fakes and printers shared by the value tests.
#include <string>

#include "orin/dispatch.h"
#include "orin/unknown.h"
#include "orin/variant.h"

namespace orin::testing {

// An object that only counts its references; it lives on the test's stack and is never
// deleted through Release, so a balance can be checked after the fact.
class CountingUnknown : public IUnknown {
 public:
  HRESULT QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (iid != IID_IUnknown) return E_NOINTERFACE;
    AddRef();
    *out = static_cast<IUnknown*>(this);
    return S_OK;
  }
  uint32_t AddRef() override { return ++refs; }
  uint32_t Release() override { return --refs; }
  uint32_t refs = 1;
};

// A dispatch object whose default member (DISPID_VALUE, property get) answers `value`, or
// fails with `failure` when that is set.
class ValueDispatch : public IDispatch {
 public:
  HRESULT QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (iid != IID_IUnknown && iid != IID_IDispatch) return E_NOINTERFACE;
    AddRef();
    *out = static_cast<IDispatch*>(this);
    return S_OK;
  }
  uint32_t AddRef() override { return ++refs; }
  uint32_t Release() override { return --refs; }
  HRESULT GetTypeInfoCount(uint32_t* count) override { *count = 0; return S_OK; }
  HRESULT GetTypeInfo(uint32_t, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR*, uint32_t, LCID, DISPID*) override { return DISP_E_UNKNOWNNAME; }
  HRESULT Invoke(DISPID id, REFIID, LCID, uint16_t flags, DISPPARAMS* params, Variant* result, EXCEPINFO*,
                 uint32_t*) override {
    ++invokes;
    if (id != DISPID_VALUE || !(flags & DISPATCH_PROPERTYGET) || params->cArgs != 0) return DISP_E_MEMBERNOTFOUND;
    if (FAILED(failure)) return failure;
    return VariantCopy(result, &value);
  }
  uint32_t refs = 1;
  int invokes = 0;
  HRESULT failure = S_OK;
  Var value;
};

// "VT_I4 42", "VT_BSTR \"1,5\"" and so on, for failure messages.
std::string Describe(const Variant& v);
// Same kind and same value (strings by their bytes, doubles exactly).
bool SameValue(const Variant& a, const Variant& b);

// A Variant of any integer kind.
Var Int(VARTYPE vt, int64_t x);
Var UInt8(uint64_t x);
Var Dec(const char* text);  // a DECIMAL from invariant text such as "-2.5"
Var DateAt(int y, int mo, int d, int h = 0, int mi = 0, int s = 0);

}  // namespace orin::testing
