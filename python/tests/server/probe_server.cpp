// A component server for the Python client's tests. OrinPyTest.Probe offers what the library
// components do not: parameters passed by reference, a report of the Variant kind it was
// given, events fired from a thread of its own with a by-reference reply, and late-bound calls
// of an object handed in (by name, as a script host calls it), from this thread or another.
#include <mutex>
#include <thread>
#include <vector>

#include "orin/connection.h"
#include "orin/dispatch.h"
#include "orin/module.h"

namespace orin::probe {
namespace {

// {3E3D6C52-6F0B-4C0E-9D64-6D1A0C2B7E11}
constexpr CLSID CLSID_Probe = {0x3E3D6C52, 0x6F0B, 0x4C0E, {0x9D, 0x64, 0x6D, 0x1A, 0x0C, 0x2B, 0x7E, 0x11}};
// {9B7C2A61-0D4E-4F3A-8E21-5C6B7D8E9F01}
constexpr IID IID_IProbe = {0x9B7C2A61, 0x0D4E, 0x4F3A, {0x8E, 0x21, 0x5C, 0x6B, 0x7D, 0x8E, 0x9F, 0x01}};
// {C4D5E6F7-1A2B-4C3D-9E8F-0A1B2C3D4E5F}
constexpr IID IID_IProbeEvents = {0xC4D5E6F7, 0x1A2B, 0x4C3D, {0x9E, 0x8F, 0x0A, 0x1B, 0x2C, 0x3D, 0x4E, 0x5F}};
// {5F0E1D2C-3B4A-4958-8776-655443322110}
constexpr GUID LIBID_Probe = {0x5F0E1D2C, 0x3B4A, 0x4958, {0x87, 0x76, 0x65, 0x54, 0x43, 0x32, 0x21, 0x10}};

struct IProbe : IDispatch {
  static constexpr const IID& kIID = IID_IProbe;
  virtual HRESULT Swap(Variant* a, Variant* b) = 0;                            // [1]
  virtual HRESULT Divide(int32_t numerator, int32_t denominator, int32_t* remainder, int32_t* quotient) = 0;  // [2]
  virtual HRESULT FireFromThread(int32_t count, int32_t* replies) = 0;          // [3]
  virtual HRESULT Kind(Variant value, int16_t* vt) = 0;                         // [4]
  virtual HRESULT Fire(int32_t count, int32_t* replies) = 0;                    // [5]
  virtual HRESULT Convert(Variant value, int16_t vt, Variant* converted) = 0;  // [6]
  virtual HRESULT CallByName(IDispatch* target, BSTR name, int16_t flags, Variant args, VARIANT_BOOL onThread,
                             Variant* result) = 0;                             // [7]

 protected:
  ~IProbe() = default;
};

class Probe final : public IProbe, public IConnectionPointContainer {
 public:
  // events_ is handed mu_, which is declared before it and so is already constructed when events_
  // is.
  Probe() : events_(IID_IProbeEvents, mu_) {}

  HRESULT QueryInterface(REFIID iid, void** out) override {
    return QueryInterfaceTable(this, iid, out, Entry<IProbe>(), Entry<IDispatch, IProbe>(),
                               Entry<IConnectionPointContainer>());
  }
  ORIN_IMPLEMENT_REFCOUNT()

  static const DispatchTable<IProbe>& Table() {
    // Built once, on first use, as a function-local static. For CallByName the parameters are
    // counted from zero, so Optional(3) is args and Optional(4, false) is onThread. A caller may
    // leave both out, and onThread is then false.
    static const DispatchTable<IProbe> t{
        DispMethod<&IProbe::Swap>(u"Swap", 1),
        DispMethod<&IProbe::Divide>(u"Divide", 2, kRetval),
        DispMethod<&IProbe::FireFromThread>(u"FireFromThread", 3, kRetval),
        DispMethod<&IProbe::Kind>(u"Kind", 4, kRetval),
        DispMethod<&IProbe::Fire>(u"Fire", 5, kRetval),
        DispMethod<&IProbe::Convert>(u"Convert", 6, kRetval),
        DispMethod<&IProbe::CallByName>(u"CallByName", 7, kRetval,
                                        {Optional(3), Optional(4, Var::Bool(false))}),
    };
    return t;
  }
  ORIN_IMPLEMENT_DISPATCH(IProbe, Table())

