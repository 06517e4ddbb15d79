#pragma once
// The variant stream encoding: the one byte format for values. Dictionaries persist their item
// values with it, OrinMbvVariant marshals and Base64-encodes with it, and peers carry message
// payloads in it.
//
// Byte layout (all numbers little-endian, floating point as IEEE 754 bits):
//
//   value record   kind:u16  payload
//                  kind is the VARTYPE as it stands (0x2000 = array); 0x4000 is never written.
//   payload        I1 UI1: 1 byte; I2 UI2 BOOL: 2; I4 UI4 INT UINT R4 ERROR: 4;
//                  R8 CY DATE: 8; BSTR: string record; DISPATCH UNKNOWN: object record.
//                  Kinds 0, 1, 12, 14, 15, 20, 21 and above 23 have no single-value form.
//   string record  n:u32  n bytes (UTF-16LE as stored, no terminator; absent string: n = 0)
//   object record  class:16 bytes (Data1 u32, Data2 u16, Data3 u16, Data4[8]); all zero for no
//                  object, else followed by the object's IPersistStream::Save output or, for
//                  classes without it, its IMarshal::MarshalInterface output.
//   array record   d:u32, d x (count:u32, lower bound:i32) first dimension first, then every
//                  element in storage order (first index fastest) WITHOUT a kind: fixed widths
//                  as their payload, strings as string records, objects as object records,
//                  VARIANT elements as whole value records.
//                  Element kinds: 2-11, 12, 13, 16, 17, 18, 19, 22, 23.
//
// Example: the 32-bit integer 5 is 03 00 05 00 00 00; the string "ab" is
// 08 00 04 00 00 00 61 00 62 00.
//
// Decoding reads outside data, so every length and count is checked against the bytes left
// before anything is allocated, nesting (arrays of variants, objects holding values) is
// limited, and objects are created only of classes a filter accepts.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>
#include "orin/export.h"
#include "orin/hresult.h"
#include "orin/stream.h"
#include "orin/variant.h"

