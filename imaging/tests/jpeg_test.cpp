// OrinJPEG: properties, compression and decompression, failures that leave the codec usable,
// hostile data, the JPEG files of OrinPicture, and the thumbnail path through the registry.
#include <cstdio>
#include <jpeglib.h>

#include <cstdlib>
#include <random>

#include "imaging_test_support.h"

namespace orin::imaging::test {
namespace {

// A smooth test image, so that JPEG keeps it close.
ComPtr<IOrinPicture> Gradient(int16_t w, int16_t h) {
  return PictureOf(w, h, [&](int x, int y) {
    return uint32_t((x * 255 / w) | ((y * 255 / h) << 8) | (((x + y) * 127 / (w + h)) << 16));
  });
}

ComPtr<IOrinBuffer> Compress(IOrinJPEG* codec, IOrinPicture* pic, HRESULT expected = S_OK) {
  ComPtr<IOrinBuffer> out;
  EXPECT_EQ(codec->Compress(pic, out.put()), expected);
  return out;
}

ComPtr<IOrinPicture> Decompress(IOrinJPEG* codec, IOrinBuffer* data, HRESULT expected = S_OK) {
  ComPtr<IOrinPicture> out;
  EXPECT_EQ(codec->Decompress(data, out.put()), expected);
  if (FAILED(expected)) {
    EXPECT_EQ(out.get(), nullptr);
  }
  return out;
}

// JPEG bytes written with libjpeg directly, for colour spaces the codec does not write.
std::string EncodeRaw(int w, int h, int components, J_COLOR_SPACE space, const std::function<uint8_t(int, int, int)>& f,
                      bool adobe = false) {
  jpeg_compress_struct c;
  jpeg_error_mgr err;
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  unsigned char* mem = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&c, &mem, &size);
  c.image_width = w;
  c.image_height = h;
  c.input_components = components;
  c.in_color_space = space;
  jpeg_set_defaults(&c);
  c.write_Adobe_marker = adobe ? TRUE : FALSE;
  jpeg_start_compress(&c, TRUE);
  std::vector<uint8_t> row(size_t(w) * components);
  while (c.next_scanline < c.image_height) {
    for (int x = 0; x < w; ++x)
      for (int k = 0; k < components; ++k) row[size_t(x) * components + k] = f(x, int(c.next_scanline), k);
    JSAMPROW r = row.data();
    jpeg_write_scanlines(&c, &r, 1);
  }
  jpeg_finish_compress(&c);
  std::string out(reinterpret_cast<char*>(mem), size);
  jpeg_destroy_compress(&c);
  free(mem);
  return out;
}

TEST(JPEG, NewCodecDefaultsAndPropertyRules) {
  auto j = NewJpeg();
  int16_t q = 0, smooth = 1;
  VARIANT_BOOL b = VARIANT_TRUE;
  EOrinJPEGDCT dct = orinjpegFastDCT;
  j->get_Quality(&q);
  EXPECT_EQ(q, 50);
  j->get_DCT(&dct);
  EXPECT_EQ(dct, orinjpegDefaultDCT);
  for (auto get : {&IOrinJPEG::get_Grayscale, &IOrinJPEG::get_OptimizeCoding, &IOrinJPEG::get_ForceBaseline,
                   &IOrinJPEG::get_Upsample, &IOrinJPEG::get_DecompressorSmoothing}) {
    b = VARIANT_TRUE;
    EXPECT_EQ((j.get()->*get)(&b), S_OK);
    EXPECT_EQ(b, VARIANT_FALSE);
    EXPECT_EQ((j.get()->*get)(nullptr), E_POINTER);
  }
  j->get_CompressorSmoothing(&smooth);
  EXPECT_EQ(smooth, 0);

  EXPECT_EQ(j->put_Quality(101), E_INVALIDARG);
  EXPECT_EQ(j->put_Quality(-1), E_INVALIDARG);
  j->get_Quality(&q);
  EXPECT_EQ(q, 50);
  EXPECT_EQ(j->put_Quality(0), S_OK);
  EXPECT_EQ(j->put_Quality(100), S_OK);
  EXPECT_EQ(j->put_DCT(static_cast<EOrinJPEGDCT>(5)), S_OK);
  j->get_DCT(&dct);
  EXPECT_EQ(dct, orinjpegDefaultDCT);
  EXPECT_EQ(j->put_DCT(orinjpegAccurateDCT), S_OK);
  j->get_DCT(&dct);
  EXPECT_EQ(dct, orinjpegAccurateDCT);
  EXPECT_EQ(j->put_ForceBaseline(static_cast<VARIANT_BOOL>(1)), S_OK);
  j->get_ForceBaseline(&b);
  EXPECT_EQ(b, 1);
  EXPECT_EQ(j->put_OptimizeCoding(static_cast<VARIANT_BOOL>(1)), S_OK);  // only -1 turns it on
  j->get_OptimizeCoding(&b);
  EXPECT_EQ(b, VARIANT_FALSE);
  EXPECT_EQ(j->put_CompressorSmoothing(30), S_OK);
  j->get_CompressorSmoothing(&smooth);
  EXPECT_EQ(smooth, 30);
}

TEST(JPEG, UpsampleAndSmoothingReadTrueOnceAHeaderWasRead) {
  auto j = NewJpeg();
  auto data = Compress(j.get(), Gradient(8, 8).get());
  Decompress(j.get(), data.get());
  VARIANT_BOOL b = VARIANT_FALSE;
  j->get_Upsample(&b);
  EXPECT_EQ(b, VARIANT_TRUE);
  j->get_DecompressorSmoothing(&b);
  EXPECT_EQ(b, VARIANT_TRUE);
}

TEST(JPEG, RoundTripKeepsSizeOrientationAndColours) {
  auto j = NewJpeg();
  j->put_Quality(95);
  // Top half (the last storage rows) red, bottom half blue.
  auto pic = PictureOf(16, 16, [](int, int y) { return y >= 8 ? 0x0000FFu : 0xFF0000u; });
  auto data = Compress(j.get(), pic.get());
  ASSERT_TRUE(data);
  uint8_t soi[2];
  data->get_Byte(0, &soi[0]);
  data->get_Byte(1, &soi[1]);
  EXPECT_EQ(soi[0], 0xFF);
  EXPECT_EQ(soi[1], 0xD8);
  auto back = Decompress(j.get(), data.get());
  int16_t w = 0, h = 0;
  back->get_WidthPixels(&w);
  back->get_HeightPixels(&h);
  EXPECT_EQ(w, 16);
  EXPECT_EQ(h, 16);
  auto near = [](uint32_t a, uint32_t b) {
    for (int s = 0; s < 24; s += 8)
      if (std::abs(int((a >> s) & 0xFF) - int((b >> s) & 0xFF)) > 12) return false;
    return true;
  };
  EXPECT_TRUE(near(PixelOf(back.get(), 4, 15), 0x0000FF)) << std::hex << PixelOf(back.get(), 4, 15);
  EXPECT_TRUE(near(PixelOf(back.get(), 4, 0), 0xFF0000)) << std::hex << PixelOf(back.get(), 4, 0);
  // Tiny pictures too.
  auto two = PictureOf(2, 2, [](int, int) { return 0x808080u; });
  auto small = Decompress(j.get(), Compress(j.get(), two.get()).get());
  EXPECT_TRUE(near(PixelOf(small.get(), 1, 1), 0x808080));
}

TEST(JPEG, GrayscaleWritesOneComponentAndGrayDataReadsAsEqualChannels) {
  auto j = NewJpeg();
  ASSERT_EQ(j->put_Grayscale(VARIANT_TRUE), S_OK);
  VARIANT_BOOL g = VARIANT_FALSE;
  j->get_Grayscale(&g);
  EXPECT_EQ(g, VARIANT_TRUE);
  auto data = Compress(j.get(), Gradient(24, 16).get());
  // The frame header (SOF) names one component.
  std::string bytes = BytesOf(data.get());
  size_t sof = bytes.find("\xff\xc0");
  ASSERT_NE(sof, std::string::npos);
  EXPECT_EQ(bytes[sof + 9], 1);
  auto colour = NewJpeg();
  auto back = Decompress(colour.get(), data.get());
  for (int x = 0; x < 24; x += 5) {
    uint32_t p = PixelOf(back.get(), x, 3);
    EXPECT_EQ(p & 0xFF, (p >> 8) & 0xFF);
    EXPECT_EQ(p & 0xFF, (p >> 16) & 0xFF);
  }
}

TEST(JPEG, FailuresLeaveTheCodecUsable) {
  auto j = NewJpeg();
  Decompress(j.get(), BufferWith("this is not JPEG data at all").get(), E_FAIL);
  Decompress(j.get(), NewBuffer().get(), E_FAIL);
  auto good = Compress(j.get(), Gradient(32, 32).get());
  EXPECT_TRUE(Decompress(j.get(), good.get()));

  // A tiny or noisy picture's JPEG data is larger than its own storage: the result grows.
  std::mt19937 rng(3);
  auto noisy = PictureOf(2, 2, [&](int, int) { return uint32_t(rng() & 0xFFFFFF); });
  auto data = Compress(j.get(), noisy.get());
  int32_t n = 0;
  data->get_Length(&n);
  EXPECT_GT(n, 16);
  EXPECT_TRUE(Decompress(j.get(), data.get()));

  ComPtr<IOrinBuffer> out;
  EXPECT_EQ(j->Compress(nullptr, out.put()), E_POINTER);
  EXPECT_EQ(j->Compress(Gradient(2, 2).get(), nullptr), E_POINTER);
  ComPtr<IOrinPicture> pic;
  EXPECT_EQ(j->Decompress(nullptr, pic.put()), E_POINTER);
  // An empty picture has no rows: a clear failure, not a division by zero.
  Compress(j.get(), NewPicture().get(), E_INVALIDARG);
  Compress(j.get(), NewPicture(5, 0).get(), E_INVALIDARG);
}

TEST(JPEG, CutShortDataStillGivesAFullSizePicture) {
  auto j = NewJpeg();
  auto data = Compress(j.get(), Gradient(256, 192).get());
  int32_t n = 0;
  data->get_Length(&n);
  ASSERT_EQ(data->put_Length(n - n / 3), S_OK);  // the headers stay, scans are cut
  auto back = Decompress(j.get(), data.get());
  ASSERT_TRUE(back);
  int16_t w = 0, h = 0;
  back->get_WidthPixels(&w);
  back->get_HeightPixels(&h);
  EXPECT_EQ(w, 256);
  EXPECT_EQ(h, 192);
}

TEST(JPEG, FourComponentDataIsConvertedToColour) {
  auto j = NewJpeg();
  // Plain CMYK: full cyan ink on no black gives cyan (0, 255, 255).
  auto cmyk = BufferWith(EncodeRaw(16, 8, 4, JCS_CMYK, [](int, int, int k) { return uint8_t(k == 0 ? 255 : 0); }));
  auto pic = Decompress(j.get(), cmyk.get());
  ASSERT_TRUE(pic);
  uint32_t p = PixelOf(pic.get(), 3, 3);
  EXPECT_LT(p & 0xFF, 12u);
  EXPECT_GT((p >> 8) & 0xFF, 240u);
  EXPECT_GT((p >> 16) & 0xFF, 240u);
  // Adobe files store the inks inverted.
  auto adobe = BufferWith(EncodeRaw(16, 8, 4, JCS_CMYK, [](int, int, int k) { return uint8_t(k == 0 ? 0 : 255); }, true));
  auto pic2 = Decompress(j.get(), adobe.get());
  ASSERT_TRUE(pic2);
  p = PixelOf(pic2.get(), 3, 3);
  EXPECT_LT(p & 0xFF, 12u);
  EXPECT_GT((p >> 16) & 0xFF, 240u);
}

// Sets the frame size in the SOF0 header of JPEG bytes.
void ClaimSize(std::string& bytes, int w, int h) {
  size_t sof = bytes.find("\xff\xc0");
  ASSERT_NE(sof, std::string::npos);
  bytes[sof + 5] = char(h >> 8), bytes[sof + 6] = char(h), bytes[sof + 7] = char(w >> 8), bytes[sof + 8] = char(w);
}

TEST(JPEG, HugeClaimedSizeInATinyFileIsBounded) {
  auto j = NewJpeg();
  j->put_Grayscale(VARIANT_TRUE);
  j->put_OptimizeCoding(VARIANT_TRUE);
  std::string bytes = BytesOf(Compress(j.get(), Gradient(8, 8).get()).get());
  ASSERT_LE(bytes.size(), 200u);  // all of it: tables, frame and scan
  // More than a picture can take.
  std::string tooBig = bytes;
  ClaimSize(tooBig, 40000, 8);
  Decompress(j.get(), BufferWith(tooBig).get(), E_INVALIDARG);
  // 30000 x 30000 claimed by a file of under 200 bytes: no coding gets there, so it is
  // refused before 2.7 GB are taken for its pixels.
  std::string huge = bytes;
  ClaimSize(huge, 30000, 30000);
  Decompress(j.get(), BufferWith(huge).get(), E_FAIL);
  // A frame far larger than its scan, yet within reason: the empty rest is filled cheaply.
  std::string wide = bytes;
  ClaimSize(wide, 3000, 2000);
  auto pic = Decompress(j.get(), BufferWith(wide).get());
  ASSERT_TRUE(pic);
  EXPECT_EQ(PixelOf(pic.get(), 2999, 0), PixelOf(pic.get(), 1500, 1000));
  // The codec goes on working.
  EXPECT_TRUE(Decompress(j.get(), BufferWith(bytes).get()));
}

TEST(JPEG, RandomDamageFailsCleanly) {
  auto j = NewJpeg();
  const std::string good = BytesOf(Compress(j.get(), Gradient(40, 24).get()).get());
  std::mt19937 rng(11);
  for (int i = 0; i < 300; ++i) {
    std::string bad = good.substr(0, rng() % (good.size() + 1));
    for (int k = 0; k < 3 && !bad.empty(); ++k) bad[rng() % bad.size()] = char(rng());
    ComPtr<IOrinPicture> out;
    HRESULT hr = j->Decompress(BufferWith(bad).get(), out.put());
    EXPECT_TRUE(hr == S_OK || hr == E_FAIL || hr == E_INVALIDARG) << HResultName(hr);
  }
}

TEST(PictureJpegFiles, LoadAndStoreByExtension) {
  TempDir dir;
  auto pic = Gradient(40, 30);
  const std::string path = dir.file("photo.JPEG");
  ASSERT_EQ(pic->Store(Name(path).get()), S_OK);
  std::string bytes = ReadBytes(path);
  ASSERT_GT(bytes.size(), 100u);
  EXPECT_EQ(bytes.substr(0, 2), "\xff\xd8");
  auto back = NewPicture();
  ASSERT_EQ(back->Load(Name(path).get()), S_OK);
  int16_t w = 0;
  back->get_WidthPixels(&w);
  EXPECT_EQ(w, 40);
  // JPEG data under a .bmp name is refused and leaves the picture empty.
  WriteBytes(dir.file("photo.bmp"), bytes);
  EXPECT_EQ(back->Load(Name(dir.file("photo.bmp")).get()), E_INVALIDARG);
  back->get_WidthPixels(&w);
  EXPECT_EQ(w, 0);
  // Damaged JPEG files fail and leave the picture empty.
  WriteBytes(dir.file("bad.jpg"), "garbage");
  EXPECT_EQ(back->Load(Name(dir.file("bad.jpg")).get()), E_FAIL);
  WriteBytes(dir.file("empty.jpg"), "");
  EXPECT_EQ(back->Load(Name(dir.file("empty.jpg")).get()), E_INVALIDARG);
  EXPECT_EQ(NewPicture()->Store(Name(dir.file("none.jpg")).get()), E_INVALIDARG);
}

class Thumbnail : public RegistryFixture {};

TEST_F(Thumbnail, PhotoScaledAndCompressedOpensInPillow) {
  // The album program's path, with every object made by ProgID through the registry.
  const std::string photo = dir_.file("photo.jpg"), thumb = dir_.file("photo_small.jpg");
  {
    auto src = Gradient(640, 480);
    ASSERT_EQ(src->Store(Name(photo).get()), S_OK);
  }
  ComPtr<IOrinPicture> pic;
  ASSERT_EQ(CreateObject(u"ORINCORE.OrinPicture", &pic), S_OK);
  ASSERT_EQ(pic->Load(Name(photo).get()), S_OK);
  int16_t w = 0, h = 0;
  pic->get_WidthPixels(&w);
  pic->get_HeightPixels(&h);
  ASSERT_EQ(pic->ScaleTo(100, int16_t(h * 100 / w)), S_OK);
  ComPtr<IOrinJPEG> codec;
  ASSERT_EQ(CreateObject(u"ORINCORE.OrinJPEG", &codec), S_OK);
  ASSERT_EQ(codec->put_Quality(92), S_OK);
  ASSERT_EQ(codec->put_OptimizeCoding(VARIANT_TRUE), S_OK);
  ComPtr<IOrinBuffer> data;
  ASSERT_EQ(codec->Compress(pic.get(), data.put()), S_OK);
  ASSERT_EQ(data->Store(Name(thumb).get(), VARIANT_TRUE, Var::Missing()), S_OK);
  ComPtr<IOrinBuffer> plain;
  ASSERT_EQ(CreateObject(u"ORINCORE.OrinBuffer", &plain), S_OK);

  const std::string cmd = "/usr/bin/python3 -c \"from PIL import Image; im = Image.open('" + thumb +
                          "'); im.load(); print(im.format, im.size[0], im.size[1])\" 2>&1";
  FILE* p = popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  char line[256] = {};
  fgets(line, sizeof line, p);
  pclose(p);
  EXPECT_EQ(std::string(line), "JPEG 100 75\n");
}

}  // namespace
}  // namespace orin::imaging::test

