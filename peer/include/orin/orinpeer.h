#pragma once
// OrinDirectPlay: the peer-networking component. It hosts a named session or joins one and
// carries Variant messages between the session's members. The host is member 1, every other
// member has an id above 1, and a message to 0 goes to every member but its sender.
//
// Transport (ours): TCP. A host listens on the loopback address unless ORIN_PEER_ADDRESS names
// another interface, on the first free port of a sequence that starts from the session name
// (ports 47800 to 47863 by default; ORIN_PEER_PORT moves the base). Joining "host" tries that
// same sequence and takes the port whose host answers for the session's name, so two sessions
// on one machine are both found by name; "host:port" (or "[v6]:port") names the port directly.
// A session that leaves the machine needs a shared key (ORIN_PEER_KEY, or ORIN_PEER_KEY_FILE
// naming a file whose first line is the key): host and member prove it to each other before
// anything else, and every frame after is encrypted and authenticated. A host refuses to listen
// beyond the loopback address without one (kPeerKeyRequired).
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <string>
#include <system_error>
#include "orin/bstr.h"
#include "orin/dispatch.h"
#include "orin/ids.h"
#include "orin/unknown.h"
#include "orin/variant.h"

namespace orin {

// Send's answer when the session is gone (the connection to the host was lost or closed).
inline constexpr HRESULT kPeerConnectionLost = MakeHResult(0x88770168);

// Why a join failed or a session ended: the failures of Host and Connect, and the component's
// LastFailure (IOrinDirectPlayStatus) once a session is lost. Besides these, Connect passes on
// system errors (facility 7), ECONNREFUSED when no host answered. PeerFailureText words each.
inline constexpr HRESULT kPeerHostClosed = MakeHResult(0x88770501);     // the host (to a member) hung up
inline constexpr HRESULT kPeerTimedOut = MakeHResult(0x88770502);       // nothing heard within the limit
inline constexpr HRESULT kPeerKeyRefused = MakeHResult(0x88770503);     // the keys of host and member differ
inline constexpr HRESULT kPeerKeyRequired = MakeHResult(0x88770504);    // listening beyond loopback without a key
inline constexpr HRESULT kPeerKeyFile = MakeHResult(0x88770505);        // ORIN_PEER_KEY_FILE unreadable or empty
inline constexpr HRESULT kPeerFrameTooLarge = MakeHResult(0x88770506);  // a frame above the cap came in
inline constexpr HRESULT kPeerBadFrame = MakeHResult(0x88770507);       // malformed, unauthenticated or out of turn
inline constexpr HRESULT kPeerNoSession = MakeHResult(0x88770508);      // the host has no session of that name
inline constexpr HRESULT kPeerSessionFull = MakeHResult(0x88770509);
inline constexpr HRESULT kPeerFlooded = MakeHResult(0x8877050A);        // sent more than its reader could take in
inline constexpr HRESULT kPeerBacklog = MakeHResult(0x8877050B);        // did not read what was sent to it
inline constexpr HRESULT kPeerHostEnded = MakeHResult(0x8877050C);      // the host ended the session in order
inline constexpr HRESULT kPeerKeyWeak = MakeHResult(0x8877050D);        // listening beyond loopback with a weak key

inline std::u16string PeerFailureText(HRESULT code) {
  switch (static_cast<uint32_t>(code)) {
    case 0x88770168: return u"The connection to the session is lost.";
    case 0x88770501: return u"The host closed the connection.";
    case 0x88770502: return u"The host stopped answering (timed out).";
    case 0x88770503: return u"The key was refused: host and member must be given the same ORIN_PEER_KEY.";
    case 0x88770504: return u"Listening beyond the loopback address needs a session key (ORIN_PEER_KEY).";
    case 0x88770505: return u"The key file (ORIN_PEER_KEY_FILE) cannot be read or is empty.";
    case 0x88770506: return u"A frame larger than the cap (ORIN_PEER_MAX_FRAME) came in.";
    case 0x88770507: return u"A malformed or unauthenticated frame came in.";
    case 0x88770508: return u"The host has no session of that name.";
    case 0x88770509: return u"The session is full.";
    case 0x8877050A: return u"A member sent more than could be taken in; it was disconnected.";
    case 0x8877050B: return u"A member did not read what was sent to it; it was disconnected.";
    case 0x8877050C: return u"The host ended the session.";
    case 0x8877050D:
      return u"The session key is too weak to listen beyond the loopback address: it needs at least 16 characters, "
             u"8 of them different. Make one with: head -c 16 /dev/urandom | od -An -tx1 | tr -d ' \\n'";
    case 0x8000FFFF: return u"The host left the session.";
    // Common codes whose facility-7 numbers are not errno values.
    case 0x80004005: return u"The operation failed.";
    case 0x8007000E: return u"Out of memory.";
    case 0x80070057: return u"An argument is invalid (a malformed server name or address?).";
    case 0x80070005: return u"Access denied.";
    default: break;
  }
  std::string text;
  if ((static_cast<uint32_t>(code) & 0xFFFF0000u) == 0x80070000u) {
    text = std::generic_category().message(static_cast<int>(code & 0xFFFF));
    if (static_cast<int>(code & 0xFFFF) == ECONNREFUSED) text += ": no host answered";
    text += ".";
  } else {
    char hex[32];
    std::snprintf(hex, sizeof hex, "Error 0x%08X.", static_cast<unsigned>(code));
    text = hex;
  }
  return std::u16string(text.begin(), text.end());
}

struct IOrinDirectPlayPlayer : IDispatch {
  static constexpr const IID& kIID = IID_IOrinDirectPlayPlayer;
  virtual HRESULT get_Id(int32_t* id) = 0;                 // [1]
  virtual HRESULT get_IsServer(VARIANT_BOOL* isServer) = 0;  // [2]