namespace orin {

// Deepest nesting of value records (an array of variants or an object holding values counts one
// level per record) that encoder, size computation and decoder accept by default.
inline constexpr uint32_t kVariantStreamMaxDepth = 128;

// Nesting deeper than the limit (ERROR_STACK_OVERFLOW as a result code).
inline constexpr HRESULT VARIANT_E_TOODEEP = MakeHResult(0x800703E9);
// An object record names a class the decoder may not create (the class filter refused it).
// The decoder answers CLASS_E_CLASSNOTAVAILABLE then, before any code of that class runs.

// True for the classes of these libraries that carry their state by value: OrinDictionary
// (stream persistence), OrinMbvVariant, OrinBuffer and OrinPicture (marshalling by value).
ORIN_API bool IsByValueClass(REFCLSID clsid);

// Says whether the decoder may create an object of `clsid`.
using VariantClassFilter = bool (*)(REFCLSID clsid, void* context);

struct VariantDecodeLimits {
  uint32_t maxDepth = kVariantStreamMaxDepth;
  // Null: IsByValueClass. A filter must accept only classes that offer IPersistStream or
  // IMarshal by value; the decoder still refuses an object that turns out to offer neither
  // (E_NOINTERFACE).
  VariantClassFilter allowClass = nullptr;
  void* allowContext = nullptr;
  // Most bytes read ahead from a stream that cannot tell its size.
  uint64_t maxStreamBytes = uint64_t{1} << 30;
};

// ---- encoder ------------------------------------------------------------------------------

// Appends the value record of `value` to `out`. On failure the bytes written so far stay
// appended (so Empty leaves 00 00 and gives E_NOTIMPL). E_INVALIDARG: null value or out, or a
// by-reference value. E_NOTIMPL: a kind without single-value form. E_UNEXPECTED: an array
// element kind outside the list, or an object with neither IPersistStream nor IMarshal.
// Objects' own failures are passed through.
ORIN_API HRESULT VariantStreamEncode(const Variant* value, std::vector<uint8_t>* out);
// The same, written to `stream` at its position (one write of the whole record; partial output
// is written too). A short write gives E_UNEXPECTED.
ORIN_API HRESULT VariantStreamWrite(const Variant* value, IStream* stream);

// ---- size computation -----------------------------------------------------------------------

// The bytes VariantStreamEncode will write (*size set to 0 first). E_INVALIDARG: null or
// by-reference value, or a single VT_VARIANT; E_UNEXPECTED: kinds without a form, objects with
// neither interface.
ORIN_API HRESULT VariantStreamSize(const Variant* value, uint32_t* size);

// ---- decoder --------------------------------------------------------------------------------

// Decodes one value record from the start of [data, data + size). *out is cleared first (it
// must hold a valid Variant) and left Empty on failure. *consumed (may be null) is the number of
// bytes read, on failure too. Limits may be null: the defaults, or the limits of the decoding
// this call is nested in (an object's Load decoding its own values).
// E_UNEXPECTED: the bytes end inside a record, or a length or count says more than the bytes
// left can hold. E_NOTIMPL: a kind without single-value form. E_FAIL: an array that cannot be
// made (no dimensions, an element kind outside the list, too large). VARIANT_E_TOODEEP,
// CLASS_E_CLASSNOTAVAILABLE, E_NOINTERFACE: see above. Class registry and object failures are
// passed through.
ORIN_API HRESULT VariantStreamDecode(const uint8_t* data, size_t size, Variant* out, size_t* consumed,
                                     const VariantDecodeLimits* limits = nullptr);
// Decodes one value record from `stream` at its position; the stream is left just after the
// record (after what was read, on failure). The stream must be able to seek, or it is read
// to its end (at most limits->maxStreamBytes).
ORIN_API HRESULT VariantStreamRead(IStream* stream, Variant* out, const VariantDecodeLimits* limits = nullptr);

// ---- building blocks for formats built on the encoding ---------------------------------------

// Little-endian reads from a span. Every read checks the bytes left once and reports false,
// reading nothing, when too few remain.
class ByteReader {
 public:
  ByteReader(const uint8_t* data, size_t size) : p_(data), end_(data + size), begin_(data) {}
  size_t remaining() const { return static_cast<size_t>(end_ - p_); }
  size_t position() const { return static_cast<size_t>(p_ - begin_); }
  const uint8_t* current() const { return p_; }
  bool Skip(size_t n) {
    if (n > remaining()) return false;
    p_ += n;
    return true;
  }
  bool Bytes(void* to, size_t n) {
    if (n > remaining()) return false;
    if (n) std::memcpy(to, p_, n);
    p_ += n;
    return true;
  }
  bool U8(uint8_t* v) {
    if (remaining() < 1) return false;
    *v = *p_++;
    return true;
  }
  bool U16(uint16_t* v) {
    if (remaining() < 2) return false;
    *v = static_cast<uint16_t>(p_[0] | p_[1] << 8);
    p_ += 2;
    return true;
  }
  bool U32(uint32_t* v) {
    if (remaining() < 4) return false;
    *v = static_cast<uint32_t>(p_[0]) | static_cast<uint32_t>(p_[1]) << 8 |
         static_cast<uint32_t>(p_[2]) << 16 | static_cast<uint32_t>(p_[3]) << 24;
    p_ += 4;
    return true;
  }
  bool I32(int32_t* v) {
    uint32_t u;
    if (!U32(&u)) return false;
    *v = static_cast<int32_t>(u);
    return true;
  }
  bool U64(uint64_t* v) {
    uint32_t lo = 0, hi = 0;
    if (remaining() < 8) return false;
    U32(&lo);
    U32(&hi);
    *v = static_cast<uint64_t>(hi) << 32 | lo;
    return true;
  }

 private:
  const uint8_t* p_;
  const uint8_t* end_;
  const uint8_t* begin_;
};

// Little-endian appends to a byte vector (which may throw std::bad_alloc; the library's
// routines catch it and answer E_OUTOFMEMORY).
class ByteWriter {
 public:
  explicit ByteWriter(std::vector<uint8_t>* out) : out_(out) {}
  void Bytes(const void* p, size_t n) {
    const auto* b = static_cast<const uint8_t*>(p);
    out_->insert(out_->end(), b, b + n);
  }
  void U8(uint8_t v) { out_->push_back(v); }
  void U16(uint16_t v) {
    uint8_t b[2] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)};
    Bytes(b, 2);
  }
  void U32(uint32_t v) {
    uint8_t b[4] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
                    static_cast<uint8_t>(v >> 24)};
    Bytes(b, 4);
  }
  void U64(uint64_t v) {
    U32(static_cast<uint32_t>(v));
    U32(static_cast<uint32_t>(v >> 32));
  }
  void Guid(REFGUID g);
  std::vector<uint8_t>& bytes() { return *out_; }

 private:
  std::vector<uint8_t>* out_;
};