namespace orin::imaging::test {
namespace {

TEST(JPEGDispatch, PropertiesAndMethodsByName) {
  auto j = NewJpeg();
  ComPtr<IDispatch> d;
  ASSERT_EQ(j->QueryInterface(IID_IDispatch, d.putVoid()), S_OK);
  ASSERT_EQ(InvokePut(d.get(), 6, {Var::I4(orinjpegFastDCT)}), S_OK);
  Var v;
  ASSERT_EQ(InvokeName(d.get(), u"dct", DISPATCH_PROPERTYGET, {}, v.out()), S_OK);
  EXPECT_EQ(v.vt, VT_I4);
  EXPECT_EQ(v.lVal, orinjpegFastDCT);
  EXPECT_EQ(InvokePut(d.get(), 4, {Var::I4(101)}), E_INVALIDARG);
  ASSERT_EQ(InvokePut(d.get(), 4, {Var::Utf8("92")}), S_OK);  // converted by the automation rules
  ASSERT_EQ(InvokeName(d.get(), u"Quality", DISPATCH_PROPERTYGET, {}, v.out()), S_OK);
  EXPECT_EQ(v.iVal, 92);

  // Compress through dispatch returns the buffer as the result.
  auto pic = PictureOf(16, 16, [](int x, int) { return uint32_t(x * 16); });
  Var arg = Var::AttachDispatch(nullptr);
  ComPtr<IDispatch> picDisp;
  pic->QueryInterface(IID_IDispatch, picDisp.putVoid());
  arg.pdispVal = picDisp.detach();
  ASSERT_EQ(InvokeName(d.get(), u"Compress", DISPATCH_METHOD, {arg}, v.out()), S_OK);
  ASSERT_TRUE(v.vt == VT_DISPATCH || v.vt == VT_UNKNOWN);
  ComPtr<IOrinBuffer> data;
  ASSERT_EQ(v.punkVal->QueryInterface(IID_IOrinBuffer, data.putVoid()), S_OK);
  int32_t n = 0;
  data->get_Length(&n);
  EXPECT_GT(n, 100);
}

TEST(PictureDispatch, OptionalArgumentsTakeTheirDefaults) {
  auto p = PictureOf(4, 4, [](int, int) { return 0x00FF00u; });
  ComPtr<IDispatch> d;
  ASSERT_EQ(p->QueryInterface(IID_IDispatch, d.putVoid()), S_OK);
  // CropTo without ClipElliptically: a plain rectangle.
  ASSERT_EQ(InvokeName(d.get(), u"CropTo", DISPATCH_METHOD, {Var::I2(0), Var::I2(0), Var::I2(4), Var::I2(4)}), S_OK);
  EXPECT_EQ(PixelOf(p.get(), 0, 0), 0x00FF00u);
  // Threshold with only the red table.
  SafeArrayBound bounds[2] = {{1, 0}, {3, 0}};
  SafeArray* a = SafeArrayCreate(VT_UI1, 2, bounds);
  auto* t = static_cast<uint8_t*>(a->pvData);
  t[0] = 0, t[1] = 255, t[2] = 9;
  ASSERT_EQ(InvokeName(d.get(), u"Threshold", DISPATCH_METHOD, {Var::AttachArray(a, VT_UI1)}), S_OK);
  EXPECT_EQ(PixelOf(p.get(), 0, 0), 0x00FF09u);
  Var v;
  ASSERT_EQ(InvokeName(d.get(), u"Pixel", DISPATCH_PROPERTYGET, {Var::I2(1), Var::I2(1)}, v.out()), S_OK);
  EXPECT_EQ(v.ulVal, 0x00FF09u);
}

}  // namespace
}  // namespace orin::imaging::test

