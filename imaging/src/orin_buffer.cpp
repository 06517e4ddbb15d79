/*
 * OrinBuffer keeps a byte array from the task allocator behind IOrinBuffer, its dispatch table and
 * IMarshal. Every read or write of the length and storage takes the recursive state mutex. Every
 * operation that may reallocate first enters a ResizeScope on the pointer-lock gate, so it waits
 * while any caller holds a lock from _LockPointer, and only then takes the state mutex.
 * Marshalling copies the bytes by value: MarshalInterface writes a buffer record, and
 * UnmarshalInterface sizes this object's storage from the record's length and reads the contents
 * in.
 */
#include "orin_buffer.h"

#include <cstring>
#include <new>
#include "byte_view.h"
#include "file_access.h"
#include "marshal_records.h"

namespace orin::imaging {

namespace {

// _Pointer through dispatch: the storage address as a by-reference byte (VT_BYREF | VT_UI1), the
// form a byte pointer takes in a Variant. Like the direct call, it is valid only in this process
// and only while the caller holds a pointer lock.
HRESULT InvokePointer(void* iface, const DispMember&, DISPPARAMS* params, Variant* result, uint32_t*) {
  // Only a positional call with no arguments is accepted.
  if (params->cNamedArgs > 0) return DISP_E_NONAMEDARGS;
  if (params->cArgs > 0) return DISP_E_BADPARAMCOUNT;
  uint8_t* p = nullptr;
  HRESULT hr = static_cast<IOrinBuffer*>(iface)->get__Pointer(&p);
  // With no result Variant there is nothing to fill, and the getter's own code is passed on.
  if (FAILED(hr) || !result) return hr;
  // Clears whatever the result held before vt and pbVal are overwritten, so it leaks nothing.
  VariantClear(result);
  result->vt = static_cast<VARTYPE>(VT_BYREF | VT_UI1);
  result->pbVal = p;
  return hr;
}

}  // namespace

// Built once on first use and shared by every caller; each getter and its putter share one
// dispatch id.
const DispatchTable<IOrinBuffer>& BufferDispatchTable() {
  static const DispatchTable<IOrinBuffer> t{
      DispGet<&IOrinBuffer::get_Length>(u"Length", 1),
      DispPut<&IOrinBuffer::put_Length>(u"Length", 1),
      DispGet<&IOrinBuffer::get_Byte>(u"Byte", 2).Named({u"Index"}),
      DispPut<&IOrinBuffer::put_Byte>(u"Byte", 2),
      DispMember{u"_Pointer", 3, DispKind::Get, true, {}, &InvokePointer},
      DispMethod<&IOrinBuffer::_LockPointer>(u"_LockPointer", 4),
      DispMethod<&IOrinBuffer::_UnlockPointer>(u"_UnlockPointer", 5),
      DispGet<&IOrinBuffer::get_ByteArray>(u"ByteArray", 6),
      DispPut<&IOrinBuffer::put_ByteArray>(u"ByteArray", 6),
      DispGet<&IOrinBuffer::get_BinaryString>(u"BinaryString", 7),
      DispPut<&IOrinBuffer::put_BinaryString>(u"BinaryString", 7),
      DispMethod<&IOrinBuffer::FillBuffer>(u"FillBuffer", 8).Named({u"Value"}),
      DispMethod<&IOrinBuffer::Duplicate>(u"Duplicate", 9, kRetval),
      DispMethod<&IOrinBuffer::Load>(u"Load", 10, false, {Optional(1), Optional(2)})
          .Named({u"FileName", u"Offset", u"Length"}),
      DispMethod<&IOrinBuffer::Store>(u"Store", 11, false, {Optional(1, Var::Bool(true)), Optional(2)})
          .Named({u"FileName", u"PurgeExistingFileFirst", u"Offset"}),
  };
  return t;
}

// *out takes the reference before FinalConstruct runs, so it still holds the object when
// FinalConstruct fails and the object is released with it.
HRESULT OrinBuffer::Create(ComPtr<OrinBuffer>* out) {
  auto* b = new (std::nothrow) OrinBuffer();
  if (!b) return E_OUTOFMEMORY;
  *out = ComPtr<OrinBuffer>::Attach(b);
  return b->FinalConstruct();
}

// storage_ is null while the length is 0; CoTaskMemFree accepts null.
OrinBuffer::~OrinBuffer() { CoTaskMemFree(storage_); }

HRESULT OrinBuffer::QueryInterface(REFIID iid, void** out) {
  return QueryInterfaceTable(this, iid, out, Entry<IOrinBuffer>(), Entry<IDispatch, IOrinBuffer>(),
                             Entry<IMarshal>());
}

HRESULT OrinBuffer::get_Length(int32_t* length) {
  if (!length) return E_POINTER;
  std::lock_guard g(state_);
  *length = length_;
  return S_OK;
}

// Same length is a no-op, and 0 frees the storage so it is absent. Otherwise CoTaskMemRealloc
// keeps the old bytes and the growth is zeroed: 4 to 10 bytes clears bytes 4 to 9. On failure
// storage_ and length_ stay as they were.
HRESULT OrinBuffer::resizeLocked(int32_t n) {
  if (n == length_) return S_OK;
  if (n == 0) {
    CoTaskMemFree(storage_);
    storage_ = nullptr;
    length_ = 0;
    return S_OK;
  }
  auto* p = static_cast<uint8_t*>(CoTaskMemRealloc(storage_, static_cast<size_t>(n)));
  if (!p) return E_OUTOFMEMORY;
  if (n > length_) std::memset(p + length_, 0, static_cast<size_t>(n - length_));
  storage_ = p;
  length_ = n;
  return S_OK;
}

HRESULT OrinBuffer::put_Length(int32_t length) {
  if (length < 0) return E_INVALIDARG;
  // The gate comes before the state mutex: in the other order a resizer could hold state_ while
  // waiting on a lock holder whose own calls need state_.
  ResizeScope resize(gate_);
  std::lock_guard g(state_);
  return resizeLocked(length);
}

HRESULT OrinBuffer::assign(const uint8_t* bytes, int32_t count) {
  ResizeScope resize(gate_);
  std::lock_guard g(state_);
  HRESULT hr = resizeLocked(count);
  if (FAILED(hr)) return hr;
  // memmove tolerates a source that overlaps the new storage.
  if (count > 0) std::memmove(storage_, bytes, static_cast<size_t>(count));
  return S_OK;
}

HRESULT OrinBuffer::get_Byte(int32_t index, uint8_t* value) {
  std::lock_guard g(state_);
  // The range check on index is left to GetByteAt, given the current view.
  return GetByteAt({storage_, length_}, index, value);
}

HRESULT OrinBuffer::put_Byte(int32_t index, uint8_t value) {
  std::lock_guard g(state_);
  return PutByteAt({storage_, length_}, index, value);
}

// The address stays put only while the caller holds a pointer lock, since resizes wait on the
// gate.
HRESULT OrinBuffer::get__Pointer(uint8_t** pointer) {
  if (!pointer) return E_POINTER;
  std::lock_guard g(state_);
  *pointer = storage_;
  return S_OK;
}

// Only the gate is taken, not state_, so reads and writes go on; only resizes wait until the
// matching _UnlockPointer.
HRESULT OrinBuffer::_LockPointer() {
  gate_.lock();
  return S_OK;
}

HRESULT OrinBuffer::_UnlockPointer() {
  gate_.unlock();
  return S_OK;
}

HRESULT OrinBuffer::get_ByteArray(Variant* bytes) {
  if (!bytes) return E_POINTER;
  std::lock_guard g(state_);
  return MakeByteArray({storage_, length_}, bytes);
}

HRESULT OrinBuffer::put_ByteArray(Variant bytes) {
  const uint8_t* src = nullptr;
  int32_t n = 0;
  // The bytes and count come from the Variant; assign then copies them in one resize.
  HRESULT hr = ByteArraySource(bytes, &src, &n);
  if (FAILED(hr)) return hr;
  return assign(src, n);
}

HRESULT OrinBuffer::get_BinaryString(BSTR* bytes) {
  if (!bytes) return E_POINTER;
  std::lock_guard g(state_);
  return MakeBinaryString({storage_, length_}, bytes);
}

HRESULT OrinBuffer::put_BinaryString(BSTR bytes) {
  const uint8_t* src = nullptr;
  int32_t n = 0;
  HRESULT hr = BinaryStringSource(bytes, &src, &n);
  if (FAILED(hr)) return hr;
  return assign(src, n);
}

// Length does not change, so the state mutex suffices and pointer locks are not waited for.
HRESULT OrinBuffer::FillBuffer(uint8_t value) {
  std::lock_guard g(state_);
  if (length_ > 0) std::memset(storage_, value, static_cast<size_t>(length_));
  return S_OK;
}

// On any failure the ComPtr releases the new buffer and *out stays null.
HRESULT OrinBuffer::CreateCopy(const uint8_t* bytes, int32_t count, IOrinBuffer** out) {
  *out = nullptr;
  ComPtr<OrinBuffer> copy;
  HRESULT hr = Create(&copy);
  if (FAILED(hr)) return hr;
  hr = copy->assign(bytes, count);
  if (FAILED(hr)) return hr;
  *out = copy.detach();
  return S_OK;
}

HRESULT OrinBuffer::Duplicate(IOrinBuffer** copyOfThisBuffer) {
  if (!copyOfThisBuffer) return E_POINTER;
  // state_ is held across the copy so storage_ cannot be freed or moved while CreateCopy reads it.
  std::lock_guard g(state_);
  return CreateCopy(storage_, length_, copyOfThisBuffer);
}

// The file and range are settled before the gate is entered, so a bad name or range fails without
// waiting for pointer locks.
HRESULT OrinBuffer::Load(BSTR fileName, Variant offset, Variant length) {
  File f;
  int32_t start = 0, count = 0;
  HRESULT hr = OpenLoadRange(fileName, offset, length, &f, &start, &count);
  if (FAILED(hr)) return hr;
  ResizeScope resize(gate_);
  std::lock_guard g(state_);
  hr = resizeLocked(count);
  if (FAILED(hr)) return hr;
  // A failed read leaves the buffer at its new length.
  return f.readAt(start, storage_, static_cast<size_t>(count));
}

HRESULT OrinBuffer::Store(BSTR fileName, VARIANT_BOOL purgeExistingFileFirst, Variant offset) {
  File f;
  int32_t start = 0;
  HRESULT hr = OpenStoreAt(fileName, purgeExistingFileFirst == VARIANT_TRUE, offset, &f, &start);
  if (FAILED(hr)) return hr;
  std::lock_guard g(state_);
  // Storing does not resize, so only state_ is held; with length 0 the count is 0 too.
  return f.writeAt(start, storage_, static_cast<size_t>(length_));
}

HRESULT OrinBuffer::GetUnmarshalClass(REFIID, void*, uint32_t, void*, uint32_t, CLSID* clsid) {
  if (!clsid) return E_POINTER;
  *clsid = CLSID_OrinBuffer;
  return S_OK;
}

HRESULT OrinBuffer::GetMarshalSizeMax(REFIID, void*, uint32_t, void*, uint32_t, uint32_t* size) {
  if (!size) return E_POINTER;
  std::lock_guard g(state_);
  *size = static_cast<uint32_t>(length_) + 4;
  return S_OK;
}

HRESULT OrinBuffer::MarshalInterface(IStream* stream, REFIID, void*, uint32_t, void*, uint32_t) {
  if (!stream) return E_POINTER;
  // Held like a pointer lock for the whole write, so resizes wait until the record is out.
  gate_.lock();
  HRESULT hr;
  {
    std::lock_guard g(state_);
    hr = WriteBufferRecord(stream, storage_, length_);
  }
  gate_.unlock();
  return hr;
}

HRESULT OrinBuffer::UnmarshalInterface(IStream* stream, REFIID iid, void** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (!stream) return E_POINTER;
  int32_t n = 0;
  // The length is checked against the stream's remaining bytes before any storage is allocated,
  // when the stream can tell its size.
  HRESULT hr = ReadBufferRecordLength(stream, &n);
  if (FAILED(hr)) return hr;
  {
    ResizeScope resize(gate_);
    std::lock_guard g(state_);
    hr = resizeLocked(n);
    // If the read fails, storage is left at n bytes with whatever was read.
    if (SUCCEEDED(hr) && n > 0) hr = ReadExact(stream, storage_, static_cast<size_t>(n));
  }
  if (FAILED(hr)) return hr;
  // The caller gets the asked-for interface on this object, now holding the copied bytes.
  return QueryInterface(iid, out);
}

// The record holds no references or resources, so releasing or disconnecting has nothing to undo.
HRESULT OrinBuffer::ReleaseMarshalData(IStream*) { return S_OK; }
HRESULT OrinBuffer::DisconnectObject(uint32_t) { return S_OK; }

}  // namespace orin::imaging
