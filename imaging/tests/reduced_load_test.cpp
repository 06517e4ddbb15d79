// OrinPicture's reduced load: the scale chosen for each size, the photo's own size reported, the
// roads shared with Load (bitmaps, missing and damaged files), a codec that goes back to whole
// decoding after a reduced one, and a small picture made from a reduced load that stays close
// to the one made from the whole photo, and progressive photos decoded at an eighth from their DC
// scans alone.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <jpeglib.h>

#include "imaging_test_support.h"
#include "jpeg_codec.h"

namespace orin::imaging::test {
namespace {

// How a test photo is coded: sequential or progressive (libjpeg's own script), and the
// luminance sampling factors (2 x 2 is 4:2:0, 2 x 1 is 4:2:2, 1 x 1 is 4:4:4).
struct Coding {
  bool progressive = false;
  int hSamp = 2, vSamp = 2;
};

// A photo-like JPEG file of w x h written with libjpeg directly (quality 90): smooth shading
// with some fine detail, so that scaling has something to average.
std::string WriteJpeg(const TempDir& dir, const std::string& name, int w, int h, Coding coding = {}) {
  jpeg_compress_struct c;
  jpeg_error_mgr err;
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  unsigned char* mem = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&c, &mem, &size);
  c.image_width = static_cast<JDIMENSION>(w);
  c.image_height = static_cast<JDIMENSION>(h);
  c.input_components = 3;
  c.in_color_space = JCS_RGB;
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, 90, TRUE);
  c.comp_info[0].h_samp_factor = coding.hSamp;
  c.comp_info[0].v_samp_factor = coding.vSamp;
  if (coding.progressive) jpeg_simple_progression(&c);
  jpeg_start_compress(&c, TRUE);
  std::vector<uint8_t> row(static_cast<size_t>(w) * 3);
  while (c.next_scanline < c.image_height) {
    const int y = static_cast<int>(c.next_scanline);
    for (int x = 0; x < w; ++x) {
      const double fx = double(x) / w, fy = double(y) / h;
      const double ripple = 24 * std::sin(x * 0.05) * std::cos(y * 0.07) + 12 * std::sin((x + 2 * y) * 0.4);
      row[3 * x] = static_cast<uint8_t>(std::clamp(40 + 160 * fx + ripple, 0.0, 255.0));
      row[3 * x + 1] = static_cast<uint8_t>(std::clamp(200 - 120 * fy + ripple, 0.0, 255.0));
      row[3 * x + 2] = static_cast<uint8_t>(std::clamp(90 + 80 * fx * fy - ripple, 0.0, 255.0));
    }
    JSAMPROW r = row.data();
    jpeg_write_scanlines(&c, &r, 1);
  }
  jpeg_finish_compress(&c);
  std::string bytes(reinterpret_cast<const char*>(mem), size);
  std::free(mem);
  jpeg_destroy_compress(&c);
  const std::string path = dir.file(name);
  WriteBytes(path, bytes);
  return path;
}

ComPtr<IOrinPictureReducedLoad> ReducedOf(IOrinPicture* p) {
  ComPtr<IOrinPictureReducedLoad> r;
  EXPECT_EQ(p->QueryInterface(IID_IOrinPictureReducedLoad, r.putVoid()), S_OK);
  return r;
}

std::pair<int, int> SizeOf(IOrinPicture* p) {
  int16_t w = -1, h = -1;
  EXPECT_EQ(p->get_WidthPixels(&w), S_OK);
  EXPECT_EQ(p->get_HeightPixels(&h), S_OK);
  return {w, h};
}

double Psnr(IOrinPicture* a, IOrinPicture* b) {
  const std::string x = BytesOf(a), y = BytesOf(b);
  EXPECT_EQ(x.size(), y.size());
  double se = 0;
  for (size_t i = 0; i < x.size() && i < y.size(); ++i) {
    const double d = double(uint8_t(x[i])) - double(uint8_t(y[i]));
    se += d * d;
  }
  const double mse = se / std::max<size_t>(x.size(), 1);
  return mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
}

