#pragma once
// orin.connect(obj, handler): advises a sink on the object's outgoing interface (its first
// connection point). The sink calls handler.<EventName>(args...) on whatever thread the event
// arrives, taking the interpreter lock for the call; by-reference event arguments arrive as
// orin.Ref and what the handler leaves in them is written back. Events without a handler
// method go to handler.OnEvent(dispid, *args) when it exists, and are ignored otherwise.
// The connection holds the handler; it disconnects on close() or when it is collected.
#include <pybind11/pybind11.h>

#include <memory>

namespace orinpy {

namespace py = pybind11;
struct Object;

class Connection {
 public:
  Connection();
  Connection(Connection&&) noexcept;
  ~Connection();
  void close();
  bool connected() const;
  PyObject* handler() const;  // borrowed; null once closed (for the garbage collector)

  struct Impl;

 private:
  friend Connection Connect(Object& obj, py::handle handler, py::object names);
  std::unique_ptr<Impl> impl_;
};

// names: optional {dispid: "MethodName"} for event interfaces the module does not know.
Connection Connect(Object& obj, py::handle handler, py::object names);

}  // namespace orinpy
