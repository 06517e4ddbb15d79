// orin.connect: a sink advised on an object's outgoing interface that calls a Python handler's
// methods named after the events.
#include "events.h"

#include <atomic>
#include <map>

#include "callback.h"
#include "client.h"
#include "convert.h"
#include "orin/connection.h"
#include "orin/ids.h"

namespace orinpy {

using namespace orin;

namespace {

// Without type information the event names of our own event interfaces are known here;
// connect(names=...) supplies them for any other interface.
std::map<DISPID, std::string> KnownEventNames(const IID& iid) {
  // Only these three event interfaces are known without type information; any other interface gets
  // an empty map, so its events all fall through to OnEvent unless connect(names=...) names them.
  if (iid == IID__IOrinDictionaryEvents) return {{1, "OnAdd"}, {2, "OnChange"}, {3, "OnRemove"}, {4, "OnNotify"}};
  if (iid == IID__IOrinShDictEvents)
    return {{1, "OnUserEnter"}, {2, "OnUserLeave"}, {3, "OnStart"}, {4, "OnStop"}, {5, "OnNetworkFailure"}};
  if (iid == IID__IOrinDirectPlayEvents) return {{1, "Received"}, {2, "PlayerLeft"}, {3, "PlayerJoined"}};
  return {};
}

// An event sink whose reference count starts at 1, and that first reference belongs to
// Connection::Impl::sink. The source's references come through QueryInterface and AddRef, and the
// object deletes itself when the last reference goes.
class Sink final : public IDispatch {
 public:
  Sink(const IID& iid, py::object handler, std::map<DISPID, std::string> names)
      : iid_(iid), handler_(std::move(handler)), names_(std::move(names)) {}

  HRESULT QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    // Answering the advised interface identifier as well as IDispatch lets the source's Advise
    // query the sink for its own event interface.
    if (iid == IID_IUnknown || iid == IID_IDispatch || iid == iid_) {
      AddRef();
      *out = static_cast<IDispatch*>(this);
      return S_OK;
    }
    return E_NOINTERFACE;
  }
  // The count is atomic because the source may add and release references from whatever thread it
  // raises events on.
  uint32_t AddRef() override { return refs_.fetch_add(1) + 1; }
  uint32_t Release() override {
    uint32_t n = refs_.fetch_sub(1) - 1;
    if (n == 0) delete this;
    return n;
  }
  // The sink reports no type information, because event names come only from names_ and not from a
  // type library.
  HRESULT GetTypeInfoCount(uint32_t* count) override {
    if (!count) return E_POINTER;
    *count = 0;
    return S_OK;
  }
  HRESULT GetTypeInfo(uint32_t, LCID, ITypeInfo** out) override {
    if (out) *out = nullptr;
    return E_NOTIMPL;
  }
  // This always fails, because the source calls by dispatch id and the sink never maps names to
  // ids.
  HRESULT GetIDsOfNames(REFIID, LPOLESTR*, uint32_t, LCID, DISPID*) override { return DISP_E_UNKNOWNNAME; }

  HRESULT Invoke(DISPID id, REFIID, LCID, uint16_t, DISPPARAMS* params, Variant* result, EXCEPINFO*,
                 uint32_t*) override {
    // When the interpreter is shutting down the event is swallowed with S_OK, because taking the
    // lock then is not possible.
    if (!InterpreterUsable()) return S_OK;
    py::gil_scoped_acquire locked;
    // handler_ is empty after dropHandler; reading it only under the lock means a concurrent close
    // is seen here.
    if (!handler_) return S_OK;
    auto it = names_.find(id);
    // An id missing from names_ gives an empty name, which skips the named lookup and goes
    // straight to OnEvent.
    std::string name = it != names_.end() ? it->second : "";
    py::object fn;
    py::list lead;
    try {
      fn = name.empty() ? py::object(py::none()) : py::getattr(handler_, name.c_str(), py::none());
      if (fn.is_none()) {
        // An event without a method of its own goes to OnEvent(dispid, *args) when there is one.
        fn = py::getattr(handler_, "OnEvent", py::none());
        if (fn.is_none()) return S_OK;
        // The dispatch id goes before the event's own arguments, so event 7 with arguments (a, b)
        // becomes OnEvent(7, a, b).
        lead.append(py::int_(id));
      }
    } catch (py::error_already_set& e) {
      // If looking up the handler's attribute raises, the exception is reported as unraisable
      // against the handler, and the source sees DISP_E_EXCEPTION.
      e.discard_as_unraisable(handler_);
      return DISP_E_EXCEPTION;
    }
    return CallPython(fn, std::move(lead), params, true, result);
  }

  // Lets the handler go now (the connection was closed); a delivery already running on another
  // thread still finishes with its own reference.
  void dropHandler() {
    // Moving the handler into a local object makes its reference drop at the end of this scope.
    // Close calls this only while holding the lock.
    py::object h = std::move(handler_);
  }
  PyObject* handler() const { return handler_.ptr(); }

