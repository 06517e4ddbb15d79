// The variant stream encoding: encoder, size computation and decoder (layout in
// orin/variant_stream.h). Records are built in memory and read from memory; objects inside a
// value get a small stream over that memory for their own Save/Load or marshalling calls.
#include "orin/variant_stream.h"

#include <algorithm>
#include <new>

#include "orin/dispatch.h"
#include "orin/errorinfo.h"
#include "orin/ids.h"
#include "orin/registry.h"
#include "orin/safearray.h"
#include "orin/typeinfo.h"
#include "stream_internal.h"

namespace orin {

namespace {

// Why a value cannot be encoded, for the person whose Store or shared write failed.
HRESULT NoStreamForm(VARTYPE kind) {
  // Records a description through ReportError and returns E_NOTIMPL, which EncodeValue passes on
  // for any kind it has no record for.
  return ReportError(E_NOTIMPL, u"ORIN",
                     "a value of kind " + VarTypeName(kind) +
                         " has no variant stream form: it cannot be stored or shared");
}

// Returned as E_UNEXPECTED when an object offers neither IPersistStream nor IMarshal, both when
// encoding and when sizing.
HRESULT NotByValue() {
  return ReportError(E_UNEXPECTED, u"ORIN",
                     "the object is not one of the by-value classes: it cannot be stored or shared");
}


// Answered only by the two streams below, so the span and sink helpers can reach their memory.
inline constexpr IID IID_SpanStreamImpl = {0x8B3F5C21, 0x6E0A, 0x4D7B, {0x9C, 0x12, 0x5A, 0x33, 0x70, 0xE1, 0x4B, 0x08}};
inline constexpr IID IID_SinkStreamImpl = {0x2D71A9E4, 0x3B58, 0x4F06, {0x8E, 0x4C, 0x61, 0xB0, 0x95, 0x2F, 0xD7, 0x3A}};

// A read-only stream over bytes owned by the decoder; the decoder outlives every use of it.
class SpanStream final : public IStream {
 public:
  // Borrows the bytes. The position starts at 0 and Seek may move it past size_, in which case
  // Read delivers nothing.
  SpanStream(const uint8_t* data, size_t size) : data_(data), size_(size) {}

  HRESULT QueryInterface(REFIID iid, void** out) override {
    // The private id hands back this object itself with a reference added, and the caller releases
    // it.
    if (out && iid == IID_SpanStreamImpl) {
      AddRef();
      *out = this;
      return S_OK;
    }
    return QueryInterfaceTable(this, iid, out, Entry<IStream>(), Entry<ISequentialStream>());
  }
  ORIN_IMPLEMENT_REFCOUNT()

  HRESULT Read(void* pv, uint32_t cb, uint32_t* read) override {
    if (read) *read = 0;
    if (!pv && cb) return E_POINTER;
    // A position past the end gives 0 bytes available instead of a wrapped size. Example: size 10,
    // position 7, cb 5 copies 3 bytes, sets *read to 3 and returns S_FALSE because fewer bytes
    // were read than asked for.
    size_t avail = pos_ < size_ ? size_ - pos_ : 0;
    uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(cb, avail));
    if (n) std::memcpy(pv, data_ + pos_, n);
    pos_ += n;
    if (read) *read = n;
    return n == cb ? S_OK : S_FALSE;
  }
  HRESULT Write(const void*, uint32_t, uint32_t* written) override {
    if (written) *written = 0;
    return STG_E_ACCESSDENIED;
  }
  HRESULT Seek(int64_t move, uint32_t origin, uint64_t* newPosition) override {
    uint64_t base;
    switch (origin) {
      case STREAM_SEEK_SET: base = 0; break;
      case STREAM_SEEK_CUR: base = pos_; break;
      case STREAM_SEEK_END: base = size_; break;
      default: return STG_E_INVALIDFUNCTION;
    }
    uint64_t target;
    // SeekTarget combines the base with the signed move. Its failure is returned and leaves the
    // position unchanged.
    HRESULT hr = detail::SeekTarget(base, move, &target);
    if (FAILED(hr)) return hr;
    pos_ = target;
    if (newPosition) *newPosition = pos_;
    return S_OK;
  }
  HRESULT SetSize(uint64_t) override { return STG_E_ACCESSDENIED; }
  HRESULT CopyTo(IStream* dest, uint64_t cb, uint64_t* read, uint64_t* written) override {
    return detail::CopyStreamRange(this, dest, cb, read, written);
  }
  HRESULT Commit(uint32_t) override { return S_OK; }
  HRESULT Revert() override { return S_OK; }
  HRESULT LockRegion(uint64_t, uint64_t, uint32_t) override { return STG_E_INVALIDFUNCTION; }
  HRESULT UnlockRegion(uint64_t, uint64_t, uint32_t) override { return STG_E_INVALIDFUNCTION; }
  // Only cbSize is filled, and the other STATSTG fields are left as the caller passed them.
  HRESULT Stat(STATSTG* stat, uint32_t) override {
    if (!stat) return E_POINTER;
    stat->cbSize = size_;
    return S_OK;
  }
  HRESULT Clone(IStream**) override { return E_NOTIMPL; }

  // These accessors let StreamReadSpan::Open use the remaining bytes in place.
  const uint8_t* data() const { return data_; }
  size_t size() const { return size_; }
  uint64_t position() const { return pos_; }

