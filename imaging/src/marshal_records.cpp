/*
 * Writes and reads the fixed little-endian buffer and picture records on an IStream, splitting
 * every transfer into pieces of at most 1 GiB so each count fits the stream's 32-bit Read and
 * Write counts. The record writers emit the header with WriteExact and then the payload only when
 * there is one. The readers pull just the header, so the caller can size its storage before
 * reading the payload with ReadExact. ReadBufferRecordLength uses StreamRemaining to refuse a
 * length larger than the bytes left, when the stream can tell its size.
 */
#include "marshal_records.h"

#include <algorithm>

namespace orin::imaging {
namespace {

// Stores the low n bytes of v, least significant first; v = 0x1234 with n = 2 writes 0x34 then
// 0x12.
void PutLE(uint8_t* p, uint32_t v, int n) {
  for (int i = 0; i < n; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
uint32_t GetLE(const uint8_t* p, int n) {
  uint32_t v = 0;
  for (int i = 0; i < n; ++i) v |= static_cast<uint32_t>(p[i]) << (8 * i);
  return v;
}
// 1 GiB per call keeps each piece's count within uint32_t, even when count is a 64-bit size_t.
constexpr size_t kChunk = size_t{1} << 30;

}  // namespace

HRESULT WriteExact(IStream* s, const void* data, size_t count) {
  auto* p = static_cast<const uint8_t*>(data);
  while (count > 0) {
    uint32_t n = static_cast<uint32_t>(std::min(count, kChunk));
    uint32_t written = 0;
    HRESULT hr = s->Write(p, n, &written);
    if (FAILED(hr)) return hr;
    // A write that reports success but takes fewer bytes still fails, so callers never see half a
    // record as success.
    if (written != n) return STG_E_MEDIUMFULL;
    p += n;
    count -= n;
  }
  return S_OK;
}

HRESULT ReadExact(IStream* s, void* into, size_t count) {
  auto* p = static_cast<uint8_t*>(into);
  while (count > 0) {
    uint32_t n = static_cast<uint32_t>(std::min(count, kChunk));
    uint32_t got = 0;
    HRESULT hr = s->Read(p, n, &got);
    if (FAILED(hr)) return hr;
    // Fewer bytes than asked means the stream ended early; no partial result is reported.
    if (got != n) return STG_E_READFAULT;
    p += n;
    count -= n;
  }
  return S_OK;
}

HRESULT StreamRemaining(IStream* s, uint64_t* remaining, bool* known) {
  *known = false;
  *remaining = 0;
  uint64_t pos = 0;
  STATSTG st{};
  // When either Seek or Stat fails, S_OK is still returned with *known false, so callers skip the
  // size check instead of failing.
  if (FAILED(s->Seek(0, STREAM_SEEK_CUR, &pos)) || FAILED(s->Stat(&st, STATFLAG_NONAME))) return S_OK;
  *known = true;
  *remaining = st.cbSize > pos ? st.cbSize - pos : 0;
  return S_OK;
}

HRESULT WriteBufferRecord(IStream* s, const uint8_t* data, int32_t length) {
  uint8_t head[4];
  PutLE(head, static_cast<uint32_t>(length), 4);
  HRESULT hr = WriteExact(s, head, sizeof head);
  // A length of 0, or a negative one, writes only the four-byte head.
  if (FAILED(hr) || length <= 0) return hr;
  return WriteExact(s, data, static_cast<size_t>(length));
}

HRESULT ReadBufferRecordLength(IStream* s, int32_t* length) {
  uint8_t head[4];
  HRESULT hr = ReadExact(s, head, sizeof head);
  if (FAILED(hr)) return hr;
  *length = static_cast<int32_t>(GetLE(head, 4));
  if (*length < 0) return E_INVALIDARG;
  uint64_t left = 0;
  bool known = false;
  StreamRemaining(s, &left, &known);
  // When the remaining size is unknown, the check is skipped and a short stream is caught later by
  // ReadExact.
  if (known && left < static_cast<uint64_t>(*length)) return STG_E_READFAULT;
  return S_OK;
}

HRESULT WritePictureRecord(IStream* s, const PictureRecordHeader& h, const uint8_t* storage, size_t bytes) {
  uint8_t head[8];
  PutLE(head, static_cast<uint16_t>(h.width), 2);
  PutLE(head + 2, static_cast<uint16_t>(h.height), 2);
  PutLE(head + 4, h.background, 4);
  HRESULT hr = WriteExact(s, head, sizeof head);
  // With no storage bytes, only the eight-byte header is written.
  if (FAILED(hr) || bytes == 0) return hr;
  return WriteExact(s, storage, bytes);
}

HRESULT ReadPictureRecordHeader(IStream* s, PictureRecordHeader* h) {
  uint8_t head[8];
  HRESULT hr = ReadExact(s, head, sizeof head);
  if (FAILED(hr)) return hr;
  // The cast to int16_t restores the sign, so 0xFFFF reads back as -1.
  h->width = static_cast<int16_t>(GetLE(head, 2));
  h->height = static_cast<int16_t>(GetLE(head + 2, 2));
  h->background = GetLE(head + 4, 4);
  return S_OK;
}

}  // namespace orin::imaging
