#pragma once
// OrinBuffer: a sizable array of bytes from the task allocator, with file access, the
// pointer-lock protocol and marshalling by value.
//
// State: length and storage (absent while length is 0), guarded by the recursive state mutex;
// resizes go through the pointer-lock gate first, so they wait for outstanding pointer locks.
#include <mutex>
#include "orin/module.h"
#include "orin/orincore.h"
#include "orin/stream.h"
#include "pointer_lock.h"

namespace orin::imaging {

// The dispatch table of IOrinBuffer, shared by OrinBuffer and a picture's byte view.
const DispatchTable<IOrinBuffer>& BufferDispatchTable();

class OrinBuffer final : public IOrinBuffer, public IMarshal {
 public:
  OrinBuffer() = default;
  HRESULT FinalConstruct() { return gate_.init(); }

  // A new, empty buffer with one reference.
  static HRESULT Create(ComPtr<OrinBuffer>* out);

  HRESULT QueryInterface(REFIID iid, void** out) override;
  ORIN_IMPLEMENT_REFCOUNT()
  ORIN_IMPLEMENT_DISPATCH(IOrinBuffer, BufferDispatchTable())

  // IOrinBuffer
  HRESULT get_Length(int32_t* length) override;
  HRESULT put_Length(int32_t length) override;
  HRESULT get_Byte(int32_t index, uint8_t* value) override;
  HRESULT put_Byte(int32_t index, uint8_t value) override;
  HRESULT get__Pointer(uint8_t** pointer) override;
  HRESULT _LockPointer() override;
  HRESULT _UnlockPointer() override;
  HRESULT get_ByteArray(Variant* bytes) override;
  HRESULT put_ByteArray(Variant bytes) override;
  HRESULT get_BinaryString(BSTR* bytes) override;
  HRESULT put_BinaryString(BSTR bytes) override;
  HRESULT FillBuffer(uint8_t value) override;
  HRESULT Duplicate(IOrinBuffer** copyOfThisBuffer) override;
  HRESULT Load(BSTR fileName, Variant offset, Variant length) override;
  HRESULT Store(BSTR fileName, VARIANT_BOOL purgeExistingFileFirst, Variant offset) override;

  // IMarshal
  HRESULT GetUnmarshalClass(REFIID iid, void* pv, uint32_t destContext, void* reserved, uint32_t flags,
                            CLSID* clsid) override;
  HRESULT GetMarshalSizeMax(REFIID iid, void* pv, uint32_t destContext, void* reserved, uint32_t flags,
                            uint32_t* size) override;
  HRESULT MarshalInterface(IStream* stream, REFIID iid, void* pv, uint32_t destContext, void* reserved,
                           uint32_t flags) override;
  HRESULT UnmarshalInterface(IStream* stream, REFIID iid, void** out) override;
  HRESULT ReleaseMarshalData(IStream* stream) override;
  HRESULT DisconnectObject(uint32_t reserved) override;

  // Sets the contents to a copy of bytes in one resize (waits for pointer locks).
  HRESULT assign(const uint8_t* bytes, int32_t count);
  // A new buffer holding a copy of count bytes: the Duplicate of both buffer kinds, whose caller
  // holds its own state mutex so the bytes stay put. *out is null on failure.
  static HRESULT CreateCopy(const uint8_t* bytes, int32_t count, IOrinBuffer** out);

 private:
  ~OrinBuffer();
  // Reallocates to n bytes, zero-filling growth; caller holds the resize and the state mutex.
  HRESULT resizeLocked(int32_t n);

  RefCount refs_;
  ModuleRef module_;
  std::recursive_mutex state_;
  int32_t length_ = 0;
  uint8_t* storage_ = nullptr;
  PointerLockGate gate_;
};

}  // namespace orin::imaging
