// Hostile JPEG and bitmap files (many empty scans, huge claimed sizes in small files), and the
// decoder's shortcut for data cut short compared with libjpeg's full decode.
#include <csetjmp>
#include <cstddef>
#include <cstdio>
#include <jpeglib.h>

#include <chrono>
#include <string>
#include <vector>

#include "bitmap24.h"
#include "bitmap_file.h"
#include "hostile_images.h"
#include "imaging_test_support.h"
#include "jpeg_limits.h"

namespace orin::imaging::test {
namespace {

using namespace std::chrono;

HRESULT DecodeJpeg(const std::string& bytes, ComPtr<IOrinPicture>* out) {
  auto j = NewJpeg();
  return j->Decompress(BufferWith(bytes).get(), out->put());
}

// libjpeg's own decode of the whole data (no shortcut), as picture storage rows: bottom-up,
// blue-green-red. Empty when libjpeg refuses the data.
std::vector<std::string> FullDecode(const std::string& bytes, int* w, int* h) {
  jpeg_decompress_struct d{};
  hostile::JumpError err{};
  d.err = jpeg_std_error(&err.pub);
  err.pub.error_exit = hostile::JumpOnError;
  err.pub.emit_message = hostile::NoMessages;
  std::vector<std::string> rows;
  if (setjmp(err.jump)) {
    jpeg_destroy_decompress(&d);
    return {};
  }
  jpeg_create_decompress(&d);
  jpeg_mem_src(&d, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  jpeg_read_header(&d, TRUE);
  d.out_color_space = JCS_EXT_BGR;
  jpeg_start_decompress(&d);
  *w = static_cast<int>(d.output_width);
  *h = static_cast<int>(d.output_height);
  rows.assign(*h, std::string());
  std::string row(static_cast<size_t>(*w) * 3, '\0');
  while (d.output_scanline < d.output_height) {
    const int y = static_cast<int>(d.output_scanline);
    JSAMPROW r = reinterpret_cast<JSAMPROW>(row.data());
    jpeg_read_scanlines(&d, &r, 1);
    rows[*h - 1 - y] = row;
  }
  jpeg_finish_decompress(&d);
  jpeg_destroy_decompress(&d);
  return rows;
}

struct Coding {
  const char* name;
  bool progressive, arithmetic;
};
const Coding kCodings[] = {{"baseline Huffman", false, false},
                           {"progressive Huffman", true, false},
                           {"baseline arithmetic", false, true},
                           {"progressive arithmetic", true, true}};

TEST(JpegCutShort, ShortcutGivesTheFullDecodesPicture) {
  // The decoder stops decoding once the data has run out and the rows have settled, and copies
  // the settled row into the rest: the picture must be the one a full decode gives, for cuts
  // early and late, in every coding.
  const double cuts[] = {0.15, 0.3, 0.5, 0.7, 0.9, 0.99};
  int compared = 0;
  for (const Coding& c : kCodings) {
    const std::string whole = hostile::EncodeJpeg(160, 480, c.progressive, c.arithmetic);
    if (whole.empty()) {
      ADD_FAILURE() << "libjpeg cannot write " << c.name;
      continue;
    }
    for (double cut : cuts) {
      const std::string part = whole.substr(0, static_cast<size_t>(whole.size() * cut));
      int w = 0, h = 0;
      std::vector<std::string> want = FullDecode(part, &w, &h);
      ComPtr<IOrinPicture> pic;
      HRESULT hr = DecodeJpeg(part, &pic);
      if (want.empty()) {
        EXPECT_TRUE(FAILED(hr)) << c.name << " cut " << cut;
        continue;
      }
      ASSERT_EQ(hr, S_OK) << c.name << " cut " << cut;
      const std::string got = BytesOf(pic.get());
      const size_t stride = (static_cast<size_t>(w) * 3 + 3) & ~size_t{3};
      ASSERT_EQ(got.size(), stride * h) << c.name;
      int differing = 0;
      for (int r = 0; r < h; ++r)
        if (got.compare(r * stride, static_cast<size_t>(w) * 3, want[r]) != 0) ++differing;
      EXPECT_EQ(differing, 0) << c.name << " cut at " << cut << " of " << whole.size() << " bytes";
      ++compared;
    }
  }
  EXPECT_GE(compared, 20);
}

TEST(JpegHostile, ManyEmptyScansStopAtTheScanLimit) {
  const std::string progressive = hostile::EncodeJpeg(256, 256, true, false);
  ASSERT_FALSE(progressive.empty());
  ComPtr<IOrinPicture> pic;
  EXPECT_EQ(DecodeJpeg(progressive, &pic), S_OK);
  // A few hundred empty scans stay within the limit; past it the decode fails, and quickly.
  EXPECT_EQ(DecodeJpeg(hostile::WithEmptyScans(progressive, kMaxJpegScans - 20), &pic), S_OK);
  const std::string hostile = hostile::WithEmptyScans(progressive, 20000);
  auto start = steady_clock::now();
  EXPECT_EQ(DecodeJpeg(hostile, &pic), E_FAIL);
  EXPECT_LT(duration<double>(steady_clock::now() - start).count(), 10.0);  // loose: sanitizers
  // The codec is usable afterwards.
  EXPECT_EQ(DecodeJpeg(progressive, &pic), S_OK);
  // Larger frames get fewer scans, so that scans x pixels stays bounded.
  EXPECT_EQ(JpegScanLimit(256, 256), kMaxJpegScans);
  EXPECT_EQ(JpegScanLimit(2896, 2896), 128);
  EXPECT_EQ(JpegScanLimit(32767, 32767), kMinJpegScanLimit);
  const std::string claimed = hostile::ClaimingSize(hostile::EncodeJpeg(64, 64, true, false), 2896, 2896);
  EXPECT_EQ(DecodeJpeg(hostile::WithEmptyScans(claimed, 100), &pic), S_OK);
  EXPECT_EQ(DecodeJpeg(hostile::WithEmptyScans(claimed, 200), &pic), E_FAIL);
}

TEST(JpegHostile, HugeClaimsInSmallFilesAreRefused) {
  // 16 KB of JPEG claiming 32767 x 32767, baseline and progressive, and a 17 KB run-length
  // bitmap claiming the same: refused before any pixel is allocated.
  for (bool progressive : {false, true}) {
    std::string jpeg = hostile::EncodeJpeg(200, 200, progressive, false, 95);
    ASSERT_FALSE(jpeg.empty());
    ASSERT_LT(jpeg.size(), 40000u);
    ComPtr<IOrinPicture> pic;
    EXPECT_EQ(DecodeJpeg(hostile::ClaimingSize(jpeg, 32767, 32767), &pic), E_FAIL) << progressive;
    // Within the limit the same data still loads at its claimed size.
    EXPECT_EQ(DecodeJpeg(hostile::ClaimingSize(jpeg, 2000, 1500), &pic), S_OK) << progressive;
  }
  EXPECT_FALSE(JpegClaimPlausible(32767, 32767, 16 * 1024));
  EXPECT_TRUE(JpegClaimPlausible(32767, 32767, 2 * 1024 * 1024));  // 512 pixels per byte
  EXPECT_TRUE(JpegClaimPlausible(2896, 2896, 100));                // small claims pass

  Bitmap24 bmp;
  const std::string rle = hostile::Rle8Claiming(32767, 32767, 17 * 1024);
  EXPECT_EQ(DecodeBitmapFile(reinterpret_cast<const uint8_t*>(rle.data()), rle.size(), &bmp), E_FAIL);
  // A run-length file within reason decodes: the runs in colour 1, the rest black.
  const std::string small = hostile::Rle8Claiming(1000, 1000, 4000);
  ASSERT_EQ(DecodeBitmapFile(reinterpret_cast<const uint8_t*>(small.data()), small.size(), &bmp), S_OK);
  EXPECT_EQ(bmp.width(), 1000);
  const uint8_t* bottom = bmp.row(0);
  EXPECT_EQ(bottom[0], 0x30);
  EXPECT_EQ(bottom[2], 0x90);
  const uint8_t* top = bmp.row(999);
  EXPECT_EQ(top[0] | top[1] | top[2], 0);
}

}  // namespace
}  // namespace orin::imaging::test