TEST(ReducedLoad, PicksTheSmallestScaleThatKeepsTheLongerSide) {
  TempDir dir;
  struct Case {
    int w, h, minLonger, gotW, gotH;
  } cases[] = {
      {1600, 1200, 400, 400, 300},  // exactly four times smaller still reaches 400
      {1601, 1200, 400, 401, 300},  // sides round up
      {1596, 1200, 400, 798, 600},  // a quarter would fall short: half
      {1200, 1600, 400, 300, 400},  // portrait: the longer side is the height
      {3300, 900, 400, 413, 113},   // an eighth (412.5 rounds up)
      {799, 10, 400, 400, 5},
      {300, 200, 400, 300, 200},    // already small: whole
      {640, 480, 1, 80, 60},        // the smallest scale is an eighth
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(std::to_string(k.w) + "x" + std::to_string(k.h) + " >= " + std::to_string(k.minLonger));
    const std::string file = WriteJpeg(dir, "p.jpg", k.w, k.h);
    auto pic = NewPicture();
    int16_t fw = 0, fh = 0;
    ASSERT_EQ(ReducedOf(pic.get())->LoadReduced(Name(file).get(), static_cast<int16_t>(k.minLonger), &fw, &fh), S_OK);
    EXPECT_EQ(fw, k.w);
    EXPECT_EQ(fh, k.h);
    EXPECT_EQ(SizeOf(pic.get()), std::make_pair(k.gotW, k.gotH));
  }
}

TEST(ReducedLoad, SharesLoadsRoadsForOtherFilesAndFailures) {
  TempDir dir;
  // A bitmap file, even under a JPEG name, loads whole.
  auto src = PictureOf(30, 20, [](int x, int y) { return uint32_t(x * 8 | (y * 12) << 8); });
  ASSERT_EQ(src->Store(Name(dir.file("b.bmp")).get()), S_OK);
  std::rename(dir.file("b.bmp").c_str(), dir.file("b.jpg").c_str());
  ASSERT_EQ(src->Store(Name(dir.file("c.bmp")).get()), S_OK);
  for (const char* name : {"b.jpg", "c.bmp"}) {
    SCOPED_TRACE(name);
    auto pic = NewPicture();
    int16_t fw = 0, fh = 0;
    ASSERT_EQ(ReducedOf(pic.get())->LoadReduced(Name(dir.file(name)).get(), 4, &fw, &fh), S_OK);
    EXPECT_EQ(fw, 30);
    EXPECT_EQ(fh, 20);
    EXPECT_EQ(BytesOf(pic.get()), BytesOf(src.get()));
  }

  // Missing and damaged files fail and leave the picture empty and the sizes 0.
  const std::string good = ReadBytes(WriteJpeg(dir, "g.jpg", 800, 600));
  WriteBytes(dir.file("cut.jpg"), good.substr(0, 200));
  WriteBytes(dir.file("junk.jpg"), "not a photo at all");
  for (const char* name : {"missing.jpg", "cut.jpg", "junk.jpg"}) {
    SCOPED_TRACE(name);
    auto pic = NewPicture(7, 7);
    int16_t fw = 5, fh = 5;
    EXPECT_TRUE(FAILED(ReducedOf(pic.get())->LoadReduced(Name(dir.file(name)).get(), 100, &fw, &fh)));
    EXPECT_EQ(fw, 0);
    EXPECT_EQ(fh, 0);
    EXPECT_EQ(SizeOf(pic.get()), std::make_pair(0, 0));
  }
  auto pic = NewPicture();
  EXPECT_EQ(ReducedOf(pic.get())->LoadReduced(Name(dir.file("g.jpg")).get(), 100, nullptr, nullptr), E_POINTER);
}

