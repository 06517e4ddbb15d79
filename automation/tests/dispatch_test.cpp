// Table-driven dispatch through a small dual interface: argument conversion, optional and
// missing arguments, by-reference writes, indexed properties, objects in and out, name lookup.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "orin/dispatch.h"
#include "orin/typeinfo.h"
#include "orin/variant_enum.h"

namespace orin {
namespace {

// Identifier for the test's dual interface; the type information reports it as the type's guid.
inline constexpr IID IID_IFake = {0x6B0D1C2E, 0x1A2B, 0x4C3D, {0x8E, 0x9F, 0x10, 0x21, 0x32, 0x43, 0x54, 0x65}};

// A dual interface declared with the [out, retval]-style pointer last. The protected destructor
// keeps callers from deleting through an IFake pointer.
struct IFake : IDispatch {
  static constexpr const IID& kIID = IID_IFake;
  virtual HRESULT Add(int32_t a, int32_t b, int32_t* sum) = 0;
  virtual HRESULT Describe(Variant v, BSTR* text) = 0;
  virtual HRESULT Bump(int32_t* counter) = 0;
  virtual HRESULT get_Cell(int32_t index, double* value) = 0;
  virtual HRESULT put_Cell(int32_t index, double value) = 0;
  virtual HRESULT MakeChild(IFake** child) = 0;
  virtual HRESULT Adopt(IFake* other, int32_t* adoptedCount) = 0;
  virtual HRESULT Flip(VARIANT_BOOL b, VARIANT_BOOL* out) = 0;
  virtual HRESULT Mixed(int16_t a, int64_t b, uint8_t c, float d, double e, BSTR f, double* sum) = 0;
  virtual HRESULT Exclaim(BSTR* text) = 0;
  virtual HRESULT SetTo42(Variant* target) = 0;
  virtual HRESULT Self(IUnknown** out) = 0;
  virtual HRESULT SelfDispatch(IDispatch** out) = 0;
  virtual HRESULT Toggle(VARIANT_BOOL* flag) = 0;
  virtual HRESULT get_Name(BSTR* name) = 0;
  virtual HRESULT put_Name(BSTR name) = 0;
  virtual HRESULT Pick(Variant a, Variant b, Variant* out) = 0;
  virtual HRESULT Reset() = 0;
  virtual HRESULT Replace(IDispatch** slot) = 0;
  virtual HRESULT get__NewEnum(IUnknown** out) = 0;
  virtual HRESULT get_Cells(SafeArray** out) = 0;
  virtual HRESULT Sum(SafeArray* values, double* sum) = 0;

 protected:
  ~IFake() = default;
};

class Fake final : public IFake {
 public:
  // Built once, this table ties each member function to a name, a DISPID and a kind. A get and a
  // put with the same name and id form one property. kRetval makes the last pointer parameter the
  // result; without it, that pointer is a by-reference parameter. Optional(i, v) makes the
  // zero-based parameter i optional with default v, or with no default when v is omitted. Named
  // gives parameter names; unnamed parameters appear as Arg1, Arg2 and so on.
  static const DispatchTable<IFake>& Table() {
    static const DispatchTable<IFake> t{
        DispMethod<&IFake::Add>(u"Add", 1, kRetval, {Optional(1, Var::I4(10))}),
        DispMethod<&IFake::Describe>(u"Describe", 2, kRetval, {Optional(0)}),
        DispMethod<&IFake::Bump>(u"Bump", 3),
        DispGet<&IFake::get_Cell>(u"Cell", 4),
        DispPut<&IFake::put_Cell>(u"Cell", 4),
        DispMethod<&IFake::MakeChild>(u"MakeChild", 5, kRetval),
        DispMethod<&IFake::Adopt>(u"Adopt", 6, kRetval),
        DispMethod<&IFake::Flip>(u"Flip", 7, kRetval),
        DispMethod<&IFake::Exclaim>(u"Exclaim", 9),
        DispMethod<&IFake::SetTo42>(u"SetTo42", 10),
        DispMethod<&IFake::Self>(u"Self", 11),
        DispMethod<&IFake::SelfDispatch>(u"SelfDispatch", 12, kRetval),
        DispMethod<&IFake::Toggle>(u"Toggle", 13),
        DispGet<&IFake::get_Name>(u"Name", 0),
        DispPut<&IFake::put_Name>(u"Name", 0),
        DispMethod<&IFake::Pick>(u"Pick", 14, kRetval, {Optional(1, Var::Str(u"dflt"))}).Named({u"First", u"Second"}),
        DispMethod<&IFake::Mixed>(u"Mixed", 8, kRetval).Named({u"A", u"B", u"C", u"D", u"E", u"F"}),
        DispMethod<&IFake::Reset>(u"Reset", 15),
        DispMethod<&IFake::Replace>(u"Replace", 16),
        DispGet<&IFake::get__NewEnum>(u"_NewEnum", DISPID_NEWENUM),
        DispGet<&IFake::get_Cells>(u"Cells", 17),
        DispMethod<&IFake::Sum>(u"Sum", 18, kRetval),
    };
    return t;
  }

  HRESULT QueryInterface(REFIID iid, void** out) override {
    return QueryInterfaceTable(this, iid, out, Entry<IFake>(), Entry<IDispatch>());
  }
  ORIN_IMPLEMENT_REFCOUNT()
  ORIN_IMPLEMENT_DISPATCH(IFake, Table())