 private:
  virtual ~SpanStream() = default;
  RefCount refs_;
  const uint8_t* data_;
  size_t size_;
  uint64_t pos_ = 0;
};

// A write-only stream that appends to the encoder's vector; it can tell its position but not
// move. Cut off (every call fails) once the encoder is done with it, in case an object keeps a
// reference.
class SinkStream final : public IStream {
 public:
  // Appends into a vector it does not own. CutOff sets out_ to null.
  explicit SinkStream(std::vector<uint8_t>* out) : out_(out) {}

  HRESULT QueryInterface(REFIID iid, void** out) override {
    if (out && iid == IID_SinkStreamImpl) {
      AddRef();
      *out = this;
      return S_OK;
    }
    return QueryInterfaceTable(this, iid, out, Entry<IStream>(), Entry<ISequentialStream>());
  }
  ORIN_IMPLEMENT_REFCOUNT()

  HRESULT Read(void*, uint32_t, uint32_t* read) override {
    if (read) *read = 0;
    return STG_E_ACCESSDENIED;
  }
  HRESULT Write(const void* pv, uint32_t cb, uint32_t* written) override {
    if (written) *written = 0;
    // After CutOff every write fails with E_UNEXPECTED.
    if (!out_) return E_UNEXPECTED;
    if (!pv && cb) return E_POINTER;
    // insert can throw bad_alloc or length_error. Both are caught as std::exception and returned
    // as E_OUTOFMEMORY, so no exception leaves the stream call.
    try {
      auto* b = static_cast<const uint8_t*>(pv);
      out_->insert(out_->end(), b, b + cb);
    } catch (const std::exception&) {
      return E_OUTOFMEMORY;
    }
    if (written) *written = cb;
    return S_OK;
  }
  HRESULT Seek(int64_t move, uint32_t origin, uint64_t* newPosition) override {
    if (!out_) return E_UNEXPECTED;
    // Only a zero move from the current position or from the end is accepted, since both mean the
    // end of the vector. That lets an object ask its position, while a zero move from the start is
    // refused.
    if (move != 0 || (origin != STREAM_SEEK_CUR && origin != STREAM_SEEK_END)) return STG_E_INVALIDFUNCTION;
    if (newPosition) *newPosition = out_->size();
    return S_OK;
  }
  HRESULT SetSize(uint64_t) override { return STG_E_ACCESSDENIED; }
  HRESULT CopyTo(IStream*, uint64_t, uint64_t*, uint64_t*) override { return STG_E_ACCESSDENIED; }
  HRESULT Commit(uint32_t) override { return S_OK; }
  HRESULT Revert() override { return S_OK; }
  HRESULT LockRegion(uint64_t, uint64_t, uint32_t) override { return STG_E_INVALIDFUNCTION; }
  HRESULT UnlockRegion(uint64_t, uint64_t, uint32_t) override { return STG_E_INVALIDFUNCTION; }
  HRESULT Stat(STATSTG* stat, uint32_t) override {
    if (!stat) return E_POINTER;
    if (!out_) return E_UNEXPECTED;
    stat->cbSize = out_->size();
    return S_OK;
  }
  HRESULT Clone(IStream**) override { return E_NOTIMPL; }

  // This is null once the sink is cut off, and StreamWriteSink::Open checks it before appending to
  // the vector directly.
  std::vector<uint8_t>* vector() { return out_; }
  void CutOff() { out_ = nullptr; }

 private:
  virtual ~SinkStream() = default;
  RefCount refs_;
  std::vector<uint8_t>* out_;
};

// Nesting and limits of the encoding and decoding running on this thread; objects' own Save and
// Load calls in between come back through the public entry points and continue them.
struct ThreadState {
  // Counts nested encode calls and also nested size calls, since ValueSize uses the same counter.
  uint32_t encodeDepth = 0;
  uint32_t decodeDepth = 0;
  // The limits of the decode in progress on this thread, or null when none is running.
  const VariantDecodeLimits* limits = nullptr;
};
thread_local ThreadState tls;
// Default-constructed limits, used whenever no caller supplied any.
const VariantDecodeLimits kDefaultLimits{};

// Raises the counter for the guard's lifetime, so every return path of a recursive call lowers it
// again.
class DepthGuard {
 public:
  explicit DepthGuard(uint32_t& depth) : depth_(depth) { ++depth_; }
  ~DepthGuard() { --depth_; }
  DepthGuard(const DepthGuard&) = delete;
  DepthGuard& operator=(const DepthGuard&) = delete;

 private:
  uint32_t& depth_;
};

class LimitsScope {
 public:
  // Explicit limits replace the current ones for this scope. Without them, a nested call keeps the
  // outer decode's limits and an outermost call gets the defaults. The destructor restores
  // whatever was there before, null included.
  explicit LimitsScope(const VariantDecodeLimits* limits) : saved_(tls.limits) {
    if (limits) tls.limits = limits;
    else if (!tls.limits) tls.limits = &kDefaultLimits;
  }
  ~LimitsScope() { tls.limits = saved_; }
  LimitsScope(const LimitsScope&) = delete;
  LimitsScope& operator=(const LimitsScope&) = delete;