 protected:
  ~IOrinDirectPlayPlayer() = default;
};

struct IOrinDirectPlayPlayers : IDispatch {
  static constexpr const IID& kIID = IID_IOrinDirectPlayPlayers;
  virtual HRESULT get_PlayerCount(int32_t* count) = 0;                                  // [1]
  // The local player: its id in the session (1 on the host). E_FAIL when not in a session.
  virtual HRESULT CreateLocal(BSTR name, Variant isServer, int32_t* id) = 0;            // [2]
  virtual HRESULT get_LocalId(int32_t* id) = 0;                                         // [3]
  // Forgets the local player (its own id only; E_INVALIDARG for any other).
  virtual HRESULT Destroy(int32_t id) = 0;                                              // [4]
  virtual HRESULT get_LocalName(BSTR* name) = 0;                                        // [5]
  // 1-based, in id order.
  virtual HRESULT PlayerAt(int32_t index, IOrinDirectPlayPlayer** player) = 0;          // [6]

 protected:
  ~IOrinDirectPlayPlayers() = default;
};

struct IOrinDirectPlay : IDispatch {
  static constexpr const IID& kIID = IID_IOrinDirectPlay;
  virtual HRESULT Host(BSTR session, Variant isHost) = 0;                               // [1]
  // S_OK once joined; a failure otherwise.
  virtual HRESULT Connect(BSTR server, BSTR session) = 0;                               // [2]
  virtual HRESULT Close() = 0;                                                          // [3]
  virtual HRESULT Send(int32_t from, int32_t to, uint8_t kind, Variant payload, Variant guaranteed,
                       int32_t priority, int32_t timeout) = 0;                          // [4]
  virtual HRESULT get_Players(IOrinDirectPlayPlayers** players) = 0;                    // [5]

 protected:
  ~IOrinDirectPlay() = default;
};

// Who may send a message kind, and to whom (bits of a rule).
// AtOnce: the host never answers this kind, so a member's message of it may be relayed as soon
// as it arrives, before the host has raised it (still after that member's earlier messages of
// other kinds and whatever the host sent in answer to them). Without it, a relay waits for the
// host's own turn: it follows every write the host made while handling what came before.
namespace peerrule {
constexpr uint32_t FromHost = 1, FromMember = 2, ToAll = 4, ToHost = 8, ToOne = 16, AtOnce = 32;
constexpr uint32_t Any = FromHost | FromMember | ToAll | ToHost | ToOne;
}  // namespace peerrule

inline constexpr GUID IID_IOrinDirectPlayRules = {0x44C3136C, 0x1199, 0x4EBB, {0xAE, 0x33, 0x7D, 0x71, 0x55, 0x30, 0x09, 0x28}};

// Offered by OrinDirectPlay next to its main interface. A host drops a member's message whose
// kind's rule does not allow that member to send it to that address, and disconnects the
// member; a kind without a rule is carried as before. Rules set before Host or Connect apply to
// the session that follows.
struct IOrinDirectPlayRules : IUnknown {
  static constexpr const IID& kIID = IID_IOrinDirectPlayRules;
  virtual HRESULT SetKindRule(uint8_t kind, uint32_t rule) = 0;