  HRESULT Swap(Variant* a, Variant* b) override {
    if (!a || !b) return E_POINTER;
    // Exchanges the two values whole, kind included, so each by-reference argument ends up holding
    // the other's value.
    std::swap(*a, *b);
    return S_OK;
  }
  HRESULT Divide(int32_t numerator, int32_t denominator, int32_t* remainder, int32_t* quotient) override {
    if (!remainder || !quotient) return E_POINTER;
    // Checked before the division and the remainder, which both divide by denominator. C++
    // truncates toward zero, so Divide(-7, 2) gives quotient -3 and remainder -1.
    if (denominator == 0) return DISP_E_DIVBYZERO;
    *quotient = numerator / denominator;
    *remainder = numerator % denominator;
    return S_OK;
  }
  HRESULT Kind(Variant value, int16_t* vt) override {
    if (!vt) return E_POINTER;
    *vt = static_cast<int16_t>(value.vt);
    return S_OK;
  }
  // The runtime's own conversion of a value to another kind.
  HRESULT Convert(Variant value, int16_t vt, Variant* converted) override {
    if (!converted) return E_POINTER;
    // Cleared first so the output is a valid empty value even when the conversion fails.
    // LOCALE_INVARIANT makes text conversions read the same whatever the user's locale.
    VariantInit(converted);
    return VariantChangeTypeEx(converted, &value, LOCALE_INVARIANT, 0, static_cast<VARTYPE>(vt));
  }
  // OnTick(Index, Reply by reference) [1] for each index; the replies are summed.
  HRESULT Fire(int32_t count, int32_t* replies) override {
    if (!replies) return E_POINTER;
    *replies = 0;
    // A count of zero or less fires nothing and reports 0. With three ticks and a handler that
    // sets Reply to Index*10, the sum is 10+20+30 = 60.
    for (int32_t i = 1; i <= count; ++i) {
      Var reply = Var::I4(0);
      // Var::Ref passes reply's address, so a handler that writes its Reply parameter changes
      // reply here.
      events_.Fire(1, {Var::I4(i), Var::Ref(VT_VARIANT, &reply)});
      Var n;
      // A reply that cannot become a 32-bit integer, such as the text "x", adds nothing to the
      // sum.
      if (SUCCEEDED(VariantChangeType(&n, &reply, 0, VT_I4))) *replies += n.lVal;
    }
    return S_OK;
  }
  HRESULT FireFromThread(int32_t count, int32_t* replies) override {
    if (!replies) return E_POINTER;
    HRESULT hr = S_OK;
    // The lambda captures by reference, and join runs before returning, so hr, count and replies
    // outlive the thread. Handlers therefore run on a thread other than the caller's.
    std::thread t([&] { hr = Fire(count, replies); });
    t.join();
    return hr;
  }