 private:
  const VariantDecodeLimits* saved_;
};

// Payload width of the fixed-width kinds, 0 for the others.
uint32_t FixedWidth(VARTYPE k) {
  // Each width is the size of that kind's value, so WriteFixed and ReadFixed can copy it from the
  // start of the value union.
  switch (k) {
    case VT_I1: case VT_UI1: return 1;
    case VT_I2: case VT_UI2: case VT_BOOL: return 2;
    case VT_I4: case VT_UI4: case VT_INT: case VT_UINT: case VT_R4: case VT_ERROR: return 4;
    case VT_R8: case VT_CY: case VT_DATE: return 8;
    default: return 0;
  }
}

bool IsObjectKind(VARTYPE k) { return k == VT_DISPATCH || k == VT_UNKNOWN; }

// These are the element kinds an encoded array may carry: fixed-width values, strings, objects and
// nested value records.
bool IsArrayElementKind(VARTYPE k) {
  return FixedWidth(k) != 0 || k == VT_BSTR || IsObjectKind(k) || k == VT_VARIANT;
}

// Smallest encoded size of one array element of kind k (for the count check before allocating).
uint32_t MinElementBytes(VARTYPE k) {
  // A string element needs at least its 4-byte length, and an object needs at least its 16-byte
  // class id, which is all a null object writes.
  if (uint32_t w = FixedWidth(k)) return w;
  if (k == VT_BSTR) return 4;
  if (IsObjectKind(k)) return 16;
  return 3;  // a value record: kind and at least one payload byte
}

// Fixed-width payload at `slot` (a Variant's value or an array element) to and from bytes.
void WriteFixed(ByteWriter& w, uint32_t width, const void* slot) {
  // The value goes through memcpy into an integer of that width, so the slot needs no particular
  // alignment. Any width other than 1, 2 or 4 is treated as 8.
  switch (width) {
    case 1: w.U8(*static_cast<const uint8_t*>(slot)); break;
    case 2: { uint16_t v; std::memcpy(&v, slot, 2); w.U16(v); break; }
    case 4: { uint32_t v; std::memcpy(&v, slot, 4); w.U32(v); break; }
    default: { uint64_t v; std::memcpy(&v, slot, 8); w.U64(v); break; }
  }
}

// For widths 2, 4 and 8 the slot is written only after a complete read. False means the reader had
// too few bytes.
bool ReadFixed(ByteReader& r, uint32_t width, void* slot) {
  switch (width) {
    case 1: return r.U8(static_cast<uint8_t*>(slot));
    case 2: { uint16_t v; if (!r.U16(&v)) return false; std::memcpy(slot, &v, 2); return true; }
    case 4: { uint32_t v; if (!r.U32(&v)) return false; std::memcpy(slot, &v, 4); return true; }
    default: { uint64_t v; if (!r.U64(&v)) return false; std::memcpy(slot, &v, 8); return true; }
  }
}

// ---- encoder --------------------------------------------------------------------------------

HRESULT EncodeValue(const Variant* v, ByteWriter& w);

// A string is its byte length as a 32-bit count followed by its raw bytes, and a null string
// encodes like an empty one. Example: a two-character string writes 4, then 4 bytes.
void EncodeString(BSTR s, ByteWriter& w) {
  uint32_t n = s ? SysStringByteLen(s) : 0;
  w.U32(n);
  w.Bytes(s, n);
}

// A null object is only the null class id. Otherwise the class id is followed by what the object
// writes itself. IPersistStream (GetClassID and Save) is tried first, then IMarshal (unmarshal
// class and MarshalInterface).
HRESULT EncodeObject(IUnknown* u, ByteWriter& w) {
  if (!u) {
    w.Guid(GUID_NULL);
    return S_OK;
  }
  ComPtr<IPersistStream> persist;
  ComPtr<IMarshal> marshal;
  CLSID clsid = GUID_NULL;
  HRESULT hr;
  if (SUCCEEDED(u->QueryInterface(IID_IPersistStream, persist.putVoid())) && persist) {
    hr = persist->GetClassID(&clsid);
  } else if (SUCCEEDED(u->QueryInterface(IID_IMarshal, marshal.putVoid())) && marshal) {
    hr = marshal->GetUnmarshalClass(IID_IUnknown, nullptr, MSHCTX_LOCAL, nullptr, MSHLFLAGS_NORMAL, &clsid);
  } else {
    return NotByValue();
  }
  if (FAILED(hr)) return hr;
  w.Guid(clsid);
  // The sink appends straight into the writer's vector, so the object's bytes follow the class id
  // with no length prefix. The decoder learns their extent from how far the object reads.
  ComPtr<SinkStream> sink = ComPtr<SinkStream>::Attach(new (std::nothrow) SinkStream(&w.bytes()));
  if (!sink) return E_OUTOFMEMORY;
  if (persist) hr = persist->Save(sink.get(), 0);
  else hr = marshal->MarshalInterface(sink.get(), IID_IUnknown, nullptr, MSHCTX_LOCAL, nullptr, MSHLFLAGS_NORMAL);
  // This runs before the result is looked at, so a failed Save also leaves a dead sink behind.
  sink->CutOff();
  return hr;
}

HRESULT EncodeArray(VARTYPE elemKind, const SafeArray* psa, ByteWriter& w) {
  // The header holds the dimension count, then the element count and lower bound of each
  // dimension, all as 32 bits. The lower bound's bits are stored unsigned.
  w.U32(psa->cDims);
  for (uint32_t d = 0; d < psa->cDims; ++d) {
    w.U32(psa->bounds[d].cElements);
    w.U32(static_cast<uint32_t>(psa->bounds[d].lLbound));
  }
  uint64_t n = SafeArrayElementCount(psa);
  // An empty array ends after its bounds, and its element kind is not checked.
  if (n == 0) return S_OK;
  // Storage order is the first index fastest, which is the order the records go in.
  if (!IsArrayElementKind(elemKind) || psa->vt != elemKind) return E_UNEXPECTED;
  const auto* data = static_cast<const uint8_t*>(psa->pvData);
  const uint32_t stride = psa->cbElements;
  if (uint32_t width = FixedWidth(elemKind)) {
    // Reserves room for all fixed-width payloads at once. Example: a 3x4 VT_I4 array has 12
    // elements and needs 48 bytes.
    w.bytes().reserve(w.bytes().size() + n * width);
    // Slots are stepped by the array's element size, but each writes only width bytes.
    for (uint64_t i = 0; i < n; ++i) WriteFixed(w, width, data + i * stride);
    return S_OK;
  }
  for (uint64_t i = 0; i < n; ++i) {
    const void* slot = data + i * stride;
    HRESULT hr = S_OK;
    // VT_VARIANT elements are full value records with kind and payload. They go back through
    // EncodeValue and count toward the depth.
    if (elemKind == VT_BSTR) EncodeString(*static_cast<const BSTR*>(slot), w);
    else if (IsObjectKind(elemKind)) hr = EncodeObject(*static_cast<IUnknown* const*>(slot), w);
    else hr = EncodeValue(static_cast<const Variant*>(slot), w);
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}

// References are refused, not followed. The depth check comes before the guard, so at most
// kVariantStreamMaxDepth nested records are written.
HRESULT EncodeValue(const Variant* v, ByteWriter& w) {
  if (!v || (v->vt & VT_BYREF)) return E_INVALIDARG;
  if (tls.encodeDepth >= kVariantStreamMaxDepth) return VARIANT_E_TOODEEP;
  DepthGuard depth(tls.encodeDepth);
  const VARTYPE kind = v->vt;
  // The kind goes out first, for arrays too, where it carries VT_ARRAY together with the element
  // kind.
  w.U16(kind);
  // An array kind with a null parray matches none of the later tests and ends in NoStreamForm.
  if ((kind & VT_ARRAY) && v->parray) return EncodeArray(static_cast<VARTYPE>(kind & ~VT_ARRAY), v->parray, w);
  if (uint32_t width = FixedWidth(kind)) {
    // Every fixed-width payload is taken from the start of the value union through llVal.
    WriteFixed(w, width, &v->llVal);
    return S_OK;
  }
  if (kind == VT_BSTR) {
    EncodeString(v->bstrVal, w);
    return S_OK;
  }
  if (IsObjectKind(kind)) return EncodeObject(v->punkVal, w);
  // Every other kind, VT_EMPTY, VT_NULL and VT_DECIMAL among them, has no record.
  return NoStreamForm(kind);
}

// ---- size computation -----------------------------------------------------------------------

HRESULT ValueSize(const Variant* v, uint64_t* size);

// The size is the 16-byte class id plus the maximum the object reports for itself, and a null
// object is just the 16 bytes.
HRESULT ObjectSize(IUnknown* u, uint64_t* size) {
  *size = 16;
  if (!u) return S_OK;
  ComPtr<IPersistStream> persist;
  if (SUCCEEDED(u->QueryInterface(IID_IPersistStream, persist.putVoid())) && persist) {
    uint64_t n = 0;
    HRESULT hr = persist->GetSizeMax(&n);
    if (FAILED(hr)) return hr;
    *size += static_cast<uint32_t>(n);
    return S_OK;
  }
  ComPtr<IMarshal> marshal;
  if (SUCCEEDED(u->QueryInterface(IID_IMarshal, marshal.putVoid())) && marshal) {
    uint32_t n = 0;
    HRESULT hr = marshal->GetMarshalSizeMax(IID_IMarshal, u, MSHCTX_LOCAL, nullptr, MSHLFLAGS_NORMAL, &n);
    if (FAILED(hr)) return hr;
    *size += n;
    return S_OK;
  }
  return NotByValue();
}

// The header is 2 bytes of kind, 4 bytes of dimension count and 8 bytes per dimension. Example: a
// 3x4 VT_I4 array gives 2 + 4 + 16 + 48 = 70.
HRESULT ArraySize(VARTYPE elemKind, const SafeArray* psa, uint64_t* size) {
  *size = 2 + 4 + 8 * uint64_t{psa->cDims};
  uint64_t n = SafeArrayElementCount(psa);
  // Fixed-width elements are counted without looking at the array's own vt.
  if (uint32_t width = FixedWidth(elemKind)) {
    *size += n * width;
    return S_OK;
  }
  if (elemKind != VT_BSTR && !IsObjectKind(elemKind) && elemKind != VT_VARIANT) return E_UNEXPECTED;
  if (n && psa->vt != elemKind) return E_UNEXPECTED;
  const auto* data = static_cast<const uint8_t*>(psa->pvData);
  for (uint64_t i = 0; i < n; ++i) {
    const void* slot = data + i * psa->cbElements;
    uint64_t one = 0;
    HRESULT hr;
    if (elemKind == VT_BSTR) {
      BSTR s = *static_cast<const BSTR*>(slot);
      one = 4 + (s ? SysStringByteLen(s) : 0);
      hr = S_OK;
    } else if (IsObjectKind(elemKind)) {
      hr = ObjectSize(*static_cast<IUnknown* const*>(slot), &one);
    } else {
      hr = ValueSize(static_cast<const Variant*>(slot), &one);
    }
    // The depth limit is the only element failure that aborts the whole size.
    if (hr == VARIANT_E_TOODEEP) return hr;
    if (SUCCEEDED(hr)) *size += one;  // an element that cannot be sized adds nothing
  }
  return S_OK;
}

// Follows the encoder's layout as an upper bound, and shares the encode depth counter with it.
HRESULT ValueSize(const Variant* v, uint64_t* size) {
  *size = 0;
  if (!v || (v->vt & VT_BYREF)) return E_INVALIDARG;
  if (tls.encodeDepth >= kVariantStreamMaxDepth) return VARIANT_E_TOODEEP;
  DepthGuard depth(tls.encodeDepth);
  const VARTYPE kind = v->vt;
  if ((kind & VT_ARRAY) && v->parray) {
    uint64_t n = 0;
    HRESULT hr = ArraySize(static_cast<VARTYPE>(kind & ~VT_ARRAY), v->parray, &n);
    // The array size already includes the 2-byte kind, so it is not added again.
    if (SUCCEEDED(hr)) *size = n;
    return hr;
  }
  if (uint32_t width = FixedWidth(kind)) {
    *size = 2 + width;
    return S_OK;
  }
  // Example: a three-character string gives 2 + 4 + 6 = 12.
  if (kind == VT_BSTR) {
    *size = 2 + 4 + uint64_t{v->bstrVal ? SysStringByteLen(v->bstrVal) : 0};
    return S_OK;
  }
  if (IsObjectKind(kind)) {
    uint64_t n = 0;
    HRESULT hr = ObjectSize(v->punkVal, &n);
    if (SUCCEEDED(hr)) *size = 2 + n;
    return hr;
  }
  // A bare VT_VARIANT gives E_INVALIDARG and every other kind gives E_UNEXPECTED, unlike the
  // encoder's E_NOTIMPL.
  if (kind == VT_VARIANT) return E_INVALIDARG;
  return E_UNEXPECTED;
}

// ---- decoder --------------------------------------------------------------------------------

HRESULT DecodeValue(ByteReader& r, Variant* out);

HRESULT DecodeString(ByteReader& r, BSTR* out) {
  uint32_t n;
  // The length is checked against the remaining bytes before allocating, so a corrupt count cannot
  // ask for more than the input holds.
  if (!r.U32(&n) || n > r.remaining()) return E_UNEXPECTED;
  BSTR s = SysAllocStringByteLen(r.current(), n);
  if (!s) return E_OUTOFMEMORY;
  r.Skip(n);
  *out = s;
  return S_OK;
}

// A null class id decodes to a null object. Any other class must pass the caller's allowClass
// callback, or IsByValueClass when there is none, before an instance is created.
HRESULT DecodeObject(ByteReader& r, IUnknown** out) {
  *out = nullptr;
  CLSID clsid;
  if (!ReadGuid(r, &clsid)) return E_UNEXPECTED;
  if (clsid == GUID_NULL) return S_OK;
  // This is never null here, because every path into DecodeObject runs inside a LimitsScope.
  const VariantDecodeLimits* limits = tls.limits;
  bool allowed = limits->allowClass ? limits->allowClass(clsid, limits->allowContext) : IsByValueClass(clsid);
  if (!allowed) return CLASS_E_CLASSNOTAVAILABLE;
  ComPtr<IUnknown> object;
  HRESULT hr = CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IID_IUnknown, object.putVoid());
  if (FAILED(hr)) return hr;
  if (!object) return E_UNEXPECTED;
  // The object reads from a stream over the rest of the input. What it reads is then skipped in r,
  // so the next record starts where the object stopped.
  ComPtr<SpanStream> stream = ComPtr<SpanStream>::Attach(new (std::nothrow) SpanStream(r.current(), r.remaining()));
  if (!stream) return E_OUTOFMEMORY;
  ComPtr<IMarshal> marshal;
  ComPtr<IPersistStream> persist;
  ComPtr<IUnknown> result;
  // IMarshal is tried before IPersistStream, the reverse of the encoder's order.
  if (SUCCEEDED(object->QueryInterface(IID_IMarshal, marshal.putVoid())) && marshal) {
    hr = marshal->UnmarshalInterface(stream.get(), IID_IUnknown, result.putVoid());
  } else if (SUCCEEDED(object->QueryInterface(IID_IPersistStream, persist.putVoid())) && persist) {
    hr = persist->Load(stream.get());
    if (SUCCEEDED(hr)) result = object;
  } else {
    hr = E_NOINTERFACE;
  }
  // The skip happens even on failure. It is clamped because the object may seek the span stream
  // past its end.
  r.Skip(static_cast<size_t>(std::min<uint64_t>(stream->position(), r.remaining())));
  if (FAILED(hr)) return hr;
  if (!result) return E_UNEXPECTED;
  *out = result.detach();
  return S_OK;
}

HRESULT DecodeArray(ByteReader& r, VARTYPE elemKind, SafeArray** out) {
  *out = nullptr;
  uint32_t d;
  if (!r.U32(&d)) return E_UNEXPECTED;
  // Each dimension takes 8 bytes, so a count the input cannot hold is rejected before the bounds
  // vector is allocated.
  if (d > r.remaining() / 8) return E_UNEXPECTED;
  // Zero dimensions, more than 0xFFFF dimensions or an unsupported element kind give E_FAIL, while
  // truncated input gives E_UNEXPECTED.
  if (d == 0 || d > 0xFFFF || !IsArrayElementKind(elemKind)) return E_FAIL;
  std::vector<SafeArrayBound> bounds;
  try {
    bounds.resize(d);
  } catch (const std::exception&) {
    return E_OUTOFMEMORY;
  }
  bool empty = false;
  for (auto& b : bounds) {
    r.U32(&b.cElements);
    r.I32(&b.lLbound);
    empty = empty || b.cElements == 0;
  }
  // Every element takes at least MinElementBytes; a count the remaining bytes cannot hold
  // fails here, before the array is made.
  const uint64_t limit = r.remaining() / MinElementBytes(elemKind);
  // The element count is built one dimension at a time and compared by division, so it cannot
  // overflow, and an empty dimension skips the check. Example: 100 bytes left of VT_I4 gives a
  // limit of 25. Bounds 5 and 6 give 5, then 5 > 25 / 6, so the array is rejected.
  for (uint64_t n = 1, i = 0; i < d && !empty; ++i) {
    if (n > limit / bounds[i].cElements) return E_UNEXPECTED;
    n *= bounds[i].cElements;
  }
  SafeArray* psa = SafeArrayCreate(elemKind, d, bounds.data());
  if (!psa) return E_FAIL;
  uint64_t n = SafeArrayElementCount(psa);
  auto* data = static_cast<uint8_t*>(psa->pvData);
  const uint32_t stride = psa->cbElements;
  const uint32_t width = FixedWidth(elemKind);
  HRESULT hr = S_OK;
  // Elements are read in storage order, first index fastest as the encoder writes them. The loop
  // stops at the first failure.
  for (uint64_t i = 0; i < n && SUCCEEDED(hr); ++i) {
    void* slot = data + i * stride;
    if (width) hr = ReadFixed(r, width, slot) ? S_OK : E_UNEXPECTED;
    else if (elemKind == VT_BSTR) hr = DecodeString(r, static_cast<BSTR*>(slot));
    else if (IsObjectKind(elemKind)) {
      IUnknown* u = nullptr;
      hr = DecodeObject(r, &u);
      // For a VT_DISPATCH array the object is swapped for its IDispatch. If that query fails, the
      // slot gets null and the error ends the loop.
      if (SUCCEEDED(hr) && u && elemKind == VT_DISPATCH) {
        IDispatch* disp = nullptr;
        hr = u->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&disp));
        u->Release();
        u = disp;
      }
      *static_cast<IUnknown**>(slot) = u;
    } else {
      hr = DecodeValue(r, static_cast<Variant*>(slot));
    }
  }
  if (FAILED(hr)) {
    // The partly filled array is destroyed and nothing is returned.
    SafeArrayDestroy(psa);
    return hr;
  }
  *out = psa;
  return S_OK;
}

