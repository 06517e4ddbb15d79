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
#include <cstdint>
#include "orin/bstr.h"
#include "orin/dispatch.h"
#include "orin/ids.h"
#include "orin/unknown.h"
#include "orin/variant.h"

namespace orin {

// Send's answer when the session is gone (the connection to the host was lost or closed).
inline constexpr HRESULT kPeerConnectionLost = MakeHResult(0x88770168);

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
namespace peerrule {
constexpr uint32_t FromHost = 1, FromMember = 2, ToAll = 4, ToHost = 8, ToOne = 16;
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

// _IOrinDirectPlayEvents is dispatch-only; a sink answers IID__IOrinDirectPlayEvents with its
// IDispatch and receives, on the component's own event thread:
//   Received     [1] (From I4, To I4, Kind UI1, Payload VARIANT)
//   PlayerLeft   [2] (Id I4)
//   PlayerJoined [3] (Id I4)
namespace peerevent {
constexpr DISPID Received = 1, PlayerLeft = 2, PlayerJoined = 3;
}  // namespace peerevent

}  // namespace orin