 protected:
  ~IOrinDirectPlayRules() = default;
};

// A second interface of OrinDirectPlay, asked for with QueryInterface (a component without it
// still serves): the reason its last session ended or its last Host or Connect failed, one of
// the codes above or a system error; S_OK when nothing has failed.
struct IOrinDirectPlayStatus : IUnknown {
  static constexpr const IID& kIID = IID_IOrinDirectPlayStatus;
  virtual HRESULT get_LastFailure(HRESULT* code) = 0;

 protected:
  ~IOrinDirectPlayStatus() = default;
};

inline constexpr GUID IID_IOrinDirectPlayRecords = {0x30083678, 0x981B, 0x462E, {0x9C, 0xC1, 0xBE, 0x28, 0x86, 0xE0, 0xE5, 0x03}};
inline constexpr GUID IID_IOrinDirectPlayRecordSink = {0x0B76B408, 0x12C9, 0x4456, {0x9C, 0xBC, 0x0C, 0x20, 0x58, 0xE5, 0x87, 0x53}};

// Payloads as their encoded value records (orin/variant_stream.h) instead of Variants, for a
// caller that writes and reads them itself and so saves building and copying objects on every
// message. A third interface of OrinDirectPlay (a component without it still serves).
// SendRecord is Send with the payload's record: the component does not look inside it, so the
// caller answers for it being exactly one well-formed record.
struct IOrinDirectPlayRecords : IUnknown {
  static constexpr const IID& kIID = IID_IOrinDirectPlayRecords;
  virtual HRESULT SendRecord(int32_t to, uint8_t kind, const uint8_t* record, uint32_t size, bool guaranteed,
                             int32_t priority, int32_t timeout) = 0;

 protected:
  ~IOrinDirectPlayRecords() = default;
};

inline constexpr GUID IID_IOrinDirectPlayLimits = {0x5E1D27A4, 0x6C0B, 0x4F3A, {0x8D, 0x52, 0x19, 0xB7, 0x3E, 0x60, 0xC4, 0x9F}};
inline constexpr GUID IID_IOrinDirectPlayRefusals = {0x7A3F90C2, 0x24D8, 0x4B61, {0xA0, 0x7E, 0x5C, 0x13, 0xD9, 0x8B, 0x46, 0x2E}};

// The largest payload record one message may carry (the frame cap, ORIN_PEER_MAX_FRAME, less a
// message's own fields); Send and SendRecord refuse a larger one with E_INVALIDARG. A fourth
// interface of OrinDirectPlay (a component without it still serves).
struct IOrinDirectPlayLimits : IUnknown {
  static constexpr const IID& kIID = IID_IOrinDirectPlayLimits;
  virtual HRESULT get_MaxPayload(uint32_t* bytes) = 0;

 protected:
  ~IOrinDirectPlayLimits() = default;
};

// A host's account of the connections it refused for the key (a missing or wrong one, or
// anything but the key's handshake before it): how many in its current or last session, and
// the address and port of the last (empty when none). The key itself is never recorded.
struct IOrinDirectPlayRefusals : IUnknown {
  static constexpr const IID& kIID = IID_IOrinDirectPlayRefusals;
  virtual HRESULT get_RefusedKeys(uint32_t* count, BSTR* lastFrom) = 0;

 protected:
  ~IOrinDirectPlayRefusals() = default;
};

// One received message with its payload record, valid only during the call that hands it over.
struct OrinPeerRecord {
  int32_t from;
  int32_t to;
  uint8_t kind;
  const uint8_t* record;
  uint32_t size;
};

// Offered by an event sink that reads payload records itself: OrinDirectPlay then calls
// ReceivedRecords in place of the Received event, on the same thread, with the messages that
// arrived together, in their order. The sink stops early when its session ends meanwhile.
struct IOrinDirectPlayRecordSink : IUnknown {
  static constexpr const IID& kIID = IID_IOrinDirectPlayRecordSink;
  virtual HRESULT ReceivedRecords(const OrinPeerRecord* messages, uint32_t count) = 0;

 protected:
  ~IOrinDirectPlayRecordSink() = default;
};

// _IOrinDirectPlayEvents is dispatch-only; a sink answers IID__IOrinDirectPlayEvents with its
// IDispatch and receives, on the component's own event thread:
//   Received     [1] (From I4, To I4, Kind UI1, Payload VARIANT)
//   PlayerLeft   [2] (Id I4)
//   PlayerJoined [3] (Id I4)
namespace peerevent {
constexpr DISPID Received = 1, PlayerLeft = 2, PlayerJoined = 3;
}  // namespace peerevent

}  // namespace orin