// REQUIRES *out Empty. Leaves *out Empty on failure.
HRESULT DecodeValue(ByteReader& r, Variant* out) {
  // The limit comes from the current decode limits and not from the fixed encoding maximum, so
  // reading may allow a different nesting depth than writing.
  if (tls.decodeDepth >= tls.limits->maxDepth) return VARIANT_E_TOODEEP;
  DepthGuard depth(tls.decodeDepth);
  uint16_t kind;
  if (!r.U16(&kind)) return E_UNEXPECTED;
  if (kind & VT_ARRAY) {
    // Only by-reference arrays stop here. Other VT_BYREF kinds match no test and end as E_NOTIMPL.
    if (kind & VT_BYREF) return E_FAIL;
    VARTYPE elemKind = static_cast<VARTYPE>(kind & ~VT_ARRAY);
    SafeArray* psa = nullptr;
    HRESULT hr = DecodeArray(r, elemKind, &psa);
    if (FAILED(hr)) return hr;
    // vt is set only once the payload is complete, which keeps *out Empty on every failure path.
    out->parray = psa;
    out->vt = kind;
    return S_OK;
  }
  if (uint32_t width = FixedWidth(kind)) {
    // Clearing all 8 bytes first keeps the unused upper bytes of narrow kinds zero.
    out->llVal = 0;
    if (!ReadFixed(r, width, &out->llVal)) return E_UNEXPECTED;
    out->vt = kind;
    return S_OK;
  }
  if (kind == VT_BSTR) {
    BSTR s = nullptr;
    HRESULT hr = DecodeString(r, &s);
    if (FAILED(hr)) return hr;
    out->bstrVal = s;
    out->vt = VT_BSTR;
    return S_OK;
  }
  if (IsObjectKind(kind)) {
    IUnknown* u = nullptr;
    HRESULT hr = DecodeObject(r, &u);
    if (FAILED(hr)) return hr;
    if (u && kind == VT_DISPATCH) {
      IDispatch* disp = nullptr;
      hr = u->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&disp));
      u->Release();
      if (FAILED(hr)) return hr;
      u = disp;
    }
    out->punkVal = u;
    out->vt = kind;
    return S_OK;
  }
  // Kinds without a record, such as VT_EMPTY and VT_DECIMAL, are refused, just as the encoder
  // refuses them.
  return E_NOTIMPL;
}

}  // namespace

