// The per-thread error information object and the one-line failure text built from it.
#include "orin/errorinfo.h"

#include <atomic>
#include <new>

namespace orin {

namespace {

// Answers both interfaces; remembers the code it was reported for (0: set by someone who did
// not say, which fits any failure).
class ErrorInfo final : public IErrorInfo, public ICreateErrorInfo {
 public:
  HRESULT QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    // IUnknown is answered with the IErrorInfo base, so identity queries always return the same
    // pointer; each success adds a reference.
    if (iid == IID_IUnknown || iid == IID_IErrorInfo) *out = static_cast<IErrorInfo*>(this);
    else if (iid == IID_ICreateErrorInfo) *out = static_cast<ICreateErrorInfo*>(this);
    else return E_NOINTERFACE;
    AddRef();
    return S_OK;
  }
  uint32_t AddRef() override { return ++refs_; }
  // n comes from the decrement itself, so the member is never read after delete.
  uint32_t Release() override {
    uint32_t n = --refs_;
    if (n == 0) delete this;
    return n;
  }

  HRESULT GetGUID(GUID* guid) override {
    if (!guid) return E_POINTER;
    *guid = guid_;
    return S_OK;
  }
  HRESULT GetSource(BSTR* s) override { return Copy(source_, s); }
  HRESULT GetDescription(BSTR* s) override { return Copy(description_, s); }
  HRESULT GetHelpFile(BSTR* s) override { return Copy(helpFile_, s); }
  HRESULT GetHelpContext(uint32_t* c) override {
    if (!c) return E_POINTER;
    *c = helpContext_;
    return S_OK;
  }

  HRESULT SetGUID(REFGUID guid) override { guid_ = guid; return S_OK; }
  // A null string is stored as empty, as in the other setters.
  HRESULT SetSource(LPOLESTR s) override { source_ = s ? s : u""; return S_OK; }
  HRESULT SetDescription(LPOLESTR s) override { description_ = s ? s : u""; return S_OK; }
  HRESULT SetHelpFile(LPOLESTR s) override { helpFile_ = s ? s : u""; return S_OK; }
  HRESULT SetHelpContext(uint32_t c) override { helpContext_ = c; return S_OK; }

  HRESULT code = S_OK;

 private:
  // The caller owns the new BSTR and must free it.
  static HRESULT Copy(const std::u16string& from, BSTR* to) {
    if (!to) return E_POINTER;
    *to = SysAllocStringLen(from.data(), static_cast<uint32_t>(from.size()));
    return *to ? S_OK : E_OUTOFMEMORY;
  }

  // Starts at 1, so the creator holds the first reference.
  std::atomic<uint32_t> refs_{1};
  GUID guid_ = GUID_NULL;
  std::u16string source_, description_, helpFile_;
  uint32_t helpContext_ = 0;
};

// The thread's information, and the code it was left for when the runtime made it.
struct Current {
  IErrorInfo* info = nullptr;
  HRESULT code = S_OK;
  ~Current() {
    if (info) info->Release();
  }
  // Releases the old pointer only after storing the new one; passing the same pointer needs a
  // reference added first, as SetErrorInfo does.
  void set(IErrorInfo* i, HRESULT c) {
    IErrorInfo* old = info;
    info = i;
    code = c;
    if (old) old->Release();
  }
};
// Each thread has its own slot, released when the thread exits.
thread_local Current tCurrent;

}  // namespace

HRESULT CreateErrorInfo(ICreateErrorInfo** out) {
  if (!out) return E_POINTER;
  auto* e = new (std::nothrow) ErrorInfo();
  *out = e;
  return e ? S_OK : E_OUTOFMEMORY;
}

HRESULT SetErrorInfo(uint32_t reserved, IErrorInfo* info) {
  if (reserved != 0) return E_INVALIDARG;
  if (info) info->AddRef();
  // Code S_OK marks information whose setter gave no code; TakeErrorReport accepts it for any
  // failure.
  tCurrent.set(info, S_OK);
  return S_OK;
}

HRESULT GetErrorInfo(uint32_t reserved, IErrorInfo** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (reserved != 0) return E_INVALIDARG;
  if (!tCurrent.info) return S_FALSE;
  *out = tCurrent.info;  // the thread's reference moves to the caller
  // Taking the information empties the slot, so a second call returns S_FALSE.
  tCurrent.info = nullptr;
  tCurrent.code = S_OK;
  return S_OK;
}

void ClearErrorInfo() { tCurrent.set(nullptr, S_OK); }

HRESULT ReportError(HRESULT hr, std::u16string_view source, std::string_view description) {
  auto* e = new (std::nothrow) ErrorInfo();
  // On allocation failure the thread's earlier information stays in place.
  if (!e) return hr;  // the code alone still reports the failure
  e->code = hr;
  std::u16string s(source), d = Utf8ToUtf16(description);
  e->SetSource(s.data());
  e->SetDescription(d.data());
  tCurrent.set(static_cast<IErrorInfo*>(e), hr);  // the new object's reference goes to the thread
  return hr;
}

bool TakeErrorReport(HRESULT hr, ErrorReport* out) {
  // Read before GetErrorInfo, which resets the code to S_OK.
  HRESULT code = tCurrent.code;
  ComPtr<IErrorInfo> info;
  if (GetErrorInfo(0, info.put()) != S_OK || !info) return false;
  // Information left for another code belongs to another failure; it has still been taken from the
  // thread.
  if (code != S_OK && code != hr) return false;
  Bstr source, description;
  info->GetSource(source.out());
  info->GetDescription(description.out());
  // Information without a description counts as no report.
  if (description.length() == 0) return false;
  if (out) {
    out->source = source.utf8();
    out->description = description.utf8();
  }
  return true;
}

// Builds "member: description (code)", using the text for hr when the description is empty and
// dropping the prefix when member is empty.
std::string FailureText(HRESULT hr, std::string_view member, std::string_view description) {
  std::string text;
  if (!member.empty()) {
    text.append(member);
    text += ": ";
  }
  if (description.empty()) text += HResultDescription(hr);
  else text.append(description);
  text += " (";
  text += HResultCodeText(hr);
  text += ")";
  return text;
}

}  // namespace orin
