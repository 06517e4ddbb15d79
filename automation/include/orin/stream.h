#pragma once
// Byte streams, object persistence to streams, and marshalling by value.
#include <cstdint>
#include <string>
#include "orin/export.h"
#include "orin/unknown.h"

namespace orin {

inline constexpr IID IID_ISequentialStream = {0x0C733A30, 0x2A1C, 0x11CE, {0xAD, 0xE5, 0x00, 0xAA, 0x00, 0x44, 0x77, 0x3D}};
inline constexpr IID IID_IStream = {0x0000000C, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr IID IID_IPersist = {0x0000010C, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr IID IID_IPersistStream = {0x00000109, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr IID IID_IMarshal = {0x00000003, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};

constexpr uint32_t STREAM_SEEK_SET = 0;
constexpr uint32_t STREAM_SEEK_CUR = 1;
constexpr uint32_t STREAM_SEEK_END = 2;

struct STATSTG {
  uint64_t cbSize;  // the only field this runtime fills
};
constexpr uint32_t STATFLAG_NONAME = 1;

struct ISequentialStream : IUnknown {
  static constexpr const IID& kIID = IID_ISequentialStream;
  // Reads up to cb bytes; S_FALSE when fewer were read (end of stream).
  virtual HRESULT Read(void* pv, uint32_t cb, uint32_t* read) = 0;
  virtual HRESULT Write(const void* pv, uint32_t cb, uint32_t* written) = 0;

 protected:
  ~ISequentialStream() = default;
};

struct IStream : ISequentialStream {
  static constexpr const IID& kIID = IID_IStream;
  virtual HRESULT Seek(int64_t move, uint32_t origin, uint64_t* newPosition) = 0;
  virtual HRESULT SetSize(uint64_t size) = 0;
  virtual HRESULT CopyTo(IStream* dest, uint64_t cb, uint64_t* read, uint64_t* written) = 0;
  virtual HRESULT Commit(uint32_t flags) = 0;
  virtual HRESULT Revert() = 0;
  virtual HRESULT LockRegion(uint64_t offset, uint64_t cb, uint32_t type) = 0;
  virtual HRESULT UnlockRegion(uint64_t offset, uint64_t cb, uint32_t type) = 0;
  virtual HRESULT Stat(STATSTG* stat, uint32_t flags) = 0;
  virtual HRESULT Clone(IStream** out) = 0;

 protected:
  ~IStream() = default;
};

struct IPersist : IUnknown {
  static constexpr const IID& kIID = IID_IPersist;
  virtual HRESULT GetClassID(CLSID* clsid) = 0;

 protected:
  ~IPersist() = default;
};

struct IPersistStream : IPersist {
  static constexpr const IID& kIID = IID_IPersistStream;
  virtual HRESULT IsDirty() = 0;
  virtual HRESULT Load(IStream* stream) = 0;
  virtual HRESULT Save(IStream* stream, int32_t clearDirty) = 0;
  virtual HRESULT GetSizeMax(uint64_t* size) = 0;

 protected:
  ~IPersistStream() = default;
};

// Marshalling by value: the object writes its state with MarshalInterface, and the unmarshal
// class (GetUnmarshalClass) rebuilds a copy from those bytes with UnmarshalInterface.
constexpr uint32_t MSHCTX_LOCAL = 0, MSHCTX_NOSHAREDMEM = 1, MSHCTX_DIFFERENTMACHINE = 2, MSHCTX_INPROC = 3;
constexpr uint32_t MSHLFLAGS_NORMAL = 0, MSHLFLAGS_TABLESTRONG = 1, MSHLFLAGS_TABLEWEAK = 2;

struct IMarshal : IUnknown {
  static constexpr const IID& kIID = IID_IMarshal;
  virtual HRESULT GetUnmarshalClass(REFIID iid, void* pv, uint32_t destContext, void* reserved,
                                    uint32_t flags, CLSID* clsid) = 0;
  virtual HRESULT GetMarshalSizeMax(REFIID iid, void* pv, uint32_t destContext, void* reserved,
                                    uint32_t flags, uint32_t* size) = 0;
  virtual HRESULT MarshalInterface(IStream* stream, REFIID iid, void* pv, uint32_t destContext,
                                   void* reserved, uint32_t flags) = 0;
  virtual HRESULT UnmarshalInterface(IStream* stream, REFIID iid, void** out) = 0;
  virtual HRESULT ReleaseMarshalData(IStream* stream) = 0;
  virtual HRESULT DisconnectObject(uint32_t reserved) = 0;

 protected:
  ~IMarshal() = default;
};

// A growable stream over memory, position 0, size 0 (or a copy of `initial`).
ORIN_API HRESULT CreateMemoryStream(IStream** out);
ORIN_API HRESULT CreateMemoryStreamFrom(const void* data, size_t size, IStream** out);
// The bytes of a memory stream made above (E_INVALIDARG for other streams).
ORIN_API HRESULT GetMemoryStreamBytes(IStream* stream, std::string* bytes);
// A stream over a file. Modes: read, write (create or truncate), read-write (open existing).
enum class FileMode { Read, Create, ReadWrite };
ORIN_API HRESULT CreateFileStream(const std::string& path, FileMode mode, IStream** out);

// Class identifiers in streams: 16 bytes in the binary GUID layout (Data1, Data2 and Data3
// little-endian, then the 8 bytes of Data4). ReadClassStm gives STG_E_READFAULT when the
// stream ends first; other stream failures are passed through.
ORIN_API HRESULT WriteClassStm(IStream* stream, REFCLSID clsid);
ORIN_API HRESULT ReadClassStm(IStream* stream, CLSID* clsid);

// Saves an object with its class identifier in front (GetClassID, then Save(stream, true)).
ORIN_API HRESULT OleSaveToStream(IPersistStream* object, IStream* stream);
// Reads the class identifier, creates that class through the class registry, lets it Load from
// the stream and answers `iid` from it.
ORIN_API HRESULT OleLoadFromStream(IStream* stream, REFIID iid, void** out);

// Marshals `object` by value into `stream`: writes the unmarshal class identifier and then the
// object's own record (IMarshal::MarshalInterface, local context, normal flags, with `object`
// as the interface pointer). E_NOINTERFACE when it offers no IMarshal.
ORIN_API HRESULT MarshalByValue(IStream* stream, REFIID iid, IUnknown* object);
// Reads the class identifier, creates that class through the class registry, and lets it read
// its record (IMarshal::UnmarshalInterface); E_NOINTERFACE when the class offers no IMarshal.
ORIN_API HRESULT UnmarshalByValue(IStream* stream, REFIID iid, void** out);

// The task allocator: memory that any module may free. A zero-byte request gives a unique
// pointer; Realloc to 0 frees and gives null; null when the memory cannot be had.
ORIN_API void* CoTaskMemAlloc(size_t size);
ORIN_API void* CoTaskMemRealloc(void* p, size_t size);
ORIN_API void CoTaskMemFree(void* p);

}  // namespace orin