// The fixed set of classes a decode accepts when the caller's limits give no allowClass callback.
bool IsByValueClass(REFCLSID clsid) {
  return clsid == CLSID_OrinDictionary || clsid == CLSID_OrinMbvVariant || clsid == CLSID_OrinBuffer ||
         clsid == CLSID_OrinPicture;
}

HRESULT VariantStreamEncode(const Variant* value, std::vector<uint8_t>* out) {
  if (!value || !out) return E_INVALIDARG;
  ByteWriter w(out);
  try {
    // An exception thrown while encoding is returned as E_OUTOFMEMORY.
    return EncodeValue(value, w);
  } catch (const std::exception&) {
    return E_OUTOFMEMORY;
  }
}

HRESULT VariantStreamWrite(const Variant* value, IStream* stream) {
  if (!value || !stream) return E_INVALIDARG;
  StreamWriteSink sink;
  sink.Open(stream);
  // The sink's buffer is the live vector itself when stream is one of the sink streams above, and
  // otherwise it is written out by Flush. An encode error wins over a write error.
  HRESULT hr = VariantStreamEncode(value, sink.bytes());
  HRESULT written = sink.Flush();
  return FAILED(hr) ? hr : written;
}

HRESULT VariantStreamSize(const Variant* value, uint32_t* size) {
  if (!size) return E_INVALIDARG;
  *size = 0;
  uint64_t n = 0;
  HRESULT hr = ValueSize(value, &n);
  if (FAILED(hr)) return hr;
  *size = static_cast<uint32_t>(std::min<uint64_t>(n, UINT32_MAX));
  return S_OK;
}