  // target.<name>(args...) with the given dispatch flags (a put passes the last argument as the
  // new value); args is an array of arguments in declared order, or missing for none.
  HRESULT CallByName(IDispatch* target, BSTR name, int16_t flags, Variant args, VARIANT_BOOL onThread,
                     Variant* result) override {
    if (!target || !result) return E_POINTER;
    VariantInit(result);
    std::vector<Var> given;
    Var list;
    // Missing args means a call with no arguments. VariantCopyInd follows a by-reference array, so
    // args passed by reference works too.
    if (!IsMissing(args)) {
      HRESULT hr = VariantCopyInd(&list, &args);
      if (FAILED(hr)) return hr;
      if (list.vt != (VT_ARRAY | VT_VARIANT)) return DISP_E_TYPEMISMATCH;
      // If reading the bounds fails, lo stays 0 and hi stays -1, and the loop then copies nothing.
      int32_t lo = 0, hi = -1;
      SafeArrayGetLBound(list.parray, 1, &lo);
      SafeArrayGetUBound(list.parray, 1, &hi);
      for (int32_t i = lo; i <= hi; ++i) {
        Var v;
        SafeArrayGetElement(list.parray, &i, &v);
        given.push_back(std::move(v));
      }
    }
    // The same call serves both paths, so the name lookup also happens on the other thread when
    // onThread is set.
    auto call = [&]() -> HRESULT {
      LPOLESTR names[1] = {name};
      DISPID id = DISPID_UNKNOWN;
      HRESULT hr = target->GetIDsOfNames(GUID_NULL, names, 1, LOCALE_USER_DEFAULT, &id);
      if (FAILED(hr)) return hr;
      // DISPPARAMS holds arguments last first: given [a, b] becomes rgvarg [b, a].
      std::vector<Variant> reversed(given.rbegin(), given.rend());
      DISPID putId = DISPID_PROPERTYPUT;
      bool put = (flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) != 0;
      // A put names its single value DISPID_PROPERTYPUT. That value is rgvarg[0], the last
      // argument in declared order.
      DISPPARAMS dp{reversed.empty() ? nullptr : reversed.data(), put ? &putId : nullptr,
                    static_cast<uint32_t>(reversed.size()), put ? 1u : 0u};
      return target->Invoke(id, GUID_NULL, LOCALE_USER_DEFAULT, static_cast<uint16_t>(flags), &dp, result, nullptr,
                            nullptr);
    };
    // onThread false calls target on the caller's own thread.
    if (!onThread) return call();
    HRESULT hr = S_OK;
    // Joined before returning, so the captured locals stay valid while the other thread calls
    // target.
    std::thread t([&] { hr = call(); });
    t.join();
    return hr;
  }

  HRESULT EnumConnectionPoints(IEnumConnectionPoints** out) override {
    if (!out) return E_POINTER;
    ComPtr<IConnectionPoint> point;
    // Each call makes a new connection point over the same events_, so every one of them shares a
    // single list of sinks.
    HRESULT hr = CreateConnectionPoint(this, &events_, point.put());
    if (FAILED(hr)) return hr;
    return CreateConnectionPointEnum({point.get()}, out);
  }
  HRESULT FindConnectionPoint(REFIID iid, IConnectionPoint** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    // Only the events interface has a connection point; any other interface ID gets
    // CONNECT_E_NOCONNECTION.
    if (iid != IID_IProbeEvents) return CONNECT_E_NOCONNECTION;
    return CreateConnectionPoint(this, &events_, out);
  }

 private:
  // Sinks are cleared while mu_ still exists. Members are destroyed in reverse order of
  // declaration, so events_ goes before mu_.
  virtual ~Probe() { events_.Clear(); }
  std::recursive_mutex mu_;
  ConnectionList events_;
  RefCount refs_;
  ModuleRef module_;
};

// Both braced CLSID strings in the script must equal CLSID_Probe. ThreadingModel Both lets callers
// create the object from any thread.
constexpr char kProbeScript[] = R"(HKCR
{
	OrinPyTest.Probe = s 'Probe Class'
	{
		CLSID = s '{3E3D6C52-6F0B-4C0E-9D64-6D1A0C2B7E11}'
	}
	NoRemove CLSID
	{
		ForceRemove {3E3D6C52-6F0B-4C0E-9D64-6D1A0C2B7E11} = s 'Probe Class'
		{
			ProgID = s 'OrinPyTest.Probe'
			InprocServer32 = s '%MODULE%'
			{
				val ThreadingModel = s 'Both'
			}
		}
	}
}
)";

}  // namespace
}  // namespace orin::probe

// One class for this module, created through CreateInstanceOf<Probe> and registered by
// kProbeScript.
const orin::ModuleInfo orin::kThisModule = {
    "ORINPYTEST", &orin::probe::LIBID_Probe, 1, 0,
    {{&orin::probe::CLSID_Probe, orin::probe::kProbeScript, &orin::CreateInstanceOf<orin::probe::Probe>, nullptr}}};
