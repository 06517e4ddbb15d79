// orin-shdict: try a shared dictionary from the command line.
//
//   orin-shdict serve NAME                 host the session NAME
//   orin-shdict join NAME SERVER [--retry SECONDS COUNT]   join it ("localhost", "host:port")
//   orin-shdict put NAME SERVER KEY VALUE  join, write one item, leave
//   orin-shdict get NAME SERVER KEY        join, print one item, leave
//   orin-shdict keys NAME SERVER PATTERN   join, print the matching keys, leave
//   orin-shdict notify NAME SERVER KEY VALUE [USER...]
//   orin-shdict lock NAME SERVER KEY [TIMEOUT_MS]   join, take the lock, print whether it came
//
// serve and join print every change and notification as it arrives, one line each:
//   add KEY VALUE | change KEY VALUE | remove KEY | notify KEY VALUE FROM | enter USER |
//   leave USER | started ME | stopped GRACEFUL | failure CODE
// and read commands from standard input until it ends (or "quit"):
//   put K V | add K V | get K | del K | remove PATTERN | keys [PATTERN] | notify K V [USER...] |
//   lock K [TIMEOUT_MS] | unlock K | mark PATTERN MARK | unmark MARK | serialize on|off |
//   users | me | count
// Each command answers one line ("ok", "value K V", "keys ...", "lock K 1|0", "error CODE").
// Exit status: 0 done, 1 the session failed, 2 wrong usage.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>
#include "orin/connection.h"
#include "orin/orinshdict.h"
#include "orin/registry.h"

using namespace orin;