TEST(ReducedLoad, TheNextHeaderDecodesWholeAgain) {
  TempDir dir;
  const std::string bytes = ReadBytes(WriteJpeg(dir, "p.jpg", 640, 480));
  const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
  JpegCodec codec;
  ASSERT_EQ(codec.init(), S_OK);
  int32_t w = 0, h = 0;
  ASSERT_EQ(codec.readHeader(data, bytes.size(), &w, &h), S_OK);
  ASSERT_EQ(codec.reduceForLongerSide(100, &w, &h), S_OK);
  EXPECT_EQ(w, 160);
  EXPECT_EQ(h, 120);
  Bitmap24 small;
  ASSERT_EQ(Bitmap24::Create(w, h, &small), S_OK);
  ASSERT_EQ(codec.decompressInto(small), S_OK);
  Bitmap24 whole;
  ASSERT_EQ(codec.decompress(data, bytes.size(), &whole), S_OK);
  EXPECT_EQ(whole.width(), 640);
  EXPECT_EQ(whole.height(), 480);
  // A bitmap of the wrong size is refused, never written past.
  ASSERT_EQ(codec.readHeader(data, bytes.size(), &w, &h), S_OK);
  ASSERT_EQ(codec.reduceForLongerSide(100, &w, &h), S_OK);
  Bitmap24 wrong;
  ASSERT_EQ(Bitmap24::Create(640, 480, &wrong), S_OK);
  EXPECT_EQ(codec.decompressInto(wrong), E_INVALIDARG);
}

TEST(ReducedLoad, SmallPictureStaysCloseToTheOneFromTheWholePhoto) {
  TempDir dir;
  for (auto [w, h] : {std::pair{2400, 1800}, std::pair{1000, 1500}}) {
    SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
    const std::string file = WriteJpeg(dir, "p.jpg", w, h);
    const int16_t tw = static_cast<int16_t>(std::lrint(w * 100.0 / std::max(w, h)));
    const int16_t th = static_cast<int16_t>(std::lrint(h * 100.0 / std::max(w, h)));
    auto whole = NewPicture();
    ASSERT_EQ(whole->Load(Name(file).get()), S_OK);
    ASSERT_EQ(whole->ScaleTo(tw, th), S_OK);
    auto reduced = NewPicture();
    int16_t fw = 0, fh = 0;
    ASSERT_EQ(ReducedOf(reduced.get())->LoadReduced(Name(file).get(), 400, &fw, &fh), S_OK);
    EXPECT_LT(SizeOf(reduced.get()).first, w);
    ASSERT_EQ(reduced->ScaleTo(tw, th), S_OK);
    EXPECT_EQ(SizeOf(reduced.get()), SizeOf(whole.get()));
    EXPECT_GE(Psnr(whole.get(), reduced.get()), 38.0);
  }
}

}  // namespace
}  // namespace orin::imaging::test

