#pragma once
// IOrinShDict: a dictionary whose items are shared live among the members of a network session
// (one server, any number of clients), with subscriptions, notifications, server-granted locks
// and delete-at-exit marks. Members follow the interface's slot order after IDispatch.
#include <cstdint>
#include <string>
#include "orin/bstr.h"
#include "orin/dispatch.h"
#include "orin/ids.h"
#include "orin/orindict.h"
#include "orin/unknown.h"
#include "orin/variant.h"

namespace orin {

struct IOrinShDict : IDispatch {
  static constexpr const IID& kIID = IID_IOrinShDict;

  virtual HRESULT get_Item(BSTR Key, Variant* Value) = 0;                                  // [0]
  virtual HRESULT put_Item(BSTR Key, Variant Value) = 0;                                   // [0]
  virtual HRESULT Add(Variant Value, BSTR Key) = 0;                                        // [1]
  virtual HRESULT Remove(BSTR Pattern) = 0;                                                // [2]
  virtual HRESULT Remove1(BSTR Key) = 0;                                                   // [3]
  virtual HRESULT Contains(BSTR Pattern, VARIANT_BOOL* Contained) = 0;                     // [4]
  virtual HRESULT Contains1(BSTR Key, VARIANT_BOOL* Contained) = 0;                        // [5]
  virtual HRESULT Notify(BSTR Key, Variant Value, int32_t Priority, int32_t Timeout, VARIANT_BOOL Guaranteed,
                         Variant Users) = 0;                                               // [6]
  virtual HRESULT get_Users(IOrinDictionary** Users) = 0;                                  // [7]
  virtual HRESULT get_Me(BSTR* Me) = 0;                                                    // [8]
  virtual HRESULT get_Keys(BSTR Pattern, IOrinDictionary** Keys) = 0;                      // [9]
  virtual HRESULT get_SubKeys(BSTR Key, IOrinDictionary** SubKeys) = 0;                    // [10]
  virtual HRESULT get_Local(IOrinDictionary** Local) = 0;                                  // [11]
  virtual HRESULT get_ServerName(BSTR* Name) = 0;                                          // [12]
  virtual HRESULT get_DictionaryName(BSTR* Name) = 0;                                      // [13]
  virtual HRESULT get_IsStarted(VARIANT_BOOL* IsStarted) = 0;                              // [14]
  virtual HRESULT get_IsStarting(VARIANT_BOOL* IsStarting) = 0;                            // [15]
  virtual HRESULT get_IsServer(VARIANT_BOOL* IsServer) = 0;                                // [16]
  virtual HRESULT get_Subscriptions(Variant Subscriber, IOrinDictionary** Patterns) = 0;   // [17]
  virtual HRESULT put_Subscriptions(Variant Subscriber, IOrinDictionary* Patterns) = 0;    // [17]
  virtual HRESULT get_SerializeWrites(VARIANT_BOOL* Serialize) = 0;                        // [18]
  virtual HRESULT put_SerializeWrites(VARIANT_BOOL Serialize) = 0;                         // [18]
  virtual HRESULT get_SerializeReads(VARIANT_BOOL* Serialize) = 0;                         // [19]
  virtual HRESULT put_SerializeReads(VARIANT_BOOL Serialize) = 0;                          // [19]
  virtual HRESULT Import(IOrinDictionary* Dictionary) = 0;                                 // [20]
  virtual HRESULT Export(BSTR Pattern, IOrinDictionary** Dictionary) = 0;                  // [21]
  virtual HRESULT Start(BSTR DictionaryName, Variant ServerName) = 0;                      // [22]
  virtual HRESULT Stop() = 0;                                                              // [23]
  virtual HRESULT MarkDelAtExit(BSTR Pattern, BSTR Key) = 0;                               // [24]
  virtual HRESULT UnmarkDelAtExit(BSTR Key) = 0;                                           // [25]
  virtual HRESULT WaitForStartOrStop() = 0;                                                // [26]
  virtual HRESULT WaitForNextNotify(BSTR Pattern, BSTR FromWhom, BSTR* Key, Variant* Value) = 0;  // [27]
  virtual HRESULT EnterCS(BSTR Key, int32_t Timeout, VARIANT_BOOL* GotCS) = 0;             // [28]