namespace {

std::mutex gOut;

void Say(const std::string& line) {
  std::lock_guard lk(gOut);
  std::fputs(line.c_str(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

std::string Text(const Variant& v) {
  if (v.vt == VT_BSTR) return Utf16ToUtf8(BstrView(v.bstrVal));
  Var s;
  if (SUCCEEDED(VariantChangeType(&s, &v, 0, VT_BSTR))) return Utf16ToUtf8(BstrView(s.bstrVal));
  return "<vt " + std::to_string(v.vt) + ">";
}

std::string Code(HRESULT hr) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%08X", static_cast<uint32_t>(hr));
  return buf;
}

// Prints the shared dictionary's events and the changes and notifications of "*".
class Printer final : public IOrinShDictSubscriber {
 public:
  HRESULT QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (iid == IID_IUnknown || iid == IID_IOrinShDictSubscriber) {
      *out = static_cast<IOrinShDictSubscriber*>(this);
    } else if (iid == IID_IDispatch || iid == IID__IOrinShDictEvents) {
      *out = static_cast<IDispatch*>(this);
    } else {
      return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
  }
  uint32_t AddRef() override { return 2; }  // lives as long as main
  uint32_t Release() override { return 1; }
  HRESULT GetTypeInfoCount(uint32_t* n) override { *n = 0; return S_OK; }
  HRESULT GetTypeInfo(uint32_t, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR*, uint32_t, LCID, DISPID*) override { return E_NOTIMPL; }
  // The _IOrinShDictEvents side.
  HRESULT Invoke(DISPID id, REFIID, LCID, uint16_t, DISPPARAMS* p, Variant*, EXCEPINFO*, uint32_t*) override {
    switch (id) {
      case shdictevent::OnUserEnter: Say("enter " + Text(p->rgvarg[0])); break;
      case shdictevent::OnUserLeave: Say("leave " + Text(p->rgvarg[0])); break;
      case shdictevent::OnStart:
        Say("started");
        break;
      case shdictevent::OnStop:
        Say(std::string("stopped ") + (p->rgvarg[0].boolVal ? "1" : "0"));
        if (!p->rgvarg[0].boolVal) failed = true;
        break;
      case shdictevent::OnNetworkFailure:
        Say("failure " + Code(p->rgvarg[3].lVal) + " " + Text(p->rgvarg[2]));
        if (retryCount > 0 && *p->rgvarg[0].piVal == 0) {
          *p->rgvarg[1].piVal = retryInterval;
          *p->rgvarg[0].piVal = retryCount;
        }
        break;
      default: break;
    }
    return S_OK;
  }
  HRESULT OnAdd(IOrinShDict*, BSTR k, Variant v) override { Say("add " + Utf16ToUtf8(BstrView(k)) + " " + Text(v)); return S_OK; }
  HRESULT OnChange(IOrinShDict*, BSTR k, Variant v) override { Say("change " + Utf16ToUtf8(BstrView(k)) + " " + Text(v)); return S_OK; }
  HRESULT OnRemove(IOrinShDict*, BSTR k) override { Say("remove " + Utf16ToUtf8(BstrView(k))); return S_OK; }
  HRESULT OnNotify(IOrinShDict*, BSTR k, Variant v, BSTR who) override {
    std::string from = Utf16ToUtf8(BstrView(who));
    Say("notify " + Utf16ToUtf8(BstrView(k)) + " " + Text(v) + " " + (from.empty() ? "server" : from));
    return S_OK;
  }
  std::atomic<bool> failed{false};
  int16_t retryInterval = 0, retryCount = 0;
};

Var UsersList(const std::vector<std::string>& users) {
  ComPtr<IDispatch> d;
  if (FAILED(CreateObject(u"ORINDICT.OrinDictionary", IID_IDispatch, d.putVoid()))) return Var::Missing();
  ComPtr<IOrinDictionary> list;
  d->QueryInterface(IID_IOrinDictionary, list.putVoid());
  for (const auto& u : users) {
    int32_t index = 0;
    list->Add(Var::Utf8(u), Var::Missing(), &index);
  }
  return Var::AttachDispatch(d.detach());
}

std::string KeysText(IOrinDictionary* keys) {
  std::string out = "keys";
  int32_t n = 0;
  if (keys) keys->get_Count(&n);
  for (int32_t i = 1; i <= n; ++i) {
    Var v;
    keys->get_Item(Var::I4(i), &v);
    out += " " + Text(v);
  }
  return out;
}

// Runs one command line; false for "quit".
bool Command(IOrinShDict* d, const std::string& line) {
  std::istringstream in(line);
  std::string cmd, a, b;
  in >> cmd;
  if (cmd.empty()) return true;
  auto rest = [&] {
    std::string r;
    std::getline(in, r);
    size_t s = r.find_first_not_of(' ');
    return s == std::string::npos ? std::string() : r.substr(s);
  };
  auto result = [](HRESULT hr) { Say(FAILED(hr) ? "error " + Code(hr) : "ok"); };
  if (cmd == "quit") return false;
  if (cmd == "put" || cmd == "add") {
    in >> a;
    b = rest();
    Bstr key = Bstr::FromUtf8(a);
    result(cmd == "put" ? d->put_Item(key.get(), Var::Utf8(b)) : d->Add(Var::Utf8(b), key.get()));
  } else if (cmd == "get") {
    in >> a;
    Var v;
    HRESULT hr = d->get_Item(Bstr::FromUtf8(a).get(), &v);
    Say(FAILED(hr) ? "error " + Code(hr) : "value " + a + " " + Text(v));
  } else if (cmd == "del" || cmd == "unlock") {
    in >> a;
    result(d->Remove1(Bstr::FromUtf8(a).get()));
  } else if (cmd == "remove") {
    in >> a;
    result(d->Remove(Bstr::FromUtf8(a).get()));
  } else if (cmd == "keys") {
    if (!(in >> a)) a = "*";
    ComPtr<IOrinDictionary> keys;
    HRESULT hr = d->get_Keys(Bstr::FromUtf8(a).get(), keys.put());
    Say(FAILED(hr) ? "error " + Code(hr) : KeysText(keys.get()));
  } else if (cmd == "notify") {
    in >> a >> b;
    std::vector<std::string> users;
    for (std::string u; in >> u;) users.push_back(u);
    result(d->Notify(Bstr::FromUtf8(a).get(), Var::Utf8(b), 1, 0, VARIANT_TRUE,
                     users.empty() ? Var::Missing() : UsersList(users)));
  } else if (cmd == "lock") {
    in >> a;
    int32_t timeout = 0;
    in >> timeout;
    VARIANT_BOOL got = VARIANT_FALSE;
    HRESULT hr = d->EnterCS(Bstr::FromUtf8(a).get(), timeout, &got);
    Say(FAILED(hr) ? "error " + Code(hr) : "lock " + a + " " + (got ? "1" : "0"));
  } else if (cmd == "mark") {
    in >> a >> b;
    result(d->MarkDelAtExit(Bstr::FromUtf8(a).get(), Bstr::FromUtf8(b).get()));
  } else if (cmd == "unmark") {
    in >> a;
    result(d->UnmarkDelAtExit(Bstr::FromUtf8(a).get()));
  } else if (cmd == "serialize") {
    in >> a;
    result(d->put_SerializeWrites(ToVariantBool(a == "on")));
  } else if (cmd == "users") {
    ComPtr<IOrinDictionary> users;
    HRESULT hr = d->get_Users(users.put());
    Say(FAILED(hr) ? "error " + Code(hr) : KeysText(users.get()).replace(0, 4, "users"));
  } else if (cmd == "me") {
    Bstr me;
    HRESULT hr = d->get_Me(me.out());
    Say(FAILED(hr) ? "error " + Code(hr) : "me " + (me.utf8().empty() ? std::string("server") : me.utf8()));
  } else if (cmd == "count") {
    ComPtr<IOrinDictionary> keys;
    d->get_Keys(Bstr(u"*").get(), keys.put());
    int32_t n = 0;
    if (keys) keys->get_Count(&n);
    Say("count " + std::to_string(n));
  } else {
    Say("error unknown command");
  }
  return true;
}

int Usage() {
  std::fprintf(stderr,
               "usage: orin-shdict serve NAME | join NAME SERVER |\n"
               "       put NAME SERVER KEY VALUE | get NAME SERVER KEY | keys NAME SERVER PATTERN |\n"
               "       notify NAME SERVER KEY VALUE [USER...] | lock NAME SERVER KEY [TIMEOUT_MS]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return Usage();
  const std::string verb = argv[1];
  const bool serve = verb == "serve";
  if (!serve && argc < 4) return Usage();
  Printer printer;  // outlives the dictionary, which calls it
  ComPtr<IOrinShDict> d;
  HRESULT hr = CreateObject(u"ORINDICT.OrinShDict", IID_IOrinShDict, d.putVoid());
  if (FAILED(hr)) {
    const std::string why = RegistryErrorText();
    std::fprintf(stderr, "orin-shdict: cannot create ORINDICT.OrinShDict (%s): %s\n", HResultName(hr).c_str(),
                 why.empty() ? "no further detail" : why.c_str());
    return 1;
  }
  ComPtr<IConnectionPointContainer> cpc;
  ComPtr<IConnectionPoint> cp;
  uint32_t cookie = 0;
  const bool interactive = serve || verb == "join";
  if (interactive) {
    // join NAME SERVER --retry SECONDS COUNT: after a network failure, try again (a restarted
    // server is joined anew).
    if (argc >= 7 && std::strcmp(argv[4], "--retry") == 0) {
      printer.retryInterval = static_cast<int16_t>(std::atoi(argv[5]));
      printer.retryCount = static_cast<int16_t>(std::atoi(argv[6]));
    }
    if (SUCCEEDED(d.As(&cpc)) && SUCCEEDED(cpc->FindConnectionPoint(IID__IOrinShDictEvents, cp.put())))
      cp->Advise(static_cast<IDispatch*>(&printer), &cookie);
    ComPtr<IOrinDictionary> patterns;
    Var me;
    me.vt = VT_UNKNOWN;
    me.punkVal = static_cast<IOrinShDictSubscriber*>(&printer);
    printer.AddRef();
    if (SUCCEEDED(d->get_Subscriptions(me, patterns.put()))) {
      int32_t index = 0;
      patterns->Add(Var::Str(u"*"), Var::Missing(), &index);
    }
  }
  Bstr name = Bstr::FromUtf8(argv[2]);
  hr = d->Start(name.get(), serve ? Var::Missing() : Var::Utf8(argv[3]));
  if (SUCCEEDED(hr)) hr = d->WaitForStartOrStop();
  VARIANT_BOOL started = VARIANT_FALSE;
  d->get_IsStarted(&started);
  if (FAILED(hr) || !started) {
    std::fprintf(stderr, "orin-shdict: could not %s the session %s\n", serve ? "host" : "join", argv[2]);
    d->Stop();
    return 1;
  }
  int status = 0;
  if (interactive) {
    for (std::string line; std::getline(std::cin, line);)
      if (!Command(d.get(), line)) break;
  } else {
    std::string line = verb;
    for (int i = 4; i < argc; ++i) line += std::string(" ") + argv[i];
    if (verb == "keys" && argc == 4) line += " *";
    Command(d.get(), line);
  }
  d->Stop();
  if (cp) cp->Unadvise(cookie);
  if (printer.failed) status = 1;
  return status;
}
