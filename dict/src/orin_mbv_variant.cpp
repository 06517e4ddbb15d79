/*
 * Converts a value to and from the Base64 text of its variant stream encoding, and implements a
 * holder of one value that is marshalled by value. OrinMbvVariant keeps the value in held_:
 * put_Value and put_Base64String replace it, and get_Value and get_Base64String read it back, the
 * string forms going through AppendBase64OfValue and ValueFromBase64. Marshalling writes only the
 * held value into the stream and names this same class for unmarshalling, so the receiving side
 * builds its own object and reads the value into it. There is no lock, so callers sharing one
 * object between threads must serialise their calls.
 */
#include "orin_mbv_variant.h"

#include <vector>

#include "orin/variant_stream.h"

namespace orin::dict {

namespace {

// The standard Base64 alphabet: the character at index i, from 0 to 63, stands for the 6-bit value
// i, and SymbolOf is its inverse.
constexpr char16_t kAlphabet[] = u"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// 6-bit value of an alphabet character; -1 for white space, -2 for "=", -3 for anything else.
int SymbolOf(char16_t c) {
  if (c >= u'A' && c <= u'Z') return c - u'A';
  if (c >= u'a' && c <= u'z') return c - u'a' + 26;
  if (c >= u'0' && c <= u'9') return c - u'0' + 52;
  if (c == u'+') return 62;
  if (c == u'/') return 63;
  // White space is skipped wherever it appears, so the CR LF line breaks written by
  // AppendBase64OfValue decode without trouble.
  if (c == u'\t' || c == u'\n' || c == u'\v' || c == u'\f' || c == u'\r' || c == u' ') return -1;
  if (c == u'=') return -2;
  return -3;
}

}  // namespace

HRESULT AppendBase64OfValue(const Variant& value, std::u16string* text) {
  uint32_t n = 0;
  HRESULT hr = VariantStreamSize(&value, &n);
  if (FAILED(hr)) return hr;
  std::vector<uint8_t> bytes;
  try {
    bytes.reserve(n);
    hr = VariantStreamEncode(&value, &bytes);
    if (FAILED(hr)) return hr;
    // The text covers the computed size even when the encoder wrote less (the rest is zeros).
    if (bytes.size() < n) bytes.resize(n, 0);
    const size_t len = bytes.size();
    // Four characters for each started group of three bytes: a length of 10 gives 4 * 4 = 16
    // characters, the last group padded.
    const size_t chars = 4 * ((len + 2) / 3);
    // Extra room is reserved for a CR LF after each 76-character line.
    text->reserve(text->size() + chars + 2 * ((chars + 75) / 76));
    size_t i = 0, groups = 0;
    for (; i + 3 <= len; i += 3) {
      // Three bytes are packed high to low into a 24-bit v, which is then cut into four 6-bit
      // alphabet indexes.
      uint32_t v = uint32_t{bytes[i]} << 16 | uint32_t{bytes[i + 1]} << 8 | bytes[i + 2];
      const char16_t quad[4] = {kAlphabet[v >> 18], kAlphabet[(v >> 12) & 63], kAlphabet[(v >> 6) & 63],
                                kAlphabet[v & 63]};
      text->append(quad, 4);
      // After 19 groups (76 characters, taken from 57 bytes) the line is ended with CR LF.
      if (++groups % 19 == 0) text->append(u"\r\n");
    }
    // One byte left: its 8 bits give two characters (6 bits, then 2 bits padded with zeros),
    // followed by two '='.
    if (len - i == 1) {
      uint32_t v = uint32_t{bytes[i]} << 16;
      const char16_t quad[4] = {kAlphabet[v >> 18], kAlphabet[(v >> 12) & 63], u'=', u'='};
      text->append(quad, 4);
    } else if (len - i == 2) {
      uint32_t v = uint32_t{bytes[i]} << 16 | uint32_t{bytes[i + 1]} << 8;
      const char16_t quad[4] = {kAlphabet[v >> 18], kAlphabet[(v >> 12) & 63], kAlphabet[(v >> 6) & 63], u'='};
      text->append(quad, 4);
    }
    // Closes the last, partial line. When len is a multiple of 57 the loop has already ended that
    // line, and an empty encoding gets no line at all.
    if (len % 57 != 0) text->append(u"\r\n");
  } catch (const std::exception&) {
    return E_OUTOFMEMORY;
  }
  return S_OK;
}

HRESULT ValueFromBase64(std::u16string_view text, Variant* out) {
  VariantClear(out);
  size_t end = text.find(u'\0');
  if (end != std::u16string_view::npos) text = text.substr(0, end);
  std::vector<uint8_t> block;
  try {
    // The block holds 3 bytes per 4 characters. That is at least what the symbols can yield,
    // because white space and padding only add characters. The block is filled with zeros, so any
    // unused tail reads as zeros.
    block.assign(3 * text.size() / 4, 0);
  } catch (const std::exception&) {
    return E_OUTOFMEMORY;
  }
  size_t at = 0;
  uint32_t bits = 0;
  int pending = 0;
  for (char16_t c : text) {
    int s = SymbolOf(c);
    if (s == -1) continue;
    if (s == -3) return E_INVALIDARG;
    if (s == -2) {
      // Two symbols, then '=': of the 12 bits, the top 8 form one byte and the low 4 are padding.
      if (pending == 2) {
        block[at++] = static_cast<uint8_t>(bits >> 4);
        pending = 0;
      } else if (pending == 3) {
        block[at++] = static_cast<uint8_t>(bits >> 10);
        block[at++] = static_cast<uint8_t>(bits >> 2);
        pending = 0;
      }
      break;  // everything after the first "=" is ignored
    }
    // bits keeps only the last four symbols (24 bits). After the fourth symbol the three bytes are
    // taken out, high to low.
    bits = (bits << 6 | static_cast<uint32_t>(s)) & 0xFFFFFF;
    if (++pending == 4) {
      block[at++] = static_cast<uint8_t>(bits >> 16);
      block[at++] = static_cast<uint8_t>(bits >> 8);
      block[at++] = static_cast<uint8_t>(bits);
      pending = 0;
    }
  }
  // Symbols left over with no '=' to close them, or a single symbol before '=', mean the text
  // stopped inside a group.
  if (pending != 0) return E_INVALIDARG;
  // The value is read from the whole block, as from a stream over it; bytes after it are ignored.
  return VariantStreamDecode(block.data(), block.size(), out, nullptr);
}

// ---- OrinMbvVariant --------------------------------------------------------------------------

HRESULT OrinMbvVariant::QueryInterface(REFIID iid, void** out) {
  return QueryInterfaceTable(this, iid, out, Entry<IOrinMbvVariant>(), Entry<IDispatch, IOrinMbvVariant>(),
                             Entry<IMarshal>());
}

const DispatchTable<IOrinMbvVariant>& OrinMbvVariant::Table() {
  using M = IOrinMbvVariant;
  static const DispatchTable<IOrinMbvVariant> t{
      DispGet<&M::get_Value>(u"Value", mbvid::Value),
      DispPut<&M::put_Value>(u"Value", mbvid::Value),
      DispGet<&M::get_Base64String>(u"Base64String", mbvid::Base64String),
      DispPut<&M::put_Base64String>(u"Base64String", mbvid::Base64String)};
  return t;
}

HRESULT OrinMbvVariant::get_Value(Variant* value) {
  if (!value) return E_POINTER;
  // The out variant is initialised first, because VariantCopy clears its destination and must not
  // read whatever the caller left there.
  VariantInit(value);
  return VariantCopy(value, &held_);
}

HRESULT OrinMbvVariant::put_Value(Variant value) {
  // A reference would point at the caller's storage after the call: hold what it refers to.
  HRESULT hr = VariantCopyInd(&held_, &value);
  // A failed copy still lets the call succeed: the failure code is kept as a VT_ERROR value, which
  // later reads and marshalling carry on.
  if (FAILED(hr)) {
    held_.clear();
    held_.vt = VT_ERROR;
    held_.scode = hr;
  }
  return S_OK;
}

HRESULT OrinMbvVariant::get_Base64String(BSTR* text) {
  if (!text) return E_POINTER;
  *text = nullptr;
  std::u16string s;
  HRESULT hr = AppendBase64OfValue(held_, &s);
  if (FAILED(hr)) return hr;
  *text = SysAllocStringLen(s.data(), static_cast<uint32_t>(s.size()));
  return *text ? S_OK : E_OUTOFMEMORY;
}

HRESULT OrinMbvVariant::put_Base64String(BSTR text) {
  if (!text) return E_INVALIDARG;
  // The old value is dropped before decoding, whether or not the decoding succeeds.
  held_.clear();
  return ValueFromBase64(BstrView(text), &held_);
}

HRESULT OrinMbvVariant::GetUnmarshalClass(REFIID, void*, uint32_t, void*, uint32_t, CLSID* clsid) {
  if (!clsid) return S_FALSE;
  *clsid = CLSID_OrinMbvVariant;
  return S_OK;
}

HRESULT OrinMbvVariant::GetMarshalSizeMax(REFIID, void*, uint32_t, void*, uint32_t, uint32_t* size) {
  if (!size) return E_POINTER;
  // The marshalling size is the size of the value's stream encoding alone, because
  // MarshalInterface writes only the value.
  return VariantStreamSize(&held_, size);
}

HRESULT OrinMbvVariant::MarshalInterface(IStream* stream, REFIID, void*, uint32_t, void*, uint32_t) {
  if (!stream) return E_INVALIDARG;
  return VariantStreamWrite(&held_, stream);
}

HRESULT OrinMbvVariant::UnmarshalInterface(IStream* stream, REFIID iid, void** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (!stream) return E_INVALIDARG;
  held_.clear();
  // Unmarshalling fills this object, the instance made from the class that GetUnmarshalClass
  // named, and then hands out the requested interface on it.
  HRESULT hr = VariantStreamRead(stream, &held_);
  if (FAILED(hr)) return hr;
  return QueryInterface(iid, out);
}

// Only the bytes in the stream are marshalled, so there is nothing to release or disconnect.
HRESULT OrinMbvVariant::ReleaseMarshalData(IStream*) { return S_OK; }
HRESULT OrinMbvVariant::DisconnectObject(uint32_t) { return S_OK; }

}  // namespace orin::dict