  HRESULT Add(int32_t a, int32_t b, int32_t* sum) override { *sum = a + b; return S_OK; }
  // Reports "missing", or "kind " plus the last digit of the variant type. VT_I4 is 3, so an I4
  // argument gives "kind 3".
  HRESULT Describe(Variant v, BSTR* text) override {
    std::u16string s = IsMissing(v) ? u"missing" : u"kind " + std::u16string(1, u'0' + (v.vt % 10));
    *text = SysAllocString(s.c_str());
    return S_OK;
  }
  HRESULT Bump(int32_t* counter) override { ++*counter; return S_OK; }
  // Only indexes 0 to 3 are valid; any other index gives DISP_E_BADINDEX, which reaches the caller
  // unchanged.
  HRESULT get_Cell(int32_t index, double* value) override {
    if (index < 0 || index >= 4) return DISP_E_BADINDEX;
    *value = cells_[index];
    return S_OK;
  }
  HRESULT put_Cell(int32_t index, double value) override {
    if (index < 0 || index >= 4) return DISP_E_BADINDEX;
    cells_[index] = value;
    return S_OK;
  }
  // The new object's first reference goes to the caller.
  HRESULT MakeChild(IFake** child) override { *child = new Fake(); return S_OK; }
  // Counts only non-null objects, so passing Empty leaves the count where it was.
  HRESULT Adopt(IFake* other, int32_t* adoptedCount) override {
    if (other) ++adopted_;
    *adoptedCount = adopted_;
    return S_OK;
  }
  HRESULT Flip(VARIANT_BOOL b, VARIANT_BOOL* out) override { *out = b ? VARIANT_FALSE : VARIANT_TRUE; return S_OK; }
  // Adds every numeric argument and the string's length. For example, 1 + 2 + 3 + 0.5 + 0.25 + 4
  // ("abcd") gives 10.75.
  HRESULT Mixed(int16_t a, int64_t b, uint8_t c, float d, double e, BSTR f, double* sum) override {
    *sum = a + static_cast<double>(b) + c + d + e + SysStringLen(f);
    return S_OK;
  }
  // In/out string: reads the incoming value, frees it, then stores a new one. The callee owns
  // freeing the old string.
  HRESULT Exclaim(BSTR* text) override {
    std::u16string s(BstrView(*text));
    s += u"!";
    SysFreeString(*text);
    *text = SysAllocString(s.c_str());
    return S_OK;
  }
  // Clears first, so a string the target held is freed before 42 replaces it.
  HRESULT SetTo42(Variant* target) override {
    VariantClear(target);
    target->vt = VT_I4;
    target->lVal = 42;
    return S_OK;
  }
  // In/out object: any object passed in is released before this object is stored with a new
  // reference.
  HRESULT Self(IUnknown** out) override {
    if (*out) (*out)->Release();
    *out = static_cast<IUnknown*>(static_cast<IFake*>(this));
    AddRef();
    return S_OK;
  }
  HRESULT SelfDispatch(IDispatch** out) override { *out = this; AddRef(); return S_OK; }
  HRESULT Toggle(VARIANT_BOOL* flag) override { *flag = *flag ? VARIANT_FALSE : VARIANT_TRUE; return S_OK; }
  HRESULT get_Name(BSTR* name) override { *name = SysAllocString(name_.c_str()); return S_OK; }
  HRESULT put_Name(BSTR name) override { name_ = BstrView(name); return S_OK; }
  // Returns a copy of a, or of b when a is the missing marker.
  HRESULT Pick(Variant a, Variant b, Variant* out) override {
    VariantInit(out);
    return VariantCopy(out, IsMissing(a) ? &b : &a);
  }
  HRESULT Reset() override { name_ = u"fake"; return S_OK; }
  // Releases whatever the slot held and puts a new object there, passing its first reference to
  // the caller.
  HRESULT Replace(IDispatch** slot) override {
    if (*slot) (*slot)->Release();
    *slot = new Fake();
    return S_OK;
  }
  // The enumerator gets a copy of the four cells as doubles, taken when it is made.
  HRESULT get__NewEnum(IUnknown** out) override {
    std::vector<Var> values;
    for (double c : cells_) values.push_back(Var::R8(c));
    IEnumVARIANT* e = nullptr;
    HRESULT hr = CreateVariantEnumerator(std::move(values), &e);
    *out = e;
    return hr;
  }
  // A four-element array of doubles with lower bound 0. A null result from the create call is
  // reported as out of memory.
  HRESULT get_Cells(SafeArray** out) override {
    *out = SafeArrayCreateVector(VT_R8, 0, 4);
    if (!*out) return E_OUTOFMEMORY;
    for (int32_t i = 0; i < 4; ++i) SafeArrayPutElement(*out, &i, &cells_[i]);
    return S_OK;
  }
  // The bounds start as 0 and -1, so the loop does nothing if reading them fails. An element that
  // cannot be read as a double gives a type mismatch.
  HRESULT Sum(SafeArray* values, double* sum) override {
    *sum = 0;
    int32_t lo = 0, hi = -1;
    SafeArrayGetLBound(values, 1, &lo);
    SafeArrayGetUBound(values, 1, &hi);
    for (int32_t i = lo; i <= hi; ++i) {
      double d = 0;
      if (FAILED(SafeArrayGetElement(values, &i, &d))) return DISP_E_TYPEMISMATCH;
      *sum += d;
    }
    return S_OK;
  }

 private:
  virtual ~Fake() = default;
  RefCount refs_;
  double cells_[4] = {};
  int32_t adopted_ = 0;
  std::u16string name_ = u"fake";
};

// An object that answers IUnknown only.
class Plain final : public IUnknown {
 public:
  HRESULT QueryInterface(REFIID iid, void** out) override { return QueryInterfaceTable(this, iid, out, Entry<IUnknown>()); }
  ORIN_IMPLEMENT_REFCOUNT()