 private:
  // The destructor is private, so only Release can destroy a sink.
  ~Sink() {
    if (!handler_) return;
    if (!InterpreterUsable()) {
      // Once the interpreter is gone the reference is deliberately leaked, because decrementing it
      // then is not allowed.
      handler_.release();  // the interpreter is going away: nothing may be touched now
      return;
    }
    // The last Release may come from a source thread that does not hold the lock, so the lock is
    // taken before the handler's reference is dropped.
    py::gil_scoped_acquire locked;
    handler_ = py::object();
  }

  IID iid_;
  std::atomic<uint32_t> refs_{1};
  py::object handler_;
  std::map<DISPID, std::string> names_;
};

}  // namespace

struct Connection::Impl {
  ComPtr<IConnectionPoint> point;
  // The sink holds one reference from its construction; close() or a failed Advise releases it.
  Sink* sink = nullptr;  // our reference
  uint32_t cookie = 0;
};

Connection::Connection() : impl_(std::make_unique<Impl>()) {}
// After a move impl_ is null, so the moved-from shell does nothing here.
Connection::~Connection() {
  if (impl_) close();
}
Connection::Connection(Connection&&) noexcept = default;

bool Connection::connected() const { return impl_ && impl_->sink; }

PyObject* Connection::handler() const { return connected() ? impl_->sink->handler() : nullptr; }

void Connection::close() {
  if (!connected()) return;
  // The point and the sink are taken out of impl_ first, so a repeated or nested close finds the
  // connection already closed.
  ComPtr<IConnectionPoint> point = std::move(impl_->point);
  Sink* sink = std::exchange(impl_->sink, nullptr);
  uint32_t cookie = impl_->cookie;
  bool locked = Py_IsInitialized() && PyGILState_Check();
  // The lock is released around Unadvise, so that another thread delivering an event, which takes
  // the lock in Sink::Invoke, is not blocked behind this call. Without the lock, or during
  // finalization, Unadvise runs as it is.
  if (locked && !_Py_IsFinalizing()) {
    py::gil_scoped_release unlocked;
    point->Unadvise(cookie);
    point.reset();
  } else {
    point->Unadvise(cookie);
    point.reset();
  }
  // The handler is dropped here only while this thread holds the lock. Otherwise ~Sink drops it
  // once the sink's last reference goes.
  if (locked) sink->dropHandler();
  // This releases our reference; if the source still holds one, the destructor runs later.
  sink->Release();
}

Connection Connect(Object& obj, py::handle handler, py::object names) {
  if (!obj.unk.p) throw DispatchError{E_POINTER, py::none(), "connect"};
  ComPtr<IConnectionPointContainer> container;
  HRESULT hr = obj.unk.p->QueryInterface(IID_IConnectionPointContainer, container.putVoid());
  if (FAILED(hr)) throw DispatchError{hr, py::none(), "connect"};
  // The object's outgoing interface is its first connection point.
  ComPtr<IEnumConnectionPoints> points;
  hr = container->EnumConnectionPoints(points.put());
  if (FAILED(hr)) throw DispatchError{hr, py::none(), "connect"};
  ComPtr<IConnectionPoint> point;
  uint32_t fetched = 0;
  hr = points->Next(1, point.put(), &fetched);
  // Next reports no element when the object has no connection points, and that case becomes
  // CONNECT_E_NOCONNECTION.
  if (FAILED(hr) || fetched == 0 || !point) throw DispatchError{CONNECT_E_NOCONNECTION, py::none(), "connect"};
  IID iid = GUID_NULL;
  hr = point->GetConnectionInterface(&iid);
  if (FAILED(hr)) throw DispatchError{hr, py::none(), "connect"};

  std::map<DISPID, std::string> eventNames = KnownEventNames(iid);
  // Entries from names override the known ones: on dictionary events, {1: "Added"} replaces OnAdd.
  if (!names.is_none())
    for (auto item : py::dict(names)) eventNames[item.first.cast<DISPID>()] = py::str(item.second);

  Connection c;
  // The borrowed handle gets a new reference here, and the sink owns it.
  c.impl_->sink = new Sink(iid, py::reinterpret_borrow<py::object>(handler), std::move(eventNames));
  uint32_t cookie = 0;
  {
    py::gil_scoped_release unlocked;
    // The lock is released because Advise may call back into the sink, and threads that deliver
    // events need the lock.
    hr = point->Advise(c.impl_->sink, &cookie);
  }
  if (FAILED(hr)) {
    // On failure our only reference is released, which deletes the sink; ~Sink re-enters the lock,
    // which this thread already holds.
    std::exchange(c.impl_->sink, nullptr)->Release();
    throw DispatchError{hr, py::none(), "connect"};
  }
  // The cookie and the point are stored only after a successful Advise, which is what close needs
  // to Unadvise.
  c.impl_->cookie = cookie;
  c.impl_->point = std::move(point);
  return c;
}

}  // namespace orinpy