 protected:
  ~IOrinShDict() = default;
};

// Called directly (not through dispatch) on every subscriber whose patterns match a key.
struct IOrinShDictSubscriber : IDispatch {
  static constexpr const IID& kIID = IID_IOrinShDictSubscriber;
  virtual HRESULT OnAdd(IOrinShDict* ShDict, BSTR Key, Variant Value) = 0;                 // [1]
  virtual HRESULT OnChange(IOrinShDict* ShDict, BSTR Key, Variant Value) = 0;              // [2]
  virtual HRESULT OnRemove(IOrinShDict* ShDict, BSTR Key) = 0;                             // [3]
  virtual HRESULT OnNotify(IOrinShDict* ShDict, BSTR Key, Variant Value, BSTR Who) = 0;    // [4]

 protected:
  ~IOrinShDictSubscriber() = default;
};

// _IOrinShDictEvents (dispatch only; a sink answers IID__IOrinShDictEvents):
//   OnUserEnter      [1] (Who string)
//   OnUserLeave      [2] (Who string)
//   OnStart          [3] ()
//   OnStop           [4] (GracefulShutdown boolean)
//   OnNetworkFailure [5] (SCODE 32-bit, Description string, RetryInterval 16-bit by reference,
//                         RetryCount 16-bit by reference: a handler's assignments take effect)
// Writes refused before any copy changes. A put, Add or Item write of a value that cannot
// travel to the other members (the stream encoding has no form for it: Empty, Null, Decimal,
// 64-bit integers, an object that cannot be saved) fails with ShDictCannotShare(the VARTYPE of
// that value, or of the element of an array that is), and one too large for any message of
// the session with kShDictTooLarge; ShDictFailureText words either.
constexpr HRESULT ShDictCannotShare(uint16_t vt) { return MakeHResult(0x88780000u | vt); }
inline bool IsShDictCannotShare(HRESULT hr) { return (static_cast<uint32_t>(hr) & 0xFFFF0000u) == 0x88780000u; }
inline constexpr HRESULT kShDictTooLarge = MakeHResult(0x88770601);
// A joiner's Snapshot could not be made or sent: the host tells the joiner, and the join fails.
inline constexpr HRESULT kShDictSnapshotFailed = MakeHResult(0x88770602);

inline std::u16string ShDictFailureText(HRESULT hr) {
  if (hr == kShDictTooLarge)
    return u"The value is too large for any message of the session (ORIN_PEER_MAX_FRAME); it was not shared.";
  if (hr == kShDictSnapshotFailed) return u"The host could not send its copy of the dictionary to the joining member.";
  if (!IsShDictCannotShare(hr)) return {};
  const uint16_t vt = static_cast<uint16_t>(hr & 0xFFFF);
  const char* name = nullptr;
  switch (vt & 0x0FFF) {
    case VT_EMPTY: name = "Empty (None)"; break;
    case VT_NULL: name = "Null"; break;
    case VT_DECIMAL: name = "Decimal"; break;
    case VT_I8: name = "64-bit integer (I8)"; break;
    case VT_UI8: name = "unsigned 64-bit integer (UI8)"; break;
    case VT_DISPATCH: case VT_UNKNOWN: name = "object"; break;
    case VT_VARIANT: name = "Variant"; break;
    default: break;
  }
  std::string text = name ? std::string(name) : "VARTYPE " + std::to_string(vt & 0x0FFF);
  if (vt & VT_ARRAY) text = "array of " + text;
  text = "A value of type " + text + " cannot be shared: it has no form on the network. It was not written.";
  return std::u16string(text.begin(), text.end());
}

namespace shdictevent {
constexpr DISPID OnUserEnter = 1, OnUserLeave = 2, OnStart = 3, OnStop = 4, OnNetworkFailure = 5;
}  // namespace shdictevent

}  // namespace orin