namespace orin::imaging::test {
namespace {

// The reference for an eighth-scale decode: libjpeg's own, every scan read, rows top-down in
// blue-green-red.
std::vector<std::string> EighthByLibjpeg(const std::string& bytes) {
  jpeg_decompress_struct d;
  jpeg_error_mgr err;
  d.err = jpeg_std_error(&err);
  jpeg_create_decompress(&d);
  jpeg_mem_src(&d, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  jpeg_read_header(&d, TRUE);
  d.scale_num = 1;
  d.scale_denom = 8;
  d.out_color_space = JCS_EXT_BGR;
  jpeg_start_decompress(&d);
  std::vector<std::string> rows;
  std::string row(static_cast<size_t>(d.output_width) * 3, '\0');
  while (d.output_scanline < d.output_height) {
    JSAMPROW r = reinterpret_cast<JSAMPROW>(row.data());
    jpeg_read_scanlines(&d, &r, 1);
    rows.push_back(row);
  }
  jpeg_finish_decompress(&d);
  jpeg_destroy_decompress(&d);
  return rows;
}

// Our codec's eighth-scale decode, rows top-down.
std::vector<std::string> EighthByCodec(const std::string& bytes) {
  JpegCodec codec;
  int32_t w = 0, h = 0;
  EXPECT_EQ(codec.readHeader(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), &w, &h), S_OK);
  EXPECT_EQ(codec.reduceForLongerSide(1, &w, &h), S_OK);
  Bitmap24 bmp;
  EXPECT_EQ(Bitmap24::Create(w, h, &bmp), S_OK);
  EXPECT_EQ(codec.decompressInto(bmp), S_OK);
  std::vector<std::string> rows;
  for (int32_t y = h - 1; y >= 0; --y) rows.emplace_back(reinterpret_cast<const char*>(bmp.row(y)), static_cast<size_t>(w) * 3);
  return rows;
}

double RowsPsnr(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  EXPECT_EQ(a.size(), b.size());
  double se = 0;
  size_t n = 0;
  for (size_t y = 0; y < a.size() && y < b.size(); ++y) {
    EXPECT_EQ(a[y].size(), b[y].size());
    for (size_t i = 0; i < a[y].size() && i < b[y].size(); ++i, ++n) {
      const double d = double(uint8_t(a[y][i])) - double(uint8_t(b[y][i]));
      se += d * d;
    }
  }
  return se == 0 ? 99 : 10 * std::log10(255.0 * 255.0 * std::max<size_t>(n, 1) / se);
}

// The bytes up to the second scan, closed with an end-of-image marker: the first scan only.
// (0xFF 0xDA cannot occur inside scan data, where every 0xFF byte is followed by 0 or a
// restart marker.)
std::string FirstScanOnly(const std::string& bytes) {
  const size_t first = bytes.find("\xFF\xDA");
  const size_t second = first == std::string::npos ? first : bytes.find("\xFF\xDA", first + 2);
  EXPECT_NE(second, std::string::npos);
  return bytes.substr(0, second) + "\xFF\xD9";
}

// A progressive photo decoded at an eighth reads its DC scans and stops: the scans after the
// first (which brings the DC values of all components) change nothing, and the picture and the
// thumbnail made from it stay within the fidelity bound of the decode that reads every scan.
TEST(ReducedLoad, ProgressivePhotoAtAnEighthStopsAfterItsDcScans) {
  TempDir dir;
  struct Case {
    const char* name;
    Coding coding;
  } cases[] = {{"4:2:0", {true, 2, 2}}, {"4:2:2", {true, 2, 1}}, {"4:4:4", {true, 1, 1}}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const std::string file = WriteJpeg(dir, "p.jpg", 1600, 1200, k.coding);
    const std::string bytes = ReadBytes(file);
    const auto ours = EighthByCodec(bytes);
    ASSERT_EQ(ours.size(), 150u);
    EXPECT_TRUE(EighthByCodec(FirstScanOnly(bytes)) == ours) << "the scans after the first changed the picture";
    EXPECT_GE(RowsPsnr(EighthByLibjpeg(bytes), ours), 38.0);

    auto whole = NewPicture();
    ASSERT_EQ(whole->Load(Name(file).get()), S_OK);
    ASSERT_EQ(whole->ScaleTo(100, 75), S_OK);
    auto reduced = NewPicture();
    int16_t fw = 0, fh = 0;
    ASSERT_EQ(ReducedOf(reduced.get())->LoadReduced(Name(file).get(), 200, &fw, &fh), S_OK);
    EXPECT_EQ(SizeOf(reduced.get()), std::make_pair(200, 150));
    ASSERT_EQ(reduced->ScaleTo(100, 75), S_OK);
    EXPECT_GE(Psnr(whole.get(), reduced.get()), 38.0);
  }
}

}  // namespace
}  // namespace orin::imaging::test