namespace orin::imaging::test {
namespace {

TEST(JPEGDecoderSettings, ApplyToTheNextDecompress) {
  auto writer = NewJpeg();
  writer->put_Quality(90);
  auto data = Compress(writer.get(), PictureOf(32, 32, [](int x, int y) { return uint32_t(x * 8 | (y * 8) << 16); }).get());
  // Reading a header resets the library's decoder parameters; choices made through the
  // properties are applied again after it, so they take effect.
  auto gray = NewJpeg();
  gray->put_Grayscale(VARIANT_TRUE);
  auto pic = Decompress(gray.get(), data.get());
  uint32_t p = PixelOf(pic.get(), 20, 20);
  EXPECT_EQ(p & 0xFF, (p >> 16) & 0xFF);
  EXPECT_NE(PixelOf(Decompress(writer.get(), data.get()).get(), 20, 20) & 0xFF,
            (PixelOf(Decompress(writer.get(), data.get()).get(), 20, 20) >> 16) & 0xFF);
  auto plain = NewJpeg();
  plain->put_Upsample(VARIANT_FALSE);
  Decompress(plain.get(), data.get());
  VARIANT_BOOL b = VARIANT_TRUE;
  plain->get_Upsample(&b);
  EXPECT_EQ(b, VARIANT_FALSE);  // kept through the header
}

}  // namespace
}  // namespace orin::imaging::test