HRESULT VariantStreamDecodeFrom(ByteReader& r, Variant* out, const VariantDecodeLimits* limits) {
  if (!out) return E_INVALIDARG;
  // *out is cleared before decoding and again on failure, so a partly decoded value never reaches
  // the caller.
  VariantClear(out);
  LimitsScope scope(limits);
  HRESULT hr;
  try {
    hr = DecodeValue(r, out);
  } catch (const std::exception&) {
    hr = E_OUTOFMEMORY;
  }
  if (FAILED(hr)) VariantClear(out);
  return hr;
}

HRESULT VariantStreamEncodeObject(IUnknown* object, std::vector<uint8_t>* out) {
  if (!out) return E_INVALIDARG;
  // This entry point takes a depth level itself, because EncodeObject does not.
  if (tls.encodeDepth >= kVariantStreamMaxDepth) return VARIANT_E_TOODEEP;
  DepthGuard depth(tls.encodeDepth);
  ByteWriter w(out);
  try {
    return EncodeObject(object, w);
  } catch (const std::exception&) {
    return E_OUTOFMEMORY;
  }
}

HRESULT VariantStreamDecodeObject(ByteReader& r, IUnknown** out, const VariantDecodeLimits* limits) {
  if (!out) return E_INVALIDARG;
  *out = nullptr;
  LimitsScope scope(limits);
  // The limits scope is opened before this check so that tls.limits is set.
  if (tls.decodeDepth >= tls.limits->maxDepth) return VARIANT_E_TOODEEP;
  DepthGuard depth(tls.decodeDepth);
  try {
    return DecodeObject(r, out);
  } catch (const std::exception&) {
    return E_OUTOFMEMORY;
  }
}

