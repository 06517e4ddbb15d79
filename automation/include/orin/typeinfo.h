#pragma once
// Type information of a dispatch interface: its members, their kinds, parameters (names, types,
// defaults) and results. An object built on a DispatchTable serves it through
// IDispatch::GetTypeInfo(0), made from the table the class declares its members in, so the two
// cannot disagree. Late-bound clients read it to list and describe members.
//
// The shapes follow the platform's (TYPEATTR, FUNCDESC, ELEMDESC), trimmed to what a dispatch
// interface needs: a type is described by a simple VARTYPE (VT_BYREF and VT_ARRAY bits
// included), and an element's parameter description carries its default value inline.
#include <cstdint>
#include "orin/bstr.h"
#include "orin/dispatch.h"
#include "orin/guid.h"
#include "orin/unknown.h"
#include "orin/variant.h"

namespace orin {

inline constexpr IID IID_ITypeInfo = {0x00020401, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};

using MEMBERID = DISPID;
constexpr MEMBERID MEMBERID_NIL = DISPID_UNKNOWN;  // the type itself, in GetDocumentation

enum TYPEKIND : uint32_t {
  TKIND_ENUM = 0, TKIND_RECORD = 1, TKIND_MODULE = 2, TKIND_INTERFACE = 3, TKIND_DISPATCH = 4,
  TKIND_COCLASS = 5, TKIND_ALIAS = 6, TKIND_UNION = 7,
};
enum INVOKEKIND : uint32_t {
  INVOKE_FUNC = 1, INVOKE_PROPERTYGET = 2, INVOKE_PROPERTYPUT = 4, INVOKE_PROPERTYPUTREF = 8,
};
enum FUNCKIND : uint32_t {
  FUNC_VIRTUAL = 0, FUNC_PUREVIRTUAL = 1, FUNC_NONVIRTUAL = 2, FUNC_STATIC = 3, FUNC_DISPATCH = 4,
};

constexpr uint16_t PARAMFLAG_NONE = 0;
constexpr uint16_t PARAMFLAG_FIN = 0x1;
constexpr uint16_t PARAMFLAG_FOUT = 0x2;
constexpr uint16_t PARAMFLAG_FRETVAL = 0x8;
constexpr uint16_t PARAMFLAG_FOPT = 0x10;
constexpr uint16_t PARAMFLAG_FHASDEFAULT = 0x20;

constexpr VARTYPE VT_VOID = 24;     // a member without a result
constexpr VARTYPE VT_HRESULT = 25;

struct ELEMDESC {
  VARTYPE vt;            // the element's type; VT_VOID for a function without a result
  uint16_t wParamFlags;  // PARAMFLAG_*
  Variant defaultValue;  // with PARAMFLAG_FHASDEFAULT; else VT_EMPTY
};

struct FUNCDESC {
  MEMBERID memid;
  FUNCKIND funckind;
  INVOKEKIND invkind;
  int16_t cParams;     // parameters a caller passes (a get's result is in elemdescFunc)
  int16_t cParamsOpt;  // how many of them, at the end, may be left out
  ELEMDESC* lprgelemdescParam;
  ELEMDESC elemdescFunc;  // the result
  uint16_t wFuncFlags;
};

struct TYPEATTR {
  GUID guid;  // the interface's identifier
  LCID lcid;
  MEMBERID memidConstructor;
  MEMBERID memidDestructor;
  uint32_t cbSizeInstance;
  TYPEKIND typekind;
  uint16_t cFuncs;
  uint16_t cVars;
  uint16_t cImplTypes;
  uint16_t cbSizeVft;
  uint16_t cbAlignment;
  uint16_t wTypeFlags;
  uint16_t wMajorVerNum;
  uint16_t wMinorVerNum;
};

// Slot order as the platform's; the members a dispatch interface has no use for answer
// E_NOTIMPL.
struct ITypeInfo : IUnknown {
  static constexpr const IID& kIID = IID_ITypeInfo;
  virtual HRESULT GetTypeAttr(TYPEATTR** attr) = 0;
  virtual HRESULT GetTypeComp(IUnknown** comp) = 0;
  virtual HRESULT GetFuncDesc(uint32_t index, FUNCDESC** desc) = 0;
  virtual HRESULT GetVarDesc(uint32_t index, void** desc) = 0;
  // The member's name, then its parameters' names in declared order.
  virtual HRESULT GetNames(MEMBERID memid, BSTR* names, uint32_t maxNames, uint32_t* got) = 0;
  virtual HRESULT GetRefTypeOfImplType(uint32_t index, uint32_t* ref) = 0;
  virtual HRESULT GetImplTypeFlags(uint32_t index, int32_t* flags) = 0;
  virtual HRESULT GetIDsOfNames(LPOLESTR* names, uint32_t count, MEMBERID* ids) = 0;
  virtual HRESULT Invoke(void* instance, MEMBERID memid, uint16_t flags, DISPPARAMS* params, Variant* result,
                         EXCEPINFO* excep, uint32_t* argErr) = 0;
  // memid MEMBERID_NIL names the type ("IOrinDictionary"); any out-pointer may be null.
  virtual HRESULT GetDocumentation(MEMBERID memid, BSTR* name, BSTR* docString, uint32_t* helpContext,
                                   BSTR* helpFile) = 0;
  virtual HRESULT GetDllEntry(MEMBERID memid, INVOKEKIND kind, BSTR* dll, BSTR* name, uint16_t* ordinal) = 0;
  virtual HRESULT GetRefTypeInfo(uint32_t ref, ITypeInfo** info) = 0;
  virtual HRESULT AddressOfMember(MEMBERID memid, INVOKEKIND kind, void** address) = 0;
  virtual HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** out) = 0;
  virtual HRESULT GetMops(MEMBERID memid, BSTR* mops) = 0;
  virtual HRESULT GetContainingTypeLib(IUnknown** lib, uint32_t* index) = 0;
  virtual void ReleaseTypeAttr(TYPEATTR* attr) = 0;
  virtual void ReleaseFuncDesc(FUNCDESC* desc) = 0;
  virtual void ReleaseVarDesc(void* desc) = 0;

 protected:
  ~ITypeInfo() = default;
};

// The name a type's kind has in descriptions: "Long", "String", "Variant", "Object", "Long()"
// for arrays and "ByRef Long" for references.
ORIN_API std::string VarTypeName(VARTYPE vt);

}  // namespace orin