namespace orin::imaging::test {
namespace {

// The bytes road gives what the file road gives, for JPEG and bitmap data alike, and one
// picture that loads photo after photo (keeping its decoder and file memory) gives what a fresh
// picture gives for each, failures included.
TEST(ReducedLoad, BytesAndRunsOfPhotosLoadAsSingleFilesDo) {
  TempDir dir;
  const std::string prog = WriteJpeg(dir, "prog.jpg", 1600, 1200, {true, 2, 2});
  const std::string base = WriteJpeg(dir, "base.jpg", 900, 1300);
  auto src = PictureOf(30, 20, [](int x, int y) { return uint32_t(x * 8 | (y * 12) << 8); });
  ASSERT_EQ(src->Store(Name(dir.file("b.bmp")).get()), S_OK);
  std::rename(dir.file("b.bmp").c_str(), dir.file("bmp.jpg").c_str());
  WriteBytes(dir.file("cut.jpg"), ReadBytes(base).substr(0, 200));
  const char* names[] = {"prog.jpg", "base.jpg", "bmp.jpg", "cut.jpg", "prog.jpg", "base.jpg"};

  auto run = NewPicture();
  auto runBytes = NewPicture();
  for (const char* name : names) {
    SCOPED_TRACE(name);
    const std::string file = dir.file(name);
    const std::string bytes = ReadBytes(file);
    auto fresh = NewPicture();
    int16_t fw = 0, fh = 0;
    const HRESULT want = ReducedOf(fresh.get())->LoadReduced(Name(file).get(), 200, &fw, &fh);
    int16_t w1 = 0, h1 = 0, w2 = 0, h2 = 0;
    EXPECT_EQ(ReducedOf(run.get())->LoadReduced(Name(file).get(), 200, &w1, &h1), want);
    EXPECT_EQ(ReducedOf(runBytes.get())
                  ->LoadReducedBytes(reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<int32_t>(bytes.size()),
                                     200, &w2, &h2),
              want);
    EXPECT_EQ(std::make_pair(w1, h1), std::make_pair(fw, fh));
    EXPECT_EQ(std::make_pair(w2, h2), std::make_pair(fw, fh));
    EXPECT_EQ(SizeOf(run.get()), SizeOf(fresh.get()));
    EXPECT_EQ(SizeOf(runBytes.get()), SizeOf(fresh.get()));
    EXPECT_TRUE(BytesOf(run.get()) == BytesOf(fresh.get()));
    EXPECT_TRUE(BytesOf(runBytes.get()) == BytesOf(fresh.get()));
  }
  int16_t fw = 0, fh = 0;
  EXPECT_EQ(ReducedOf(runBytes.get())->LoadReducedBytes(nullptr, 10, 200, &fw, &fh), E_POINTER);
  EXPECT_EQ(SizeOf(runBytes.get()), std::make_pair(0, 0));
}

}  // namespace
}  // namespace orin::imaging::test

namespace orin::imaging::test {
namespace {

// Damage the decoder reads past is counted from its own warnings: a file cut short, and one whose
// scan data is garbled in the middle while its end is whole (which no look at the file's end
// finds). Whole photos, bitmaps, and a whole photo after a damaged one count none.
TEST(ReducedLoad, CountsTheDecodersWarnings) {
  TempDir dir;
  const std::string whole = ReadBytes(WriteJpeg(dir, "whole.jpg", 1600, 1200));
  std::string garbled = whole;
  // Bytes of a fixed sequence, none 0xFF (a marker would end the scan instead), in the middle.
  uint32_t seed = 12345;
  for (size_t i = garbled.size() / 2; i < garbled.size() / 2 + 400; ++i) {
    seed = seed * 1103515245u + 12345u;
    garbled[i] = static_cast<char>((seed >> 16) % 255);
  }
  auto src = PictureOf(30, 20, [](int x, int y) { return uint32_t(x * 8 | (y * 12) << 8); });
  ASSERT_EQ(src->Store(Name(dir.file("b.bmp")).get()), S_OK);
  struct Case {
    const char* name;
    std::string bytes;
    bool warned;
  } cases[] = {
      {"whole", whole, false},
      {"cut short", whole.substr(0, whole.size() * 2 / 3), true},
      {"garbled in the middle", garbled, true},
      {"whole after a damaged one", whole, false},
      {"bitmap", ReadBytes(dir.file("b.bmp")), false},
  };
  auto pic = NewPicture();
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    int16_t fw = 0, fh = 0;
    ASSERT_EQ(ReducedOf(pic.get())
                  ->LoadReducedBytes(reinterpret_cast<const uint8_t*>(k.bytes.data()), static_cast<int32_t>(k.bytes.size()),
                                     200, &fw, &fh),
              S_OK);
    int32_t warnings = -1;
    ASSERT_EQ(ReducedOf(pic.get())->get_LoadWarnings(&warnings), S_OK);
    EXPECT_EQ(warnings > 0, k.warned) << warnings << " warnings";
    // The file road counts the same.
    WriteBytes(dir.file("k.jpg"), k.bytes);
    ASSERT_EQ(ReducedOf(pic.get())->LoadReduced(Name(dir.file("k.jpg")).get(), 200, &fw, &fh), S_OK);
    int32_t fromFile = -1;
    ASSERT_EQ(ReducedOf(pic.get())->get_LoadWarnings(&fromFile), S_OK);
    EXPECT_EQ(fromFile, warnings);
  }
  EXPECT_EQ(ReducedOf(pic.get())->get_LoadWarnings(nullptr), E_POINTER);
}

}  // namespace
}  // namespace orin::imaging::test