inline void ByteWriter::Guid(REFGUID g) {
  U32(g.Data1);
  U16(g.Data2);
  U16(g.Data3);
  Bytes(g.Data4, 8);
}

// Reads a class identifier in the binary GUID layout.
inline bool ReadGuid(ByteReader& r, GUID* g) {
  return r.U32(&g->Data1) && r.U16(&g->Data2) && r.U16(&g->Data3) && r.Bytes(g->Data4, 8);
}

// Decodes one value record from `r`, continuing the nesting depth and limits of any decoding
// in progress on this thread. On failure *out is Empty and `r` stands where reading stopped.
ORIN_API HRESULT VariantStreamDecodeFrom(ByteReader& r, Variant* out, const VariantDecodeLimits* limits = nullptr);

// One object record (class identifier, then the object's Save or marshal output; 16 zero bytes
// for a null object), as inside a value record. The same rules and codes as for values.
ORIN_API HRESULT VariantStreamEncodeObject(IUnknown* object, std::vector<uint8_t>* out);
// Reads one object record; *out is null for the absent object. The class filter applies.
ORIN_API HRESULT VariantStreamDecodeObject(ByteReader& r, IUnknown** out, const VariantDecodeLimits* limits = nullptr);

// One level of nesting for a format that nests records of its own (a dictionary's subscription
// list inside its stream form), counted with the encoder's or the decoder's depth on this
// thread. Check status() before going on: VARIANT_E_TOODEEP past the limit.
class ORIN_API VariantStreamNesting {
 public:
  enum Direction { Encoding, Decoding };
  explicit VariantStreamNesting(Direction direction);
  ~VariantStreamNesting();
  VariantStreamNesting(const VariantStreamNesting&) = delete;
  VariantStreamNesting& operator=(const VariantStreamNesting&) = delete;
  HRESULT status() const { return status_; }

 private:
  Direction direction_;
  HRESULT status_;
};

// The unread bytes of a stream as one span, for formats that decode from memory. A stream made
// by this library over a span (as handed to objects' Load by the decoder) is viewed in place;
// any other stream is copied from its position to its end. Finish moves the stream to just
// after the bytes used.
class ORIN_API StreamReadSpan {
 public:
  StreamReadSpan() = default;
  StreamReadSpan(const StreamReadSpan&) = delete;
  StreamReadSpan& operator=(const StreamReadSpan&) = delete;
  HRESULT Open(IStream* stream, uint64_t maxBytes = uint64_t{1} << 30);
  const uint8_t* data() const { return data_; }
  size_t size() const { return size_; }
  HRESULT Finish(size_t used);

 private:
  IStream* stream_ = nullptr;
  const uint8_t* data_ = nullptr;
  size_t size_ = 0;
  bool view_ = false;
  bool seekable_ = false;
  uint64_t start_ = 0;
  std::vector<uint8_t> copy_;
};

// Collects the bytes that a format writes to a stream: appended straight to the vector of a
// stream made by this library for encoding (as handed to objects' Save by the encoder), or
// gathered here and written to the stream by Flush in one write.
class ORIN_API StreamWriteSink {
 public:
  StreamWriteSink() = default;
  StreamWriteSink(const StreamWriteSink&) = delete;
  StreamWriteSink& operator=(const StreamWriteSink&) = delete;
  void Open(IStream* stream);
  std::vector<uint8_t>* bytes() { return out_; }
  // Writes what was gathered (nothing to do for a direct sink). A short write: E_UNEXPECTED.
  HRESULT Flush();

 private:
  IStream* stream_ = nullptr;
  std::vector<uint8_t>* out_ = nullptr;
  std::vector<uint8_t> own_;
};

}  // namespace orin
