#pragma once
// Connection points: an object with events offers one connection point per event interface;
// a listener Advises its sink there and gets a cookie back.
#include <mutex>
#include <vector>
#include "orin/dispatch.h"
#include "orin/export.h"
#include "orin/unknown.h"

namespace orin {

inline constexpr IID IID_IConnectionPointContainer = {0xB196B284, 0xBAB4, 0x101A, {0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07}};
inline constexpr IID IID_IEnumConnectionPoints = {0xB196B285, 0xBAB4, 0x101A, {0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07}};
inline constexpr IID IID_IConnectionPoint = {0xB196B286, 0xBAB4, 0x101A, {0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07}};
inline constexpr IID IID_IEnumConnections = {0xB196B287, 0xBAB4, 0x101A, {0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07}};

struct IConnectionPointContainer;

struct CONNECTDATA {
  IUnknown* pUnk;
  uint32_t dwCookie;
};

struct IEnumConnections : IUnknown {
  static constexpr const IID& kIID = IID_IEnumConnections;
  virtual HRESULT Next(uint32_t n, CONNECTDATA* out, uint32_t* fetched) = 0;
  virtual HRESULT Skip(uint32_t n) = 0;
  virtual HRESULT Reset() = 0;
  virtual HRESULT Clone(IEnumConnections** out) = 0;

 protected:
  ~IEnumConnections() = default;
};

struct IConnectionPoint : IUnknown {
  static constexpr const IID& kIID = IID_IConnectionPoint;
  virtual HRESULT GetConnectionInterface(IID* iid) = 0;
  virtual HRESULT GetConnectionPointContainer(IConnectionPointContainer** out) = 0;
  virtual HRESULT Advise(IUnknown* sink, uint32_t* cookie) = 0;
  virtual HRESULT Unadvise(uint32_t cookie) = 0;
  virtual HRESULT EnumConnections(IEnumConnections** out) = 0;

 protected:
  ~IConnectionPoint() = default;
};

struct IEnumConnectionPoints : IUnknown {
  static constexpr const IID& kIID = IID_IEnumConnectionPoints;
  virtual HRESULT Next(uint32_t n, IConnectionPoint** out, uint32_t* fetched) = 0;
  virtual HRESULT Skip(uint32_t n) = 0;
  virtual HRESULT Reset() = 0;
  virtual HRESULT Clone(IEnumConnectionPoints** out) = 0;

 protected:
  ~IEnumConnectionPoints() = default;
};

struct IConnectionPointContainer : IUnknown {
  static constexpr const IID& kIID = IID_IConnectionPointContainer;
  virtual HRESULT EnumConnectionPoints(IEnumConnectionPoints** out) = 0;
  virtual HRESULT FindConnectionPoint(REFIID iid, IConnectionPoint** out) = 0;

 protected:
  ~IConnectionPointContainer() = default;
};

// The connection list of one event interface, as a list of slots: Unadvise empties a slot,
// Advise fills the first empty slot or appends one; cookies are slot number + 1. Delivery
// (Fire) runs over the slots that existed when it began, in slot order, skipping empty ones,
// and calls each sink outside every lock.
//
// Changes made while a delivery runs (for instance by a sink's own handler): a sink connected
// meanwhile is first called by the next delivery, even when it refills an emptied slot; a sink
// disconnected meanwhile is not called again by the running delivery once Unadvise has returned
// (a call already in progress on another thread finishes).
//
// The owner embeds one ConnectionList per event interface, guarded by the owner's lock (passed
// in as a std::recursive_mutex), and answers IConnectionPointContainer with the point objects
// made by CreateConnectionPoint and CreateConnectionPointEnum below.
class ORIN_API ConnectionList {
 public:
  ConnectionList(const IID& eventIid, std::recursive_mutex& ownerLock);
  ~ConnectionList();
  ConnectionList(const ConnectionList&) = delete;
  ConnectionList& operator=(const ConnectionList&) = delete;

  const IID& eventIid() const { return iid_; }
  // CONNECT_E_CANNOTCONNECT when the sink does not answer for the event interface (or is
  // null), E_POINTER for a null cookie, CONNECT_E_ADVISELIMIT when the list cannot grow.
  // The connection holds its own reference to the sink.
  HRESULT Advise(IUnknown* sink, uint32_t* cookie);
  HRESULT Unadvise(uint32_t cookie);  // CONNECT_E_NOCONNECTION for an unknown cookie
  // A snapshot of the live connections (references counted), in slot order.
  std::vector<CONNECTDATA> Snapshot();
  // Calls DISPID `id` on every sink (as IDispatch, the event interface) with args in declared
  // order; results and failures are ignored. Must be called with the owner's lock NOT held.
  void Fire(DISPID id, std::initializer_list<Variant> args);
  // Lets every sink go (the owner is being destroyed).
  void Clear();
  size_t slotCount();
  // Counts the connections made and ended: an owner that keeps its own list of the sinks (to
  // call them through another interface) knows by it when to build that list again.
  uint64_t changes();

 private:
  struct Slot {
    IDispatch* sink;  // one counted reference; null for an empty slot
    uint64_t serial;  // tells a refilled slot from the connection a delivery started with
  };
  IID iid_;
  std::recursive_mutex& lock_;
  std::vector<Slot> slots_;
  uint64_t nextSerial_ = 1;
  uint64_t changes_ = 0;
};

// Creates the IConnectionPoint object for a list; it holds a reference to the container, which
// must own the list, so the list lives as long as the point. The container should make a point
// on each FindConnectionPoint rather than keep one (a kept point would keep its container alive).
ORIN_API HRESULT CreateConnectionPoint(IConnectionPointContainer* container, ConnectionList* list,
                                       IConnectionPoint** out);
// Enumerates the given points (each AddRef'd by the enumerator).
ORIN_API HRESULT CreateConnectionPointEnum(std::vector<IConnectionPoint*> points, IEnumConnectionPoints** out);

}  // namespace orin
