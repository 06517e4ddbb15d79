#pragma once
// Image files of the shapes that stall careless decoders, and JPEG files written by libjpeg
// itself in its other codings (progressive, arithmetic). Shared by the tests and by the tool that
// writes the fuzz seeds (bench/imaging/make_hostile_seeds.cpp).
#include <csetjmp>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>
#include <jpeglib.h>

namespace orin::imaging::hostile {

struct JumpError {
  jpeg_error_mgr pub;
  std::jmp_buf jump;
};

inline void JumpOnError(j_common_ptr c) { std::longjmp(reinterpret_cast<JumpError*>(c->err)->jump, 1); }
inline void NoMessages(j_common_ptr, int) {}

// A w x h colour picture with texture in it (so that every block carries data), as JPEG bytes.
// Empty when this libjpeg cannot write the coding asked for (arithmetic coding is optional).
inline std::string EncodeJpeg(int w, int h, bool progressive, bool arithmetic, int quality = 85) {
  jpeg_compress_struct c{};
  JumpError err{};
  c.err = jpeg_std_error(&err.pub);
  err.pub.error_exit = JumpOnError;
  unsigned char* mem = nullptr;
  unsigned long size = 0;
  std::vector<uint8_t> row(static_cast<size_t>(w) * 3);
  if (setjmp(err.jump)) {
    jpeg_destroy_compress(&c);
    std::free(mem);
    return {};
  }
  jpeg_create_compress(&c);
  jpeg_mem_dest(&c, &mem, &size);
  c.image_width = static_cast<JDIMENSION>(w);
  c.image_height = static_cast<JDIMENSION>(h);
  c.input_components = 3;
  c.in_color_space = JCS_RGB;
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, quality, TRUE);
  if (progressive) jpeg_simple_progression(&c);
  if (arithmetic) c.arith_code = TRUE;
  jpeg_start_compress(&c, TRUE);
  while (c.next_scanline < c.image_height) {
    const int y = static_cast<int>(c.next_scanline);
    for (int x = 0; x < w; ++x) {
      row[3 * x] = static_cast<uint8_t>((x * 7 + y * 3) ^ (x * y >> 3));
      row[3 * x + 1] = static_cast<uint8_t>(x * 255 / (w > 1 ? w - 1 : 1));
      row[3 * x + 2] = static_cast<uint8_t>(((x / 5 + y / 7) & 1) ? 200 : 40);
    }
    JSAMPROW r = row.data();
    jpeg_write_scanlines(&c, &r, 1);
  }
  jpeg_finish_compress(&c);
  std::string out(reinterpret_cast<char*>(mem), size);
  jpeg_destroy_compress(&c);
  std::free(mem);
  return out;
}

// The JPEG with n more copies of its last scan header, each without data, before the end: n
// empty scans, each of which makes a decoder pass over the whole image.
inline std::string WithEmptyScans(const std::string& jpeg, int n) {
  size_t sos = jpeg.rfind("\xFF\xDA");
  size_t eoi = jpeg.rfind("\xFF\xD9");
  if (sos == std::string::npos || eoi == std::string::npos || eoi < sos) return jpeg;
  const size_t len = (static_cast<uint8_t>(jpeg[sos + 2]) << 8) | static_cast<uint8_t>(jpeg[sos + 3]);
  const std::string header = jpeg.substr(sos, 2 + len);
  std::string out = jpeg.substr(0, eoi);
  out.reserve(out.size() + header.size() * n + 2);
  for (int i = 0; i < n; ++i) out += header;
  out += "\xFF\xD9";
  return out;
}

// The JPEG with its frame header claiming w x h.
inline std::string ClaimingSize(std::string jpeg, int w, int h) {
  for (size_t i = 0; i + 9 < jpeg.size(); ++i) {
    if (static_cast<uint8_t>(jpeg[i]) != 0xFF) continue;
    const uint8_t m = static_cast<uint8_t>(jpeg[i + 1]);
    if (m == 0xC0 || m == 0xC1 || m == 0xC2 || m == 0xC9 || m == 0xCA) {
      jpeg[i + 5] = static_cast<char>(h >> 8);
      jpeg[i + 6] = static_cast<char>(h);
      jpeg[i + 7] = static_cast<char>(w >> 8);
      jpeg[i + 8] = static_cast<char>(w);
      break;
    }
  }
  return jpeg;
}

// An 8-bit run-length bitmap file claiming w x h whose data is `bytes` bytes of full runs of
// palette colour 1, then the end-of-bitmap mark.
inline std::string Rle8Claiming(int w, int h, size_t bytes) {
  std::string f(54 + 1024, '\0');
  auto put32 = [&](size_t at, uint32_t v) {
    for (int k = 0; k < 4; ++k) f[at + k] = static_cast<char>(v >> (8 * k));
  };
  f[0] = 'B';
  f[1] = 'M';
  put32(10, 54 + 1024);
  put32(14, 40);
  put32(18, static_cast<uint32_t>(w));
  put32(22, static_cast<uint32_t>(h));
  f[26] = 1;   // planes
  f[28] = 8;   // bits per pixel
  put32(30, 1);  // BI_RLE8
  put32(46, 256);
  f[54 + 4] = static_cast<char>(0x30);  // colour 1: blue 0x30, green 0x60, red 0x90
  f[54 + 5] = static_cast<char>(0x60);
  f[54 + 6] = static_cast<char>(0x90);
  for (size_t i = 0; i + 2 <= bytes; i += 2) f += std::string("\xFF\x01", 2);
  f += std::string("\x00\x01", 2);
  put32(2, static_cast<uint32_t>(f.size()));
  return f;
}

}  // namespace orin::imaging::hostile