 private:
  virtual ~Plain() = default;
  RefCount refs_;
};

class DispatchTest : public ::testing::Test {
 protected:
  // Sets the default locale before each test so that conversions between strings and numbers do
  // not depend on the environment.
  void SetUp() override { SetDefaultLocale("en_US"); }
  // Each test gets a new object whose only reference is held by the fixture.
  ComPtr<IFake> fake = ComPtr<IFake>::Attach(new Fake());
  IDispatch* disp() { return fake.get(); }
};

// Text of a string Variant. Any other kind gives a marker that no expected value matches.
std::u16string Str(const Variant& v) { return v.vt == VT_BSTR ? std::u16string(BstrView(v.bstrVal)) : u"<not a string>"; }

TEST_F(DispatchTest, NamesAreFoundWithoutRegardToCase) {
  struct Case { std::u16string name; HRESULT hr; DISPID id; };
  // Lookup ignores case. Prefixes, longer names and the empty name are unknown, and then the id is
  // overwritten with DISPID_UNKNOWN.
  const Case cases[] = {
      {u"Add", S_OK, 1}, {u"add", S_OK, 1}, {u"ADD", S_OK, 1}, {u"cElL", S_OK, 4},
      {u"name", S_OK, 0}, {u"Ad", DISP_E_UNKNOWNNAME, DISPID_UNKNOWN},
      {u"Addd", DISP_E_UNKNOWNNAME, DISPID_UNKNOWN}, {u"", DISP_E_UNKNOWNNAME, DISPID_UNKNOWN},
  };
  for (const auto& c : cases) {
    std::u16string n = c.name;
    LPOLESTR names[1] = {n.data()};
    DISPID id = 1234;
    EXPECT_EQ(disp()->GetIDsOfNames(GUID_NULL, names, 1, LOCALE_USER_DEFAULT, &id), c.hr);
    EXPECT_EQ(id, c.id);
  }
}

TEST_F(DispatchTest, ParameterNamesAreUnknown) {
  std::u16string member = u"add", param = u"a";
  LPOLESTR names[2] = {member.data(), param.data()};
  DISPID ids[2] = {77, 77};
  // Names after the first are parameter names. Add declares none, so "a" is unknown, but the
  // member's own id is still filled in.
  EXPECT_EQ(disp()->GetIDsOfNames(GUID_NULL, names, 2, LOCALE_USER_DEFAULT, ids), DISP_E_UNKNOWNNAME);
  EXPECT_EQ(ids[0], 1);
  EXPECT_EQ(ids[1], DISPID_UNKNOWN);
}

TEST(NamesEqualIgnoreCase, FoldsBeyondAscii) {
  // Both letters fold, and ß matches itself.
  EXPECT_TRUE(NamesEqualIgnoreCase(u"Größe", u"GRÖßE"));
  // Letters outside the BMP are surrogate pairs, and they fold as whole characters.
  EXPECT_TRUE(NamesEqualIgnoreCase(u"\U00010400x", u"\U00010428X"));  // Deseret, outside the BMP
  EXPECT_FALSE(NamesEqualIgnoreCase(u"abc", u"abcd"));
  EXPECT_FALSE(NamesEqualIgnoreCase(u"abc", u"abd"));
  EXPECT_TRUE(NamesEqualIgnoreCase(u"", u""));
}

TEST_F(DispatchTest, ArgumentsAreConvertedAndDefaulted) {
  struct Case { const char* what; std::vector<Var> args; HRESULT hr; int32_t sum; };
  // "7" becomes 7 and 2.5 rounds to 2, giving 9. 1e12 does not fit a 32-bit Long. A missing marker
  // in place of a required first argument is refused.
  const Case cases[] = {
      {"both given", {Var::I4(2), Var::I4(3)}, S_OK, 5},
      {"default for the second", {Var::I4(2)}, S_OK, 12},
      {"missing marker takes the default", {Var::I4(2), Var::Missing()}, S_OK, 12},
      {"converted from other kinds", {Var::Str(u"7"), Var::R8(2.5)}, S_OK, 9},  // 2.5 rounds to even
      {"first one not given", {}, DISP_E_BADPARAMCOUNT, 0},
      {"missing marker for a required one", {Var::Missing(), Var::I4(1)}, DISP_E_PARAMNOTFOUND, 0},
      {"too many", {Var::I4(1), Var::I4(2), Var::I4(3)}, DISP_E_BADPARAMCOUNT, 0},
      {"not a number", {Var::Str(u"seven"), Var::I4(1)}, DISP_E_TYPEMISMATCH, 0},
      {"overflow", {Var::R8(1e12), Var::I4(1)}, DISP_E_OVERFLOW, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // DISPPARAMS holds positional arguments last first, so the list is reversed.
    std::vector<Variant> reversed(c.args.rbegin(), c.args.rend());
    DISPPARAMS dp{reversed.data(), nullptr, static_cast<uint32_t>(reversed.size()), 0};
    Var result;
    uint32_t argErr = 99;
    // argErr starts at 99 so that a value the call did not write can be told apart.
    HRESULT hr = disp()->Invoke(1, GUID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &dp, &result, nullptr, &argErr);
    EXPECT_EQ(hr, c.hr) << HResultName(hr);
    if (SUCCEEDED(c.hr)) {
      EXPECT_EQ(result.vt, VT_I4);
      EXPECT_EQ(result.lVal, c.sum);
    }
    if (c.hr == DISP_E_TYPEMISMATCH) {
      EXPECT_EQ(argErr, 1u);  // the first argument sits last in rgvarg
    }
  }
}

TEST_F(DispatchTest, MissingOptionalVariantArrivesAsParamNotFound) {
  Var r;
  // Describe's only parameter is an optional Variant with no default, so leaving it out delivers
  // the missing marker.
  ASSERT_EQ(InvokeDispid(disp(), 2, DISPATCH_METHOD, {}, &r), S_OK);
  EXPECT_EQ(Str(r), u"missing");
  ASSERT_EQ(InvokeDispid(disp(), 2, DISPATCH_METHOD, {Var::I4(1)}, &r), S_OK);
  EXPECT_EQ(Str(r), u"kind 3");
  ASSERT_EQ(InvokeDispid(disp(), 14, DISPATCH_METHOD, {Var::Missing()}, &r), S_OK);
  EXPECT_EQ(Str(r), u"dflt");  // a declared Variant default replaces the missing marker
  // Given, the second value is returned because the first is the missing marker.
  ASSERT_EQ(InvokeDispid(disp(), 14, DISPATCH_METHOD, {Var::Missing(), Var::I4(8)}, &r), S_OK);
  EXPECT_EQ(r.vt, VT_I4);
  // A Variant parameter without a default is required: given as the missing marker it arrives
  // as that marker, not given at all the call is refused as needing arguments (a get too), so
  // a late-bound client reading the name alone knows to call it.
  ASSERT_EQ(InvokeDispid(disp(), 14, DISPATCH_METHOD, {Var::Missing(), Var::Missing()}, &r), S_OK);
  EXPECT_EQ(Str(r), u"dflt");
  // With nothing given, the required first parameter is absent.
  EXPECT_EQ(InvokeDispid(disp(), 14, DISPATCH_METHOD, {}, &r), DISP_E_BADPARAMCOUNT);
  EXPECT_EQ(InvokeDispid(disp(), 14, DISPATCH_METHOD | DISPATCH_PROPERTYGET, {}, &r), DISP_E_BADPARAMCOUNT);
  // A get of the indexed Cell without its index is also short of arguments.
  EXPECT_EQ(InvokeDispid(disp(), 4, DISPATCH_PROPERTYGET, {}, &r), DISP_E_BADPARAMCOUNT);
}

TEST_F(DispatchTest, ByReferenceArgumentsAreWrittenThrough) {
  int32_t counter = 41;
  // A reference of the exact parameter type is passed straight through, so the callee's increment
  // lands in counter.
  ASSERT_EQ(InvokeDispid(disp(), 3, DISPATCH_METHOD, {Var::Ref(VT_I4, &counter)}), S_OK);
  EXPECT_EQ(counter, 42);
  // A by-value argument (or a reference of another kind) goes through a temporary.
  int16_t small = 5;
  EXPECT_EQ(InvokeDispid(disp(), 3, DISPATCH_METHOD, {Var::I4(1)}), S_OK);
  // An I2 reference does not match the Long parameter, so the call works on a converted temporary
  // and small stays 5.
  EXPECT_EQ(InvokeDispid(disp(), 3, DISPATCH_METHOD, {Var::Ref(VT_I2, &small)}), S_OK);
  EXPECT_EQ(small, 5);

  Bstr text(u"hi");
  BSTR raw = text.get();
  // Exclaim frees the string it is given and stores a new one through text's own slot, so text
  // takes ownership of the replacement.
  ASSERT_EQ(InvokeDispid(disp(), 9, DISPATCH_METHOD, {Var::Ref(VT_BSTR, text.out())}), S_OK);
  (void)raw;
  ASSERT_EQ(InvokeDispid(disp(), 9, DISPATCH_METHOD, {Var::Str(u"temp")}), S_OK);  // temporary freed

  BSTR bs = SysAllocString(u"yo");
  ASSERT_EQ(InvokeDispid(disp(), 9, DISPATCH_METHOD, {Var::Ref(VT_BSTR, &bs)}), S_OK);
  EXPECT_EQ(BstrView(bs), u"yo!");
  SysFreeString(bs);

  // The callee clears the old string itself before storing 42.
  Var target = Var::Str(u"old");
  ASSERT_EQ(InvokeDispid(disp(), 10, DISPATCH_METHOD, {Var::Ref(VT_VARIANT, &target)}), S_OK);
  EXPECT_EQ(target.vt, VT_I4);
  EXPECT_EQ(target.lVal, 42);

  VARIANT_BOOL flag = VARIANT_FALSE;
  ASSERT_EQ(InvokeDispid(disp(), 13, DISPATCH_METHOD, {Var::Ref(VT_BOOL, &flag)}), S_OK);
  EXPECT_EQ(flag, VARIANT_TRUE);

  IDispatch* obj = nullptr;
  // A null by-reference object comes back filled, and the caller releases it.
  ASSERT_EQ(InvokeDispid(disp(), 16, DISPATCH_METHOD, {Var::Ref(VT_DISPATCH, &obj)}), S_OK);
  ASSERT_NE(obj, nullptr);
  obj->Release();
  // The new object's reference goes to given, which releases it at the end of the test.
  Var given = Var::AttachDispatch(new Fake());
  ASSERT_EQ(InvokeDispid(disp(), 16, DISPATCH_METHOD, {given}), S_OK);  // temporary released

  IUnknown* unk = nullptr;
  ASSERT_EQ(InvokeDispid(disp(), 11, DISPATCH_METHOD, {Var::Ref(VT_UNKNOWN, &unk)}), S_OK);
  ASSERT_NE(unk, nullptr);
  unk->Release();
  // By value, the object lands in a temporary that is released after the call.
  ASSERT_EQ(InvokeDispid(disp(), 11, DISPATCH_METHOD, {Var()}), S_OK);
}

TEST_F(DispatchTest, IndexedPropertyGetAndPut) {
  // InvokePut takes the index first and the new value last.
  ASSERT_EQ(InvokePut(disp(), 4, {Var::I4(2), Var::R8(1.5)}), S_OK);
  Var r;
  ASSERT_EQ(InvokeDispid(disp(), 4, DISPATCH_PROPERTYGET, {Var::I4(2)}, &r), S_OK);
  EXPECT_EQ(r.vt, VT_R8);
  EXPECT_EQ(r.dblVal, 1.5);
  // A get may be called as a method (as for-each and default-member calls do).
  ASSERT_EQ(InvokeDispid(disp(), 4, DISPATCH_METHOD | DISPATCH_PROPERTYGET, {Var::Str(u"2")}, &r), S_OK);
  EXPECT_EQ(r.dblVal, 1.5);
  EXPECT_EQ(InvokeDispid(disp(), 4, DISPATCH_PROPERTYGET, {Var::I4(9)}, &r), DISP_E_BADINDEX);
  EXPECT_EQ(InvokePut(disp(), 4, {Var::R8(1.0)}), DISP_E_BADPARAMCOUNT);  // index not given
  // put-by-reference falls back to the put when there is no PutRef member.
  EXPECT_EQ(InvokeDispid(disp(), 4, DISPATCH_PROPERTYPUTREF, {Var::I4(1), Var::R8(3.0)}), S_OK);
  ASSERT_EQ(InvokeDispid(disp(), 4, DISPATCH_PROPERTYGET, {Var::I4(1)}, &r), S_OK);
  EXPECT_EQ(r.dblVal, 3.0);
}

TEST_F(DispatchTest, KindsAndIdentifiersMustMatch) {
  Var r;
  // No member has id 99.
  EXPECT_EQ(InvokeDispid(disp(), 99, DISPATCH_METHOD, {}, &r), DISP_E_MEMBERNOTFOUND);
  // No put entry exists for Add.
  EXPECT_EQ(InvokePut(disp(), 1, {Var::I4(1)}), DISP_E_MEMBERNOTFOUND);  // Add is a method
  // Flags of 0 match no kind.
  EXPECT_EQ(InvokeDispid(disp(), 4, 0, {Var::I4(1)}, &r), DISP_E_MEMBERNOTFOUND);
  // Named arguments other than the put value are refused.
  Variant arg = Var::I4(1).detach();
  DISPID named = 0;
  // The named id 0 is not the put value's id, and Add declares no parameter names.
  DISPPARAMS dp{&arg, &named, 1, 1};
  EXPECT_EQ(disp()->Invoke(1, GUID_NULL, 0, DISPATCH_METHOD, &dp, &r, nullptr, nullptr), DISP_E_NONAMEDARGS);
}

TEST_F(DispatchTest, PropertyReadDoesNotRunAMethod) {
  Var r;
  // Bump would change its by-reference argument; Reset would reset the name.
  ASSERT_EQ(InvokeName(disp(), u"name", DISPATCH_PROPERTYPUT, {Var::Str(u"kept")}), S_OK);
  // A get request does not reach a method, so Reset does not run and the name stays "kept".
  EXPECT_EQ(InvokeName(disp(), u"Reset", DISPATCH_PROPERTYGET, {}, &r), DISP_E_MEMBERNOTFOUND);
  ASSERT_EQ(InvokeDispid(disp(), DISPID_VALUE, DISPATCH_PROPERTYGET, {}, &r), S_OK);
  EXPECT_EQ(Str(r), u"kept");
  // A get combined with the method flag may run the method.
  EXPECT_EQ(InvokeName(disp(), u"Reset", DISPATCH_METHOD | DISPATCH_PROPERTYGET, {}, &r), S_OK);
}

TEST_F(DispatchTest, ByReferenceVariantGetsScalarOutParameterBack) {
  // Script clients pass their variables as references to Variants; a scalar out-parameter
  // is converted in and its final value stored back.
  Var counter = Var::Str(u"41");
  // The Variant's "41" is converted to a Long, incremented by Bump and stored back as VT_I4 42,
  // changing the Variant's kind.
  ASSERT_EQ(InvokeDispid(disp(), 3, DISPATCH_METHOD, {Var::Ref(VT_VARIANT, &counter)}), S_OK);
  EXPECT_EQ(counter.vt, VT_I4);
  EXPECT_EQ(counter.lVal, 42);
  Var flag = Var::Bool(true);
  ASSERT_EQ(InvokeDispid(disp(), 13, DISPATCH_METHOD, {Var::Ref(VT_VARIANT, &flag)}), S_OK);
  EXPECT_EQ(flag.vt, VT_BOOL);
  EXPECT_EQ(flag.boolVal, VARIANT_FALSE);
  Var text = Var::Str(u"hey");
  ASSERT_EQ(InvokeDispid(disp(), 9, DISPATCH_METHOD, {Var::Ref(VT_VARIANT, &text)}), S_OK);
  EXPECT_EQ(Str(text), u"hey!");
  // A failed conversion leaves the caller's Variant alone.
  Var bad = Var::Str(u"not a number");
  // "not a number" cannot become a Long, so the call fails before Bump runs.
  EXPECT_EQ(InvokeDispid(disp(), 3, DISPATCH_METHOD, {Var::Ref(VT_VARIANT, &bad)}), DISP_E_TYPEMISMATCH);
  EXPECT_EQ(Str(bad), u"not a number");
}

TEST_F(DispatchTest, NamedArguments) {
  std::u16string n0 = u"pick", n1 = u"SECOND", n2 = u"first", n3 = u"third";
  LPOLESTR names[] = {n0.data(), n1.data(), n2.data()};
  DISPID ids[3];
  // After the member name, each name gets its parameter's zero-based position: SECOND is 1 and
  // first is 0, without regard to case.
  ASSERT_EQ(disp()->GetIDsOfNames(GUID_NULL, names, 3, 0, ids), S_OK);
  EXPECT_EQ(ids[0], 14);
  EXPECT_EQ(ids[1], 1);
  EXPECT_EQ(ids[2], 0);
  LPOLESTR unknown[] = {n0.data(), n3.data()};
  // An unknown parameter name gets DISPID_UNKNOWN, while the member id is still filled in.
  EXPECT_EQ(disp()->GetIDsOfNames(GUID_NULL, unknown, 2, 0, ids), DISP_E_UNKNOWNNAME);
  EXPECT_EQ(ids[0], 14);
  EXPECT_EQ(ids[1], DISPID_UNKNOWN);

  struct Case {
    std::vector<Var> args;       // rgvarg order: named first, then positional last first
    std::vector<DISPID> named;
    HRESULT hr;
    std::u16string result;
    uint32_t argErr;
  };
  // argErr is the rgvarg index of the failing argument. The first-twice case fails at index 0,
  // where the named First already sits when the positional "a" also claims position 0.
  const std::vector<Case> cases = {
      {{Var::Str(u"b")}, {1}, S_OK, u"b", 99},                        // Pick(Second:="b"): First missing
      {{Var::Str(u"a")}, {0}, S_OK, u"a", 99},                        // Pick(First:="a")
      {{Var::Str(u"b"), Var::Str(u"a")}, {1, 0}, S_OK, u"a", 99},     // both, out of order
      {{Var::Str(u"b"), Var::Str(u"a")}, {1}, S_OK, u"a", 99},        // Pick("a", Second:="b")
      {{Var::Str(u"x"), Var::Str(u"a")}, {0}, DISP_E_PARAMNOTFOUND, u"", 0},  // First twice
      {{Var::Str(u"x")}, {2}, DISP_E_PARAMNOTFOUND, u"", 0},          // no third parameter
      {{Var::Str(u"x")}, {-7}, DISP_E_PARAMNOTFOUND, u"", 0},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    std::vector<Variant> rg(c.args.begin(), c.args.end());
    std::vector<DISPID> named = c.named;
    DISPPARAMS dp{rg.data(), named.data(), static_cast<uint32_t>(rg.size()), static_cast<uint32_t>(named.size())};
    Var r;
    uint32_t argErr = 99;
    EXPECT_EQ(disp()->Invoke(14, GUID_NULL, 0, DISPATCH_METHOD, &dp, &r, nullptr, &argErr), c.hr) << i;
    EXPECT_EQ(argErr, c.argErr) << i;
    if (SUCCEEDED(c.hr)) {
      EXPECT_EQ(Str(r), c.result) << i;
    }
  }

  // Mixed(1, 2, 3, 4, E:=..., F:="s"): a failing named argument is reported at the index the
  // caller used for it.
  for (bool good : {true, false}) {
    // rgvarg holds the named E and F first, then D, C, B and A, last first. That gives 1 + 2 + 3 +
    // 4 + 5 + len("s") = 16. In the bad case E is "x" at index 0, the index reported.
    std::vector<Variant> rg = {good ? Var::R8(5).detach() : Var::Str(u"x").detach(), Var::Str(u"s").detach(),
                               Var::R8(4).detach(), Var::I4(3).detach(), Var::I4(2).detach(), Var::I4(1).detach()};
    DISPID named[] = {4, 5};
    DISPPARAMS dp{rg.data(), named, 6, 2};
    Var r;
    uint32_t argErr = 99;
    HRESULT hr = disp()->Invoke(8, GUID_NULL, 0, DISPATCH_METHOD, &dp, &r, nullptr, &argErr);
    if (good) {
      EXPECT_EQ(hr, S_OK);
      EXPECT_EQ(r.dblVal, 16.0);
    } else {
      EXPECT_EQ(hr, DISP_E_TYPEMISMATCH);
      EXPECT_EQ(argErr, 0u);
    }
    // These Variants were detached from Var, so nothing else frees them.
    for (auto& v : rg) VariantClear(&v);
  }
}

TEST_F(DispatchTest, DefaultMemberByName) {
  Var r;
  // Name has DISPID 0, the default member, so a lookup of "NAME" and DISPID_VALUE reach the same
  // property.
  ASSERT_EQ(InvokeName(disp(), u"NAME", DISPATCH_PROPERTYGET, {}, &r), S_OK);
  EXPECT_EQ(Str(r), u"fake");
  ASSERT_EQ(InvokeName(disp(), u"name", DISPATCH_PROPERTYPUT, {Var::Str(u"other")}), S_OK);
  ASSERT_EQ(InvokeDispid(disp(), DISPID_VALUE, DISPATCH_PROPERTYGET, {}, &r), S_OK);
  EXPECT_EQ(Str(r), u"other");
  EXPECT_EQ(InvokeName(disp(), u"Nope", DISPATCH_METHOD, {}, &r), DISP_E_UNKNOWNNAME);
  ASSERT_EQ(InvokeName(disp(), u"reset", DISPATCH_METHOD, {}), S_OK);
  ASSERT_EQ(InvokeDispid(disp(), DISPID_VALUE, DISPATCH_PROPERTYGET, {}, &r), S_OK);
  EXPECT_EQ(Str(r), u"fake");
  // Reset takes no parameters, so one argument is too many.
  EXPECT_EQ(InvokeName(disp(), u"reset", DISPATCH_METHOD, {Var::I4(1)}), DISP_E_BADPARAMCOUNT);
}

TEST_F(DispatchTest, ObjectsInAndOut) {
  Var child;
  // An IFake result comes back as VT_DISPATCH.
  ASSERT_EQ(InvokeName(disp(), u"makechild", DISPATCH_METHOD, {}, &child), S_OK);
  ASSERT_EQ(child.vt, VT_DISPATCH);
  ASSERT_NE(child.pdispVal, nullptr);
  Var sum;
  ASSERT_EQ(InvokeName(child.pdispVal, u"Add", DISPATCH_METHOD, {Var::I4(1), Var::I4(1)}, &sum), S_OK);
  EXPECT_EQ(sum.lVal, 2);

  Var count;
  // The child passed by value counts as adopted.
  ASSERT_EQ(InvokeDispid(disp(), 6, DISPATCH_METHOD, {child}, &count), S_OK);
  EXPECT_EQ(count.lVal, 1);
  ASSERT_EQ(InvokeDispid(disp(), 6, DISPATCH_METHOD, {Var()}, &count), S_OK);  // Empty: null object
  EXPECT_EQ(count.lVal, 1);
  Var plain = Var::AttachUnknown(new Plain());
  // A Plain object has no IFake to give, so it is refused, and so is an integer.
  EXPECT_EQ(InvokeDispid(disp(), 6, DISPATCH_METHOD, {plain}, &count), DISP_E_TYPEMISMATCH);
  EXPECT_EQ(InvokeDispid(disp(), 6, DISPATCH_METHOD, {Var::I4(3)}, &count), DISP_E_TYPEMISMATCH);

  Var self;
  ASSERT_EQ(InvokeDispid(disp(), 12, DISPATCH_METHOD, {}, &self), S_OK);
  EXPECT_EQ(self.vt, VT_DISPATCH);
  // The same pointer comes back, holding a reference of its own.
  EXPECT_EQ(self.pdispVal, disp());
}

TEST_F(DispatchTest, ArraysAndEnumerators) {
  ASSERT_EQ(InvokePut(disp(), 4, {Var::I4(0), Var::R8(1.5)}), S_OK);
  // Cells 0 and 3 are set, so the array holds 1.5, 0, 0 and 2.0, which sum to 3.5.
  ASSERT_EQ(InvokePut(disp(), 4, {Var::I4(3), Var::R8(2.0)}), S_OK);
  Var cells;
  ASSERT_EQ(InvokeName(disp(), u"cells", DISPATCH_PROPERTYGET, {}, &cells), S_OK);
  // A SafeArray result arrives as an array Variant of doubles.
  EXPECT_EQ(cells.vt, VT_ARRAY | VT_R8);
  Var sum;
  ASSERT_EQ(InvokeDispid(disp(), 18, DISPATCH_METHOD, {cells}, &sum), S_OK);
  EXPECT_EQ(sum.dblVal, 3.5);
  // A scalar does not satisfy an array parameter.
  EXPECT_EQ(InvokeDispid(disp(), 18, DISPATCH_METHOD, {Var::R8(1)}, &sum), DISP_E_TYPEMISMATCH);

  Var e;
  // Method and get flags together, as for-each asks for _NewEnum. The enumerator arrives as
  // IUnknown and is queried for IEnumVARIANT.
  ASSERT_EQ(InvokeDispid(disp(), DISPID_NEWENUM, DISPATCH_METHOD | DISPATCH_PROPERTYGET, {}, &e), S_OK);
  ASSERT_EQ(e.vt, VT_UNKNOWN);
  ComPtr<IEnumVARIANT> en;
  ASSERT_EQ(e.punkVal->QueryInterface(IID_IEnumVARIANT, en.putVoid()), S_OK);
  Var first;
  ASSERT_EQ(en->Next(1, &first, nullptr), S_OK);
  // The enumerator's first value is cell 0.
  EXPECT_EQ(first.dblVal, 1.5);
}

TEST_F(DispatchTest, ScalarKindsAndBooleans) {
  Var r;
  // Each argument already has its parameter's exact kind, so the sum is 1 + 2 + 3 + 0.5 + 0.25 + 4
  // = 10.75.
  ASSERT_EQ(InvokeDispid(disp(), 8, DISPATCH_METHOD,
                         {Var::I2(1), Var::I8(2), Var::UI1(3), Var::R4(0.5f), Var::R8(0.25), Var::Str(u"abcd")}, &r),
            S_OK);
  EXPECT_EQ(r.vt, VT_R8);
  EXPECT_EQ(r.dblVal, 10.75);
  EXPECT_EQ(InvokeDispid(disp(), 8, DISPATCH_METHOD,
                         {Var::I4(1), Var::I4(2), Var::I4(300), Var::I4(0), Var::I4(0), Var::Str(u"")}, &r),
            DISP_E_OVERFLOW);  // 300 does not fit a byte
  ASSERT_EQ(InvokeDispid(disp(), 7, DISPATCH_METHOD, {Var::Bool(true)}, &r), S_OK);
  EXPECT_EQ(r.vt, VT_BOOL);
  EXPECT_EQ(r.boolVal, VARIANT_FALSE);
  // The integer 0 converts to false, which Flip turns into true.
  ASSERT_EQ(InvokeDispid(disp(), 7, DISPATCH_METHOD, {Var::I4(0)}, &r), S_OK);
  EXPECT_EQ(r.boolVal, VARIANT_TRUE);
}

// What type information says of a member, flattened for comparison.
struct Described {
  // Kind of the member: "method", "get", "put" or "putref".
  std::string kind;    // "method", "get", "put", "putref"
  // Parameters as "Name Type [opt] [=default]", joined by ", ".
  std::string params;  // "Name Type [opt] [=default]" joined by ", "
  std::string result;
};

// Flattens each function description, keyed by "name kind" so that the get and put of one property
// stay separate. names[0] is the member's name and names[k + 1] belongs to parameter k; a
// parameter without a name shows "?". Defaults are shown as strings. Every BSTR and description
// obtained here is freed, and 8 name slots cover the widest member, Mixed, with its 6 parameters.
std::map<std::string, Described> Describe(ITypeInfo* info) {
  std::map<std::string, Described> out;
  TYPEATTR* attr = nullptr;
  EXPECT_EQ(info->GetTypeAttr(&attr), S_OK);
  const uint16_t n = attr->cFuncs;
  info->ReleaseTypeAttr(attr);
  for (uint16_t i = 0; i < n; ++i) {
    FUNCDESC* f = nullptr;
    EXPECT_EQ(info->GetFuncDesc(i, &f), S_OK);
    BSTR names[8] = {};
    uint32_t got = 0;
    EXPECT_EQ(info->GetNames(f->memid, names, 8, &got), S_OK);
    Described d;
    d.kind = f->invkind == INVOKE_FUNC ? "method" : f->invkind == INVOKE_PROPERTYGET ? "get"
             : f->invkind == INVOKE_PROPERTYPUT ? "put" : "putref";
    for (int16_t k = 0; k < f->cParams; ++k) {
      const ELEMDESC& e = f->lprgelemdescParam[k];
      std::string p = static_cast<uint32_t>(k + 1) < got ? Utf16ToUtf8(BstrView(names[k + 1])) : "?";
      p += " " + VarTypeName(e.vt);
      if (e.wParamFlags & PARAMFLAG_FOPT) p += " opt";
      if (e.wParamFlags & PARAMFLAG_FHASDEFAULT) {
        Var text;
        // Converts the stored default to a string, so 10 is shown as "10".
        VariantChangeType(&text, &e.defaultValue, 0, VT_BSTR);
        p += " =" + Utf16ToUtf8(BstrView(text.bstrVal));
      }
      d.params += (d.params.empty() ? "" : ", ") + p;
    }
    d.result = VarTypeName(f->elemdescFunc.vt);
    std::string name = Utf16ToUtf8(BstrView(names[0]));
    for (uint32_t k = 0; k < got; ++k) SysFreeString(names[k]);
    out[name + " " + d.kind] = d;
    info->ReleaseFuncDesc(f);
  }
  return out;
}

// The type information is the table's: kinds, parameter names, types, defaults and results as
// the entries and the member functions declare them.
TEST_F(DispatchTest, TypeInformationDescribesTheTable) {
  uint32_t count = 0;
  ASSERT_EQ(disp()->GetTypeInfoCount(&count), S_OK);
  ASSERT_EQ(count, 1u);
  ComPtr<ITypeInfo> info;
  // There is exactly one type description, so index 1 is out of range.
  EXPECT_EQ(disp()->GetTypeInfo(1, 0, info.put()), DISP_E_BADINDEX);
  ASSERT_EQ(disp()->GetTypeInfo(0, 0, info.put()), S_OK);
  TYPEATTR* attr = nullptr;
  ASSERT_EQ(info->GetTypeAttr(&attr), S_OK);
  EXPECT_EQ(attr->guid, IID_IFake);
  EXPECT_EQ(attr->typekind, TKIND_DISPATCH);
  info->ReleaseTypeAttr(attr);
  Bstr typeName;
  // MEMBERID_NIL asks for the documentation of the type itself rather than a member.
  ASSERT_EQ(info->GetDocumentation(MEMBERID_NIL, typeName.out(), nullptr, nullptr, nullptr), S_OK);
  EXPECT_EQ(typeName.utf8(), "IFake");

  const std::map<std::string, Described> members = Describe(info.get());
  struct Row {
    const char* key;
    const char* params;
    const char* result;
  };
  // Parameters without Named appear as Arg1 and so on. A pointer without kRetval shows as ByRef,
  // and a SafeArray shows as Variant().
  const Row rows[] = {
      {"Add method", "Arg1 Long, Arg2 Long opt =10", "Long"},
      {"Describe method", "Arg1 Variant opt", "String"},
      {"Bump method", "Arg1 ByRef Long", "Void"},                 // no kRetval: a by-reference parameter
      {"Cell get", "Arg1 Long", "Double"},
      {"Cell put", "Arg1 Long, Value Double", "Void"},
      {"MakeChild method", "", "Object"},
      {"Pick method", "First Variant, Second Variant opt =dflt", "Variant"},
      {"Mixed method", "A Integer, B LongLong, C Byte, D Single, E Double, F String", "Double"},
      {"Name put", "Value String", "Void"},
      {"Replace method", "Arg1 ByRef Object", "Void"},
      {"_NewEnum get", "", "Unknown"},
      {"Cells get", "", "Variant()"},
      {"Sum method", "Arg1 Variant()", "Double"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.key);
    auto it = members.find(r.key);
    ASSERT_NE(it, members.end());
    EXPECT_EQ(it->second.params, r.params);
    EXPECT_EQ(it->second.result, r.result);
  }
  // Every table entry yields one description with a distinct key, so the counts match.
  EXPECT_EQ(members.size(), Fake::Table().members().size());

  // Names the type information knows, as the table does: without regard to case.
  LPOLESTR names[2] = {const_cast<LPOLESTR>(u"pick"), const_cast<LPOLESTR>(u"SECOND")};
  MEMBERID ids[2] = {};
  // The type information resolves member and parameter names without regard to case, as the table
  // does.
  EXPECT_EQ(info->GetIDsOfNames(names, 2, ids), S_OK);
  EXPECT_EQ(ids[0], 14);
  EXPECT_EQ(ids[1], 1);
}

// The type information is a copy: it outlives the object it came from.
TEST_F(DispatchTest, TypeInformationOutlivesItsObject) {
  ComPtr<ITypeInfo> info;
  {
    ComPtr<IFake> other = ComPtr<IFake>::Attach(new Fake());
    // other, and the object it points to, go away at the end of this block while info is still
    // held.
    ASSERT_EQ(other->GetTypeInfo(0, 0, info.put()), S_OK);
  }
  EXPECT_EQ(Describe(info.get()).at("Pick method").params, "First Variant, Second Variant opt =dflt");
}

}  // namespace
}  // namespace orin
