/*
 * Makes dictionaries for the tests through IOrinDictionary and reads them back as text, so tests
 * compare plain string vectors instead of variants. A namespace-scope object pins the default
 * locale before any test runs. EventSink turns each dispatched event into one text line in its
 * EventLog, then runs the optional onEvent callback. Watch puts "*" in the dictionary's
 * subscription list before connecting a sink, because a dictionary with no subscription patterns
 * raises no events. Connect and Disconnect both reach the event connection point through the
 * connection point container.
 */
#include "dict_test_util.h"

#include "orin/module.h"
#include "orin_dictionary.h"

namespace orin::dicttest {

namespace {
// Conversions and collation read the default locale; pin one for every test.
struct PinLocale {
  // The constructor of this static object runs during static initialisation, before main and so
  // before every test.
  PinLocale() { SetDefaultLocale("en_US"); }
} pinLocale;
}  // namespace

ComPtr<IOrinDictionary> NewDict() {
  ComPtr<IOrinDictionary> d;
  // EXPECT_EQ rather than ASSERT_EQ, since gtest's fatal assertions need a function returning
  // void.
  EXPECT_EQ(CreateInstanceOf<dict::OrinDictionary>(IOrinDictionary::kIID, d.putVoid()), S_OK);
  return d;
}

HRESULT Add(IOrinDictionary* d, const Variant& value, const char* key) {
  int32_t index = 0;
  // A missing variant as the key makes the item keyless; the index Add writes back is dropped.
  Var k = key ? S(key) : Var::Missing();
  return d->Add(value, k, &index);
}

ComPtr<IOrinDictionary> DictOf(std::initializer_list<std::pair<const char*, const char*>> kv) {
  auto d = NewDict();
  for (auto& [k, v] : kv) EXPECT_EQ(Add(d.get(), S(v), k), S_OK);
  return d;
}

ComPtr<IOrinDictionary> ListOf(std::initializer_list<const char*> values) {
  auto d = NewDict();
  for (auto v : values) EXPECT_EQ(Add(d.get(), S(v), nullptr), S_OK);
  return d;
}

std::string Utf8(BSTR s) { return Utf16ToUtf8(BstrView(s)); }

std::string Text(const Variant& v) {
  // Empty and null are handled before any conversion, so they read differently from a string value
  // that is empty.
  if (v.vt == VT_EMPTY) return "<empty>";
  if (v.vt == VT_NULL) return "<null>";
  if (v.vt == VT_BSTR) return Utf8(v.bstrVal);
  Var s;
  // A value that does not convert to a string, such as an array, shows as "<?>".
  if (FAILED(VariantChangeType(&s, &v, 0, VT_BSTR))) return "<?>";
  return Utf8(s.bstrVal);
}

std::vector<std::string> Values(IOrinDictionary* d) {
  std::vector<std::string> out;
  int32_t n = 0;
  EXPECT_EQ(d->get_Count(&n), S_OK);
  // Item indexes run from 1 to Count.
  for (int32_t i = 1; i <= n; ++i) {
    Var v;
    EXPECT_EQ(d->get_Item(I(i), &v), S_OK);
    out.push_back(Text(v));
  }
  return out;
}

std::vector<std::string> KeysOf(IOrinDictionary* d) {
  std::vector<std::string> out;
  int32_t n = 0;
  EXPECT_EQ(d->get_Count(&n), S_OK);
  for (int32_t i = 1; i <= n; ++i) {
    Bstr k;
    HRESULT hr = d->get_KeyAtIndex(i, k.out());
    // get_KeyAtIndex gives S_FALSE for a keyless item; any other result uses whatever k then
    // holds.
    out.push_back(hr == S_FALSE ? "<none>" : k.utf8());
  }
  return out;
}

HRESULT EventSink::QueryInterface(REFIID iid, void** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (iid == IID_IUnknown || iid == IID_IDispatch || iid == IID__IOrinDictionaryEvents) {
    AddRef();
    *out = static_cast<IDispatch*>(this);
    return S_OK;
  }
  return E_NOINTERFACE;
}

HRESULT EventSink::Invoke(DISPID id, REFIID, LCID, uint16_t, DISPPARAMS* p, Variant*, EXCEPINFO*, uint32_t*) {
  // Arguments arrive last first.
  std::vector<const Variant*> args;
  // rgvarg holds the arguments last first, so walking i from cArgs-1 down to 0 puts the first
  // argument at args[0]; the i-- > 0 form stops at zero without unsigned wraparound.
  for (uint32_t i = p->cArgs; i-- > 0;) args.push_back(&p->rgvarg[i]);
  auto key = [&] {
    const Variant* k = args.at(0);
    return (k->vt == VT_BSTR && !k->bstrVal) ? std::string("<none>") : Text(*k);
  };
  std::string e;
  switch (id) {
    case dictevent::OnAdd: e = "OnAdd(" + key() + "," + Text(*args.at(1)) + "," + Text(*args.at(2)) + ")"; break;
    case dictevent::OnChange: e = "OnChange(" + key() + "," + Text(*args.at(1)) + "," + Text(*args.at(2)) + ")"; break;
    case dictevent::OnRemove: e = "OnRemove(" + key() + "," + Text(*args.at(1)) + ")"; break;
    case dictevent::OnNotify: e = "OnNotify(" + key() + "," + Text(*args.at(1)) + ")"; break;
    default: e = "?" + std::to_string(id);
  }
  // Recorded before the callback runs, so any events the callback raises are logged after this
  // one.
  add(e);
  if (onEvent) onEvent(id);
  return S_OK;
}

ComPtr<EventSink> Watch(IOrinDictionary* d) {
  ComPtr<IOrinDictionary> subs;
  EXPECT_EQ(d->get_Subscriptions(subs.put()), S_OK);
  // "*" lets every key through, keyless items included.
  Add(subs.get(), S("*"), nullptr);
  // Attach takes the reference count the sink starts with, without adding one.
  auto sink = ComPtr<EventSink>::Attach(new EventSink());
  Connect(d, sink.get());
  return sink;
}

uint32_t Connect(IOrinDictionary* d, IUnknown* sink) {
  ComPtr<IConnectionPointContainer> cpc;
  EXPECT_EQ(d->QueryInterface(IID_IConnectionPointContainer, cpc.putVoid()), S_OK);
  ComPtr<IConnectionPoint> cp;
  EXPECT_EQ(cpc->FindConnectionPoint(IID__IOrinDictionaryEvents, cp.put()), S_OK);
  uint32_t cookie = 0;
  EXPECT_EQ(cp->Advise(sink, &cookie), S_OK);
  return cookie;
}

void Disconnect(IOrinDictionary* d, uint32_t cookie) {
  ComPtr<IConnectionPointContainer> cpc;
  // ASSERT_EQ is allowed here because the helper returns void; a failure leaves the helper at
  // once.
  ASSERT_EQ(d->QueryInterface(IID_IConnectionPointContainer, cpc.putVoid()), S_OK);
  ComPtr<IConnectionPoint> cp;
  ASSERT_EQ(cpc->FindConnectionPoint(IID__IOrinDictionaryEvents, cp.put()), S_OK);
  EXPECT_EQ(cp->Unadvise(cookie), S_OK);
}

}  // namespace orin::dicttest