// Lets an object's own Save or Load count a level and learn through the status whether the limit
// is reached. The depth is raised even past the limit, so the destructor always balances it.
// Outside any decode the default maximum applies.
VariantStreamNesting::VariantStreamNesting(Direction direction) : direction_(direction), status_(S_OK) {
  uint32_t& depth = direction == Encoding ? tls.encodeDepth : tls.decodeDepth;
  uint32_t limit = direction == Encoding ? kVariantStreamMaxDepth
                                         : (tls.limits ? tls.limits->maxDepth : kDefaultLimits.maxDepth);
  if (depth >= limit) status_ = VARIANT_E_TOODEEP;
  ++depth;
}

VariantStreamNesting::~VariantStreamNesting() {
  --(direction_ == Encoding ? tls.encodeDepth : tls.decodeDepth);
}

HRESULT VariantStreamDecode(const uint8_t* data, size_t size, Variant* out, size_t* consumed,
                            const VariantDecodeLimits* limits) {
  if (consumed) *consumed = 0;
  if (!out || (!data && size)) return E_INVALIDARG;
  ByteReader r(data, size);
  HRESULT hr = VariantStreamDecodeFrom(r, out, limits);
  // The bytes consumed are reported even when decoding failed.
  if (consumed) *consumed = r.position();
  return hr;
}

HRESULT VariantStreamRead(IStream* stream, Variant* out, const VariantDecodeLimits* limits) {
  if (!out || !stream) return E_INVALIDARG;
  VariantClear(out);
  StreamReadSpan span;
  // At most maxStreamBytes are taken from the stream. Finish then moves the stream to just after
  // the bytes the record used.
  HRESULT hr = span.Open(stream, (limits ? limits : &kDefaultLimits)->maxStreamBytes);
  if (FAILED(hr)) return hr;
  size_t used = 0;
  hr = VariantStreamDecode(span.data(), span.size(), out, &used, limits);
  HRESULT moved = span.Finish(used);
  // A failed repositioning turns a successful decode into a failure and drops the value.
  if (SUCCEEDED(hr) && FAILED(moved)) {
    VariantClear(out);
    hr = moved;
  }
  return hr;
}

