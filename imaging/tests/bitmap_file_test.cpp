// The bitmap-file reader on files other programs write, and on files that lie.
#include <random>

#include "bitmap_file.h"
#include "imaging_test_support.h"

namespace orin::imaging::test {
namespace {

void Put16(std::string& s, size_t at, uint32_t v) {
  s[at] = char(v & 0xFF);
  s[at + 1] = char((v >> 8) & 0xFF);
}
void Put32(std::string& s, size_t at, uint32_t v) {
  Put16(s, at, v);
  Put16(s, at + 2, v >> 16);
}

// A file with an info header of headerSize bytes, then `table`, then `pixels`.
std::string MakeBitmap(int32_t w, int32_t h, int bpp, uint32_t compression, const std::string& table,
                       const std::string& pixels, uint32_t colorsUsed = 0, uint32_t headerSize = 40) {
  std::string s(14 + headerSize, '\0');
  s[0] = 'B';
  s[1] = 'M';
  Put32(s, 10, uint32_t(14 + headerSize + table.size()));
  Put32(s, 14, headerSize);
  Put32(s, 18, uint32_t(w));
  Put32(s, 22, uint32_t(h));
  Put16(s, 26, 1);
  Put16(s, 28, uint32_t(bpp));
  Put32(s, 30, compression);
  Put32(s, 34, uint32_t(pixels.size()));
  Put32(s, 46, colorsUsed);
  s += table;
  s += pixels;
  Put32(s, 2, uint32_t(s.size()));
  return s;
}

// The storage rows of a decoded file, as colours 0x00BBGGRR, bottom row first.
std::vector<uint32_t> Decode(const std::string& file, HRESULT expected = S_OK) {
  Bitmap24 bmp;
  HRESULT hr = DecodeBitmapFile(reinterpret_cast<const uint8_t*>(file.data()), file.size(), &bmp);
  EXPECT_EQ(hr, expected);
  std::vector<uint32_t> out;
  if (FAILED(hr)) return out;
  for (int32_t r = 0; r < bmp.height(); ++r)
    for (int32_t x = 0; x < bmp.width(); ++x) out.push_back(ColorAt(bmp.row(r) + 3 * x));
  return out;
}

using Colors = std::vector<uint32_t>;

TEST(BitmapFile, PalettedDepths) {
  // Palette: 0 red, 1 green, 2 blue (blue, green, red, reserved).
  const std::string table("\0\0\xff\0\0\xff\0\0\xff\0\0\0", 12);
  EXPECT_EQ(Decode(MakeBitmap(3, 1, 8, 0, table, std::string("\x00\x01\x02\x00", 4), 3)),
            (Colors{0x0000FF, 0x00FF00, 0xFF0000}));
  EXPECT_EQ(Decode(MakeBitmap(3, 1, 4, 0, table, std::string("\x01\x20\0\0", 4), 3)),
            (Colors{0x0000FF, 0x00FF00, 0xFF0000}));
  EXPECT_EQ(Decode(MakeBitmap(3, 1, 1, 0, table.substr(0, 8), std::string("\xa0\0\0\0", 4), 2)),
            (Colors{0x00FF00, 0x0000FF, 0x00FF00}));
  // Colour count 0 at 8 bits means a full table of 256; indices past the table are black.
  std::string full(256 * 4, '\0');
  full.replace(4 * 7, 3, std::string("\x10\x20\x30", 3));
  EXPECT_EQ(Decode(MakeBitmap(1, 1, 8, 0, full, std::string("\x07\0\0\0", 4))), (Colors{0x102030}));
  EXPECT_EQ(Decode(MakeBitmap(1, 1, 8, 0, table, std::string("\x09\0\0\0", 4), 3)), (Colors{0}));
}

TEST(BitmapFile, DirectColourDepthsAndMasks) {
  // 16 bits, 5-5-5: pure red and pure blue.
  EXPECT_EQ(Decode(MakeBitmap(2, 1, 16, 0, "", std::string("\x00\x7c\x1f\x00", 4))), (Colors{0x0000FF, 0xFF0000}));
  // 16 bits with 5-6-5 masks: pure green.
  const std::string masks565("\x00\xf8\0\0\xe0\x07\0\0\x1f\0\0\0", 12);
  EXPECT_EQ(Decode(MakeBitmap(1, 1, 16, 3, masks565, std::string("\xe0\x07\0\0", 4))), (Colors{0x00FF00}));
  // 32 bits plain: blue, green, red, unused.
  EXPECT_EQ(Decode(MakeBitmap(1, 1, 32, 0, "", std::string("\x01\x02\x03\x04", 4))), (Colors{0x010203}));
  // 32 bits with masks in a version-5 header (red in the high byte).
  std::string v5 = MakeBitmap(1, 1, 32, 3, "", std::string("\x00\x11\x22\x33", 4), 0, 124);
  Put32(v5, 54, 0xFF000000u);
  Put32(v5, 58, 0x00FF0000u);
  Put32(v5, 62, 0x0000FF00u);
  EXPECT_EQ(Decode(v5), (Colors{0x112233}));
}

TEST(BitmapFile, TopDownRowsAndCoreHeaders) {
  std::string rows = std::string("\x01\x01\x01\0", 4) + std::string("\x02\x02\x02\0", 4);
  EXPECT_EQ(Decode(MakeBitmap(1, 2, 24, 0, "", rows)), (Colors{0x010101, 0x020202}));
  EXPECT_EQ(Decode(MakeBitmap(1, -2, 24, 0, "", rows)), (Colors{0x020202, 0x010101}));
  // A 12-byte core header with a 3-byte colour table.
  std::string core(26, '\0');
  core[0] = 'B';
  core[1] = 'M';
  Put32(core, 14, 12);
  Put16(core, 18, 2);
  Put16(core, 20, 1);
  Put16(core, 22, 1);
  Put16(core, 24, 1);
  core += std::string("\x00\x00\x00\xff\xff\xff", 6);
  Put32(core, 10, uint32_t(core.size()));
  core += std::string("\x40\0\0\0", 4);
  EXPECT_EQ(Decode(core), (Colors{0x000000, 0xFFFFFF}));
}

TEST(BitmapFile, RunLengthEncoded) {
  const std::string table("\0\0\xff\0\0\xff\0\0", 8);  // 0 red, 1 green
  // Row 0: 2 x index 1, then absolute run (0, 1, 1) padded; end of line; row 1: 3 x index 0.
  std::string rle("\x02\x01\x00\x03\x00\x01\x01\x00\x00\x00\x03\x00\x00\x01", 14);
  EXPECT_EQ(Decode(MakeBitmap(5, 2, 8, 1, table, rle, 2)),
            (Colors{0x00FF00, 0x00FF00, 0x0000FF, 0x00FF00, 0x00FF00, 0x0000FF, 0x0000FF, 0x0000FF, 0, 0}));
}

TEST(BitmapFile, FieldsThatDisagreeWithTheFile) {
  std::string good = MakeBitmap(2, 2, 24, 0, "", std::string(16, '\x11'));
  // Cut short: the rows the file lacks (the top ones) stay black.
  EXPECT_EQ(Decode(good.substr(0, good.size() - 8)), (Colors{0x111111, 0x111111, 0, 0}));
  // A data offset past the end: the pixels are taken after the headers instead.
  std::string lying = good;
  Put32(lying, 10, 100000);
  EXPECT_EQ(Decode(lying), (Colors(4, 0x111111)));
  // Header size larger than the file, impossible depths, sizes a picture cannot take.
  std::string bigHeader = good;
  Put32(bigHeader, 14, 5000);
  Decode(bigHeader, E_FAIL);
  Decode(MakeBitmap(1, 1, 7, 0, "", std::string(4, '\0')), E_FAIL);
  Decode(MakeBitmap(40000, 1, 24, 0, "", ""), E_INVALIDARG);
  Decode(MakeBitmap(0, 1, 24, 0, "", ""), E_FAIL);
  Decode(MakeBitmap(2, 2, 24, 9, "", std::string(16, '\0')), E_FAIL);
  Decode(good.substr(0, 20), E_FAIL);
  // A huge claimed size in a tiny file decodes without reading past it (all black).
  EXPECT_EQ(Decode(MakeBitmap(30000, 1, 24, 0, "", "abc")).size(), 30000u);
  // ... unless it claims a huge picture and holds almost none of it.
  Decode(MakeBitmap(30000, 30000, 24, 0, "", "abc"), E_FAIL);
  Decode(MakeBitmap(30000, 30000, 8, 1, std::string(8, '\0'), std::string("\x00\x01", 2), 2), E_FAIL);
  // A colour table claimed much larger than the file.
  Decode(MakeBitmap(1, 1, 8, 0, "", "", 200));
}

TEST(BitmapFile, RandomDamageNeverReadsOutside) {
  // Under AddressSanitizer this catches any read past the data.
  std::string base = MakeBitmap(7, 5, 8, 1, std::string(1024, '\x55'), std::string(60, '\x03'), 256);
  std::mt19937 rng(1234);
  for (int i = 0; i < 3000; ++i) {
    std::string f = base.substr(0, rng() % (base.size() + 1));
    if (f.size() >= 2) f[0] = 'B', f[1] = 'M';
    for (int k = 0; k < 4 && !f.empty(); ++k) f[rng() % f.size()] = char(rng());
    Bitmap24 bmp;
    HRESULT hr = DecodeBitmapFile(reinterpret_cast<const uint8_t*>(f.data()), f.size(), &bmp);
    EXPECT_TRUE(hr == S_OK || hr == E_FAIL || hr == E_INVALIDARG || hr == E_OUTOFMEMORY);
  }
}

}  // namespace
}  // namespace orin::imaging::test
