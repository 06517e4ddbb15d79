// The picture's storage as an IOrinBuffer. Differences from OrinBuffer: the length is fixed
// (stride * height), so the length put only accepts that value and never waits, byte arrays,
// binary strings and files must match it exactly, and Duplicate gives a plain OrinBuffer.
#include <cstring>
#include "byte_view.h"
#include "file_access.h"
#include "orin_buffer.h"
#include "orin_picture.h"

namespace orin::imaging {

// Every call forwards to the picture, so a view pointer keeps the picture alive and QueryInterface
// answers exactly as the picture does.
HRESULT PictureByteView::QueryInterface(REFIID iid, void** out) { return p_->QueryInterface(iid, out); }
uint32_t PictureByteView::AddRef() { return p_->AddRef(); }
uint32_t PictureByteView::Release() { return p_->Release(); }

// No type info is offered; names and calls are resolved through BufferDispatchTable alone.
HRESULT PictureByteView::GetTypeInfoCount(uint32_t* count) {
  if (!count) return E_POINTER;
  *count = 0;
  return S_OK;
}
HRESULT PictureByteView::GetTypeInfo(uint32_t, LCID, ITypeInfo** out) {
  if (out) *out = nullptr;
  return E_NOTIMPL;
}
HRESULT PictureByteView::GetIDsOfNames(REFIID, LPOLESTR* names, uint32_t count, LCID, DISPID* ids) {
  return BufferDispatchTable().GetIDsOfNames(names, count, ids);
}
HRESULT PictureByteView::Invoke(DISPID id, REFIID, LCID, uint16_t flags, DISPPARAMS* params, Variant* result,
                                EXCEPINFO*, uint32_t* argErr) {
  // Passing the view as the target makes the table's calls land on the methods below.
  return BufferDispatchTable().Invoke(static_cast<IOrinBuffer*>(this), id, flags, params, result, argErr);
}

HRESULT PictureByteView::get_Length(int32_t* length) {
  if (!length) return E_POINTER;
  std::lock_guard g(p_->state_);
  *length = static_cast<int32_t>(p_->byteSize());
  return S_OK;
}

// The view cannot resize. Only the current length succeeds, so 48 bytes of storage accepts 48 and
// refuses everything else.
HRESULT PictureByteView::put_Length(int32_t length) {
  std::lock_guard g(p_->state_);
  return length >= 0 && static_cast<size_t>(length) == p_->byteSize() ? S_OK : E_INVALIDARG;
}

HRESULT PictureByteView::get_Byte(int32_t index, uint8_t* value) {
  std::lock_guard g(p_->state_);
  // GetByteAt checks the index against the current size, taken under the same lock.
  return GetByteAt({p_->bmp_.bits(), static_cast<int32_t>(p_->byteSize())}, index, value);
}

HRESULT PictureByteView::put_Byte(int32_t index, uint8_t value) {
  std::lock_guard g(p_->state_);
  return PutByteAt({p_->bmp_.bits(), static_cast<int32_t>(p_->byteSize())}, index, value);
}

// The pointer outlives the lock released on return. It stays valid only while the caller holds
// _LockPointer, because a resize or replace waits for that lock.
HRESULT PictureByteView::get__Pointer(uint8_t** pointer) {
  if (!pointer) return E_POINTER;
  std::lock_guard g(p_->state_);
  *pointer = p_->bmp_.bits();
  return S_OK;
}

// Calls must pair with _UnlockPointer. While held, other threads' resizes wait, and this thread's
// replace fails with ORIN_E_OWNPOINTERLOCK.
HRESULT PictureByteView::_LockPointer() {
  p_->gate_.lock();
  return S_OK;
}

HRESULT PictureByteView::_UnlockPointer() {
  p_->gate_.unlock();
  return S_OK;
}

HRESULT PictureByteView::get_ByteArray(Variant* bytes) {
  if (!bytes) return E_POINTER;
  std::lock_guard g(p_->state_);
  return MakeByteArray({p_->bmp_.bits(), static_cast<int32_t>(p_->byteSize())}, bytes);
}

// The source is extracted before state_ is taken. Its length must equal the storage exactly, and
// the bytes are copied in place without resizing.
HRESULT PictureByteView::put_ByteArray(Variant bytes) {
  const uint8_t* src = nullptr;
  int32_t n = 0;
  HRESULT hr = ByteArraySource(bytes, &src, &n);
  if (FAILED(hr)) return hr;
  std::lock_guard g(p_->state_);
  if (static_cast<size_t>(n) != p_->byteSize()) return E_INVALIDARG;
  std::memcpy(p_->bmp_.bits(), src, static_cast<size_t>(n));
  return S_OK;
}

HRESULT PictureByteView::get_BinaryString(BSTR* bytes) {
  if (!bytes) return E_POINTER;
  std::lock_guard g(p_->state_);
  return MakeBinaryString({p_->bmp_.bits(), static_cast<int32_t>(p_->byteSize())}, bytes);
}

HRESULT PictureByteView::put_BinaryString(BSTR bytes) {
  const uint8_t* src = nullptr;
  int32_t n = 0;
  HRESULT hr = BinaryStringSource(bytes, &src, &n);
  if (FAILED(hr)) return hr;
  std::lock_guard g(p_->state_);
  if (static_cast<size_t>(n) != p_->byteSize()) return E_INVALIDARG;
  std::memcpy(p_->bmp_.bits(), src, static_cast<size_t>(n));
  return S_OK;
}

// An empty picture has nothing to fill and still succeeds.
HRESULT PictureByteView::FillBuffer(uint8_t value) {
  std::lock_guard g(p_->state_);
  if (!p_->bmp_.empty()) std::memset(p_->bmp_.bits(), value, p_->byteSize());
  return S_OK;
}

HRESULT PictureByteView::Duplicate(IOrinBuffer** copyOfThisBuffer) {
  if (!copyOfThisBuffer) return E_POINTER;
  std::lock_guard g(p_->state_);
  // The result is an independent OrinBuffer, so later writes to it never reach the picture.
  return OrinBuffer::CreateCopy(p_->bmp_.bits(), static_cast<int32_t>(p_->byteSize()), copyOfThisBuffer);
}

// The file and its range are resolved before the lock. The count must match the storage size,
// because the view cannot grow.
HRESULT PictureByteView::Load(BSTR fileName, Variant offset, Variant length) {
  File f;
  int32_t start = 0, count = 0;
  HRESULT hr = OpenLoadRange(fileName, offset, length, &f, &start, &count);
  if (FAILED(hr)) return hr;
  std::lock_guard g(p_->state_);
  if (static_cast<size_t>(count) != p_->byteSize()) return E_INVALIDARG;
  return f.readAt(start, p_->bmp_.bits(), static_cast<size_t>(count));
}

HRESULT PictureByteView::Store(BSTR fileName, VARIANT_BOOL purgeExistingFileFirst, Variant offset) {
  File f;
  int32_t start = 0;
  HRESULT hr = OpenStoreAt(fileName, purgeExistingFileFirst == VARIANT_TRUE, offset, &f, &start);
  if (FAILED(hr)) return hr;
  std::lock_guard g(p_->state_);
  // The whole storage is written, starting at the resolved offset.
  return f.writeAt(start, p_->bmp_.bits(), p_->byteSize());
}

}  // namespace orin::imaging