// ---- spans and sinks over streams -----------------------------------------------------------

HRESULT StreamReadSpan::Open(IStream* stream, uint64_t maxBytes) {
  // All state is reset first, so a failed or repeated Open keeps nothing of an earlier stream.
  stream_ = stream;
  data_ = nullptr;
  size_ = 0;
  view_ = seekable_ = false;
  copy_.clear();
  if (!stream) return E_INVALIDARG;
  SpanStream* span = nullptr;
  // Over one of the span streams above, the remaining bytes are used in place without copying, and
  // maxBytes is not applied to this view.
  if (SUCCEEDED(stream->QueryInterface(IID_SpanStreamImpl, reinterpret_cast<void**>(&span))) && span) {
    uint64_t pos = std::min<uint64_t>(span->position(), span->size());
    data_ = span->data() + pos;
    size_ = span->size() - static_cast<size_t>(pos);
    start_ = pos;
    view_ = seekable_ = true;
    span->Release();  // the caller holds the stream for as long as the view is used
    return S_OK;
  }
  STATSTG st{};
  uint64_t pos = 0;
  // A stream that reports its size and position is read from the current position to its end,
  // capped at maxBytes. Reads are at most 1 << 30 bytes each and stop at the first short read.
  if (SUCCEEDED(stream->Stat(&st, STATFLAG_NONAME)) && SUCCEEDED(stream->Seek(0, STREAM_SEEK_CUR, &pos))) {
    seekable_ = true;
    start_ = pos;
    uint64_t left = st.cbSize > pos ? st.cbSize - pos : 0;
    if (left > maxBytes) left = maxBytes;
    try {
      copy_.resize(static_cast<size_t>(left));
    } catch (const std::exception&) {
      return E_OUTOFMEMORY;
    }
    size_t got = 0;
    while (got < copy_.size()) {
      uint32_t want = static_cast<uint32_t>(std::min<size_t>(copy_.size() - got, 1u << 30));
      uint32_t n = 0;
      HRESULT hr = stream->Read(copy_.data() + got, want, &n);
      if (FAILED(hr)) return hr;
      got += n;
      if (n < want) break;
    }
    // Shrinks to what was really read when the stream delivered less than its size promised.
    copy_.resize(got);
  } else {
    // A stream that cannot say where it stands is read to its end.
    constexpr uint32_t kChunk = 64 * 1024;
    for (;;) {
      size_t have = copy_.size();
      if (have >= maxBytes) break;
      // The buffer grows in 64 KiB steps up to maxBytes and is cut back to what each Read
      // delivered. Example: a maxBytes of 100000 reads 65536 bytes, then 34464.
      uint32_t want = static_cast<uint32_t>(std::min<uint64_t>(kChunk, maxBytes - have));
      try {
        copy_.resize(have + want);
      } catch (const std::exception&) {
        return E_OUTOFMEMORY;
      }
      uint32_t n = 0;
      HRESULT hr = stream->Read(copy_.data() + have, want, &n);
      if (FAILED(hr)) return hr;
      copy_.resize(have + n);
      if (n < want) break;
    }
  }
  data_ = copy_.data();
  size_ = copy_.size();
  return S_OK;
}

HRESULT StreamReadSpan::Finish(size_t used) {
  // Only seekable streams are moved, to start_ plus the used bytes, capped at the span size. A
  // non-seekable stream stays wherever reading left it.
  if (!stream_ || !seekable_) return S_OK;
  used = std::min(used, size_);
  return stream_->Seek(static_cast<int64_t>(start_ + used), STREAM_SEEK_SET, nullptr);
}

// Bytes normally collect in an owned buffer that Flush writes later. With a live sink stream they
// append straight to its vector, and clearing stream_ leaves Flush nothing to do. A cut-off sink
// is written through its Write like any other stream.
void StreamWriteSink::Open(IStream* stream) {
  stream_ = stream;
  own_.clear();
  out_ = &own_;
  SinkStream* sink = nullptr;
  if (stream && SUCCEEDED(stream->QueryInterface(IID_SinkStreamImpl, reinterpret_cast<void**>(&sink))) && sink) {
    if (sink->vector()) {
      out_ = sink->vector();
      stream_ = nullptr;
    }
    sink->Release();
  }
}

HRESULT StreamWriteSink::Flush() {
  // Writes go in pieces of at most 1 << 30 bytes, and a short write gives E_UNEXPECTED. The buffer
  // is cleared only after every byte has been written.
  if (!stream_ || own_.empty()) return S_OK;
  size_t done = 0;
  while (done < own_.size()) {
    uint32_t want = static_cast<uint32_t>(std::min<size_t>(own_.size() - done, 1u << 30));
    uint32_t n = 0;
    HRESULT hr = stream_->Write(own_.data() + done, want, &n);
    if (FAILED(hr)) return hr;
    if (n != want) return E_UNEXPECTED;
    done += n;
  }
  own_.clear();
  return S_OK;
}

}  // namespace orin
