// OrinPicture: storage and size, colours and pixels, the byte view, bitmap files, the marshal
// record and the conversions to the runtime's graphics.
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include "imaging_test_support.h"
#include "orin/graphics.h"
#include "orin/stream.h"

namespace orin::imaging::test {
namespace {

constexpr uint32_t kRed = 0x0000FF, kGreen = 0x00FF00, kBlue = 0xFF0000, kWhite = 0xFFFFFF;

// A new picture has no size and no storage. Each out value is preset to a nonzero value so that
// the checks prove the getters overwrite it, and get_Pixel writes 0 even when it refuses the
// coordinates.
TEST(Picture, NewPictureIsEmpty) {
  auto p = NewPicture();
  int16_t w = -1, h = -1;
  p->get_WidthPixels(&w);
  p->get_HeightPixels(&h);
  EXPECT_EQ(w, 0);
  EXPECT_EQ(h, 0);
  ComPtr<IDispatch> pic;
  EXPECT_EQ(p->get_Picture(pic.put()), S_OK);
  EXPECT_EQ(pic.get(), nullptr);
  OLE_HANDLE hb = 5;
  EXPECT_EQ(p->get__HBITMAP(&hb), S_OK);
  EXPECT_EQ(hb, 0);
  OLE_COLOR c = 7;
  EXPECT_EQ(p->get_Pixel(0, 0, &c), E_INVALIDARG);
  EXPECT_EQ(c, 0u);
  int32_t n = -1;
  ViewOf(p.get())->get_Length(&n);
  EXPECT_EQ(n, 0);
  EXPECT_EQ(p->get_WidthPixels(nullptr), E_POINTER);
}

TEST(Picture, SizeGivesStrideAndBackgroundFill) {
  auto p = NewPicture();
  // The background is set before either size, so it is the colour used to fill the rows that
  // appear when the height becomes nonzero.
  p->put_BackgroundColor(0x123456);
  ASSERT_EQ(p->put_WidthPixels(5), S_OK);
  int32_t n = -1;
  ViewOf(p.get())->get_Length(&n);
  EXPECT_EQ(n, 0);  // still empty: height 0
  ASSERT_EQ(p->put_HeightPixels(2), S_OK);
  std::string row = std::string("\x12\x34\x56", 3);  // blue, green, red
  std::string expected;
  // Each row is 5 pixels of 3 bytes, which is 15 bytes, padded with one zero byte to the 16-byte
  // stride, a multiple of 4. Two rows give 32 bytes.
  for (int r = 0; r < 2; ++r) {
    for (int x = 0; x < 5; ++x) expected += row;
    expected += std::string(1, '\0');  // stride 16
  }
  EXPECT_EQ(BytesOf(p.get()), expected);
}

TEST(Picture, GrowingKeepsLeftColumnsAndBottomRows) {
  // The pixel values are 0x10 times the pixel's index plus one: (0,0) is 0x10, (1,0) is 0x20,
  // (0,1) is 0x30 and (1,1) is 0x40. Growing to 3 x 3 must keep all four and fill column 2 and row
  // 2 with the red background.
  auto p = PictureOf(2, 2, [](int x, int y) { return uint32_t(0x10 * (y * 2 + x + 1)); });
  p->put_BackgroundColor(kRed);
  ASSERT_EQ(p->put_WidthPixels(3), S_OK);
  ASSERT_EQ(p->put_HeightPixels(3), S_OK);
  EXPECT_EQ(PixelOf(p.get(), 0, 0), 0x10u);
  EXPECT_EQ(PixelOf(p.get(), 1, 1), 0x40u);
  for (int y = 0; y < 3; ++y) EXPECT_EQ(PixelOf(p.get(), 2, y), kRed);
  for (int x = 0; x < 3; ++x) EXPECT_EQ(PixelOf(p.get(), x, 2), kRed);
  // Shrinking keeps the left column and the bottom row.
  ASSERT_EQ(p->put_WidthPixels(1), S_OK);
  ASSERT_EQ(p->put_HeightPixels(1), S_OK);
  EXPECT_EQ(PixelOf(p.get(), 0, 0), 0x10u);
  // A system colour is translated for the fill.
  p->put_BackgroundColor(0x80000005);  // window background: white
  ASSERT_EQ(p->put_WidthPixels(2), S_OK);
  EXPECT_EQ(PixelOf(p.get(), 1, 0), kWhite);
  // An untranslatable colour fills black.
  p->put_BackgroundColor(0x7F000000);
  ASSERT_EQ(p->put_WidthPixels(3), S_OK);
  EXPECT_EQ(PixelOf(p.get(), 2, 0), 0u);
}

TEST(Picture, BadSizesKeepThePicture) {
  auto p = PictureOf(2, 1, [](int, int) { return kGreen; });
  EXPECT_EQ(p->put_WidthPixels(-1), E_INVALIDARG);
  // The cast wraps 40000 to a negative 16-bit value, so this is a second negative size. Both are
  // refused, and the green pixel shows the storage was left alone.
  EXPECT_EQ(p->put_HeightPixels(static_cast<int16_t>(40000)), E_INVALIDARG);
  EXPECT_EQ(PixelOf(p.get(), 1, 0), kGreen);
}

TEST(Picture, PixelsAreBlueGreenRedInStorage) {
  auto p = NewPicture(2, 2);
  ASSERT_EQ(p->put_Pixel(0, 0, 0x0000FF), S_OK);
  EXPECT_EQ(PixelOf(p.get(), 0, 0), 0x0000FFu);
  // The colour 0x0000FF keeps red in its low byte but is stored blue first, so its three storage
  // bytes are 0, 0, 0xFF.
  EXPECT_EQ(BytesOf(p.get()).substr(0, 3), std::string("\0\0\xff", 3));
  struct Case {
    int16_t x, y;
  } bad[] = {{-1, 0}, {0, -1}, {2, 0}, {0, 2}};
  for (auto c : bad) {
    EXPECT_EQ(p->put_Pixel(c.x, c.y, 0), E_INVALIDARG);
    OLE_COLOR v;
    EXPECT_EQ(p->get_Pixel(c.x, c.y, &v), E_INVALIDARG);
  }
  EXPECT_EQ(p->get_Pixel(0, 0, nullptr), E_POINTER);
}

TEST(Picture, DuplicateCopiesStorageButNotTheBackground) {
  auto p = PictureOf(3, 2, [](int x, int y) { return uint32_t(x * 40 + y * 7); });
  p->put_BackgroundColor(kRed);
  ComPtr<IOrinPicture> copy;
  ASSERT_EQ(p->Duplicate(copy.put()), S_OK);
  EXPECT_EQ(BytesOf(copy.get()), BytesOf(p.get()));
  OLE_COLOR bg = 1;
  copy->get_BackgroundColor(&bg);
  // The copy's background reads 0, not red, although its pixels match. Marshalling carries the
  // background across, as the marshal test checks.
  EXPECT_EQ(bg, 0u);
  EXPECT_EQ(p->Duplicate(nullptr), E_POINTER);
}

TEST(Picture, ByteViewHasAFixedLength) {
  auto p = NewPicture(5, 2);
  auto v = ViewOf(p.get());
  // A 5 x 2 picture has a 16-byte stride, so its storage is 32 bytes. The view's length can be set
  // only to that value.
  EXPECT_EQ(v->put_Length(32), S_OK);
  EXPECT_EQ(v->put_Length(31), E_INVALIDARG);
  EXPECT_EQ(v->put_ByteArray(ByteArray(std::string(31, 'a'))), E_INVALIDARG);
  ASSERT_EQ(v->put_ByteArray(ByteArray(std::string(32, 'a'))), S_OK);
  // Every byte is now 'a', which is 0x61, so pixel (4,1) reads 0x616161.
  EXPECT_EQ(PixelOf(p.get(), 4, 1), 0x616161u);
  // This zeroes all 32 bytes. The duplicate made next is a plain buffer with those zeroed bytes,
  // not a picture.
  ASSERT_EQ(v->FillBuffer(0), S_OK);
  ComPtr<IOrinBuffer> dup;
  ASSERT_EQ(v->Duplicate(dup.put()), S_OK);
  ComPtr<IOrinPicture> notPicture;
  EXPECT_EQ(dup->QueryInterface(IID_IOrinPicture, notPicture.putVoid()), E_NOINTERFACE);
  EXPECT_EQ(BytesOf(dup.get()), std::string(32, '\0'));
  // The view shares the picture's identity.
  ComPtr<IUnknown> a, b;
  p->QueryInterface(IID_IUnknown, a.putVoid());
  v->QueryInterface(IID_IUnknown, b.putVoid());
  // Both IUnknown pointers are equal, so the view and the picture are one COM object.
  EXPECT_EQ(a.get(), b.get());
}

TEST(Picture, ByteViewFilesMustMatchTheStorage) {
  TempDir dir;
  auto p = NewPicture(1, 2);  // stride 4, 8 bytes
  auto v = ViewOf(p.get());
  WriteBytes(dir.file("eight"), "ABCDEFGH");
  WriteBytes(dir.file("ten"), "0123456789");
  // With no offset or length, the whole 10-byte file must match the 8-byte storage, so it is
  // refused. A length of 10 is refused for the same reason.
  EXPECT_EQ(v->Load(Name(dir.file("ten")).get(), Var::Missing(), Var::Missing()), E_INVALIDARG);
  EXPECT_EQ(v->Load(Name(dir.file("ten")).get(), Var::I4(10), Var::I4(0)), E_INVALIDARG);
  // This reads 8 bytes starting at offset 2 of "0123456789", which gives "23456789".
  ASSERT_EQ(v->Load(Name(dir.file("ten")).get(), Var::I4(2), Var::I4(8)), S_OK);
  EXPECT_EQ(BytesOf(p.get()), "23456789");
  ASSERT_EQ(v->Load(Name(dir.file("eight")).get(), Var::Missing(), Var::Missing()), S_OK);
  EXPECT_EQ(BytesOf(p.get()), "ABCDEFGH");
  // VARIANT_FALSE keeps the rest of the file. The 8 storage bytes overwrite offsets 1 to 8, which
  // leaves '0' in front and '9' behind.
  ASSERT_EQ(v->Store(Name(dir.file("ten")).get(), VARIANT_FALSE, Var::I4(1)), S_OK);
  EXPECT_EQ(ReadBytes(dir.file("ten")), "0ABCDEFGH9");
}

TEST(Picture, BitmapFileIsWrittenExactlyAndReadBack) {
  TempDir dir;
  auto p = PictureOf(3, 2, [](int x, int y) { return uint32_t((x + 1) * 0x10 + (y + 1) * 0x1000 + 0x300000); });
  const std::string path = dir.file("pic.bmp");
  ASSERT_EQ(p->Store(Name(path).get()), S_OK);
  std::string file = ReadBytes(path);
  // 78 bytes is a 54-byte header plus 2 rows of 12 bytes each: 3 pixels of 3 bytes is 9, padded to
  // 12.
  ASSERT_EQ(file.size(), 78u);
  const char header[] =
      "BM\x4e\0\0\0\0\0\0\0\x36\0\0\0"
      "\x28\0\0\0\x03\0\0\0\x02\0\0\0\x01\0\x18\0\0\0\0\0\x18\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0";
  EXPECT_EQ(file.substr(0, 54), std::string(header, 54));
  // After the header, the file holds the storage bytes exactly as they are.
  EXPECT_EQ(file.substr(54), BytesOf(p.get()));

  // Bitmaps are recognised by content: the name does not matter.
  const std::string asJpg = dir.file("really-a-bitmap.jpg");
  WriteBytes(asJpg, file);
  auto q = NewPicture();
  ASSERT_EQ(q->Load(Name(asJpg).get()), S_OK);
  EXPECT_EQ(BytesOf(q.get()), BytesOf(p.get()));
}

TEST(Picture, StoringAnEmptyPictureAsBitmapLeavesNoFile) {
  TempDir dir;
  auto p = NewPicture();
  // Store fails on an empty picture and creates no file.
  EXPECT_EQ(p->Store(Name(dir.file("e.bmp")).get()), E_FAIL);
  EXPECT_FALSE(Exists(dir.file("e.bmp")));
  EXPECT_EQ(p->Store(nullptr), E_POINTER);
}

TEST(Picture, AFailedStoreLeavesThePreviousFileAsItWas) {
  // A file size limit stands in for a full disk (the write fails part way). The old bitmap and
  // JPEG files stay whole, no temporary file is left, and storing an empty picture fails
  // without touching the file either.
  TempDir dir;
  // At 64 x 64 the bitmap body alone is 192 x 64 bytes, far over the 300-byte limit set in the
  // child.
  auto p = PictureOf(64, 64, [](int x, int y) { return uint32_t(x * 0x0401 + y * 0x10000); });
  for (const char* name : {"old.bmp", "old.jpg"}) {
    const std::string path = dir.file(name);
    WriteBytes(path, "the previous file");
    // The limit is set only in the forked child, so the parent can still check and rewrite the
    // files afterwards.
    pid_t child = fork();
    if (child == 0) {
      // With SIGXFSZ ignored, a write past the limit returns an error instead of killing the
      // child, so Store's own failure path runs.
      signal(SIGXFSZ, SIG_IGN);
      struct rlimit lim{300, 300};  // less than either file needs
      setrlimit(RLIMIT_FSIZE, &lim);
      // _exit skips the test framework's teardown in the child. The exit status is 0 exactly when
      // Store reported failure.
      _exit(FAILED(p->Store(Name(path).get())) ? 0 : 1);
    }
    int status = -1;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << name;
    EXPECT_EQ(ReadBytes(path), "the previous file") << name;
    EXPECT_TRUE(FAILED(NewPicture()->Store(Name(path).get()))) << name;  // nothing to store
    EXPECT_EQ(ReadBytes(path), "the previous file") << name;
    ASSERT_EQ(p->Store(Name(path).get()), S_OK) << name;  // and with room it is replaced
    EXPECT_NE(ReadBytes(path), "the previous file") << name;
  }
  std::vector<std::string> names;
  // Listing the directory shows that the failed stores left no extra files beside the two
  // originals.
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"old.bmp", "old.jpg"}));
}

TEST(Picture, LoadRefusesUnknownKindsAndLeavesThePictureEmpty) {
  TempDir dir;
  WriteBytes(dir.file("x.txt"), "hello");
  // A file named as a bitmap whose four bytes are not a loadable bitmap. The kind is judged by
  // content, and this load is refused as well.
  WriteBytes(dir.file("jpeg-named.bmp"), std::string("\xff\xd8\xff\xe0", 4));
  auto p = NewPicture(4, 4);
  EXPECT_EQ(p->Load(Name(dir.file("x.txt")).get()), E_INVALIDARG);
  int16_t w = 1;
  p->get_WidthPixels(&w);
  // The failed load also emptied the 4 x 4 picture.
  EXPECT_EQ(w, 0);
  EXPECT_EQ(p->Load(Name(dir.file("jpeg-named.bmp")).get()), E_INVALIDARG);
  // A missing file gives its errno value turned into an HRESULT, not E_INVALIDARG.
  EXPECT_EQ(p->Load(Name(dir.file("missing.bmp")).get()), HResultFromErrno(ENOENT));
  EXPECT_EQ(p->Load(nullptr), E_POINTER);
}

std::string StreamBytes(IStream* s) {
  std::string bytes;
  EXPECT_EQ(GetMemoryStreamBytes(s, &bytes), S_OK);
  return bytes;
}

// Reads a record through the IMarshal of a separate empty picture. The result lands in out, not in
// that picture.
HRESULT Unmarshal(const std::string& record, ComPtr<IOrinPicture>* out) {
  ComPtr<IStream> s;
  CreateMemoryStreamFrom(record.data(), record.size(), s.put());
  auto fresh = NewPicture();
  ComPtr<IMarshal> um;
  fresh->QueryInterface(IID_IMarshal, um.putVoid());
  return um->UnmarshalInterface(s.get(), IID_IOrinPicture, out->putVoid());
}

TEST(Picture, MarshalRecordHoldsSizeBackgroundAndStorage) {
  auto p = PictureOf(1, 1, [](int, int) { return 0x332211u; });
  p->put_BackgroundColor(5);
  ComPtr<IMarshal> m;
  ASSERT_EQ(p->QueryInterface(IID_IMarshal, m.putVoid()), S_OK);
  uint32_t size = 0;
  ASSERT_EQ(m->GetMarshalSizeMax(IID_IOrinPicture, nullptr, 0, nullptr, 0, &size), S_OK);
  // A 1 x 1 picture needs a 12-byte record.
  EXPECT_EQ(size, 12u);
  ComPtr<IStream> s;
  CreateMemoryStream(s.put());
  ASSERT_EQ(m->MarshalInterface(s.get(), IID_IOrinPicture, nullptr, 0, nullptr, 0), S_OK);
  const std::string record = StreamBytes(s.get());
  EXPECT_EQ(record, std::string("\x01\0\x01\0\x05\0\0\0\x33\x22\x11\0", 12));
  ComPtr<IOrinPicture> copy;
  // Unlike Duplicate, unmarshalling also restores the background 5.
  ASSERT_EQ(Unmarshal(record, &copy), S_OK);
  EXPECT_EQ(PixelOf(copy.get(), 0, 0), 0x332211u);
  OLE_COLOR bg = 0;
  copy->get_BackgroundColor(&bg);
  EXPECT_EQ(bg, 5u);
}

// Records that end before their declared data fail with a read fault. This holds even for a
// claimed size too large to be worth allocating. A size the picture refuses gives E_INVALIDARG,
// and an empty size needs no storage bytes at all.
TEST(Picture, DamagedMarshalRecordsFailCleanly) {
  struct Case {
    std::string record;
    HRESULT expected;
  } cases[] = {
      {std::string("\x01\0\x01", 3), STG_E_READFAULT},
      {std::string("\x01\0\x01\0\x05\0\0\0\x11", 9), STG_E_READFAULT},
      {std::string("\xff\x7f\xff\x7f\0\0\0\0", 8), STG_E_READFAULT},  // 32767 x 32767 claimed
      {std::string("\xff\xff\x01\0\0\0\0\0", 8), E_INVALIDARG},
      {std::string("\x05\0\0\0\0\0\0\0", 8), S_OK},  // width 5, height 0: empty
  };
  for (const auto& c : cases) {
    ComPtr<IOrinPicture> out;
    EXPECT_EQ(Unmarshal(c.record, &out), c.expected);
  }
}

class PictureRegistry : public RegistryFixture {};

TEST_F(PictureRegistry, MarshalByValueCreatesTheCopyThroughTheRegistry) {
  auto p = PictureOf(2, 2, [](int x, int y) { return uint32_t(x * 100 + y); });
  ComPtr<IStream> s;
  CreateMemoryStream(s.put());
  ASSERT_EQ(MarshalByValue(s.get(), IID_IOrinPicture, p.get()), S_OK);
  // Marshalling leaves the stream at its end, so it is rewound before the copy is read back from
  // the start.
  s->Seek(0, STREAM_SEEK_SET, nullptr);
  ComPtr<IOrinPicture> copy;
  ASSERT_EQ(UnmarshalByValue(s.get(), IID_IOrinPicture, copy.putVoid()), S_OK);
  EXPECT_EQ(BytesOf(copy.get()), BytesOf(p.get()));
}

TEST(Picture, PictureObjectsRoundTrip) {
  auto p = PictureOf(3, 2, [](int x, int y) { return uint32_t(x * 0x40 + y * 0x4000); });
  ComPtr<IDispatch> obj;
  ASSERT_EQ(p->get_Picture(obj.put()), S_OK);
  ComPtr<IOrinPictureObject> po;
  ASSERT_EQ(obj->QueryInterface(IID_IOrinPictureObject, po.putVoid()), S_OK);
  int16_t type = 0;
  po->get_Type(&type);
  EXPECT_EQ(type, PICTYPE_BITMAP);
  auto q = NewPicture();
  ASSERT_EQ(q->put_Picture(obj.get()), S_OK);
  EXPECT_EQ(BytesOf(q.get()), BytesOf(p.get()));
  // Null empties; an object that is no picture is refused with the query's code.
  ASSERT_EQ(q->put_Picture(nullptr), S_OK);
  int16_t w = 1;
  q->get_WidthPixels(&w);
  EXPECT_EQ(w, 0);
  ComPtr<IDispatch> notPicture;
  p->QueryInterface(IID_IDispatch, notPicture.putVoid());
  // An IDispatch that is not a picture object is refused with the query's E_NOINTERFACE.
  EXPECT_EQ(q->put_Picture(notPicture.get()), E_NOINTERFACE);
}

TEST(Picture, IconPictureIsDrawnOverTheUntranslatedBackground) {
  // A 2 x 1 icon: left pixel opaque blue, right pixel transparent (mask set, colour black).
  const uint8_t color[8] = {0xFF, 0, 0, 0, 0, 0, 0, 0};
  // Each 2 x 1 row is 6 bytes of pixel data padded to 8. The first three mask bytes are 0, so the
  // blue pixel is opaque, and the next three are 0xFF, so that pixel is transparent.
  const uint8_t mask[8] = {0, 0, 0, 0xFF, 0xFF, 0xFF, 0, 0};
  OLE_HANDLE c = CreateBitmap(2, 1, 24, color), m = CreateBitmap(2, 1, 24, mask);
  OLE_HANDLE icon = CreateIconIndirect(c, m);
  DeleteObject(c);
  DeleteObject(m);
  ComPtr<IDispatch> obj;
  ASSERT_EQ(CreatePictureObject(PICTYPE_ICON, icon, true, IID_IDispatch, obj.putVoid()), S_OK);
  auto p = NewPicture();
  p->put_BackgroundColor(kGreen);
  ASSERT_EQ(p->put_Picture(obj.get()), S_OK);
  EXPECT_EQ(PixelOf(p.get(), 0, 0), kBlue);
  // The transparent pixel shows the green background underneath.
  EXPECT_EQ(PixelOf(p.get(), 1, 0), kGreen);
}

TEST(Picture, BitmapAndIconHandles) {
  auto p = PictureOf(2, 3, [](int x, int y) { return uint32_t(0x010203 * (x + 2 * y + 1)); });
  OLE_HANDLE hb = 0;
  ASSERT_EQ(p->get__HBITMAP(&hb), S_OK);
  ASSERT_NE(hb, 0);
  auto q = NewPicture();
  ASSERT_EQ(q->put__HBITMAP(hb), S_OK);
  EXPECT_EQ(BytesOf(q.get()), BytesOf(p.get()));
  // Deleting the handle leaves hb stale. put__HBITMAP still returns S_OK on it but empties the
  // picture.
  EXPECT_TRUE(DeleteObject(hb));
  // A handle that cannot be described empties the picture.
  ASSERT_EQ(q->put__HBITMAP(hb), S_OK);
  int16_t w = 1;
  q->get_WidthPixels(&w);
  EXPECT_EQ(w, 0);

  OLE_HANDLE hi = 0;
  EXPECT_EQ(p->get__HICON(nullptr), E_POINTER);
  ASSERT_EQ(p->get__HICON(&hi), S_OK);
  ASSERT_EQ(q->put__HICON(hi), S_OK);
  EXPECT_EQ(BytesOf(q.get()), BytesOf(p.get()));
  EXPECT_TRUE(DestroyIcon(hi));
  // A destroyed icon is refused with E_HANDLE, unlike a stale bitmap handle. A handle of 0
  // succeeds and empties the picture.
  EXPECT_EQ(q->put__HICON(hi), E_HANDLE);
  ASSERT_EQ(q->put__HICON(0), S_OK);
  q->get_WidthPixels(&w);
  EXPECT_EQ(w, 0);
  // An empty picture leaves the out value alone.
  OLE_HANDLE untouched = 77;
  EXPECT_EQ(q->get__HICON(&untouched), S_OK);
  EXPECT_EQ(untouched, 77);
}

TEST(Picture, GrabFromWindow) {
  auto p = NewPicture(2, 2);
  // Without a display the desktop cannot be captured.
  EXPECT_EQ(p->GrabFromWindow(Var::Missing()), ORIN_E_NODISPLAY);
  // A number that names no registered window gives E_HANDLE.
  EXPECT_EQ(p->GrabFromWindow(Var::I4(123456)), E_HANDLE);
  // The size callback reports 3 x 2, which replaces the picture's 2 x 2. The draw callback writes
  // r * 10 + x into byte 2 of each pixel, the red byte.
  OLE_HANDLE win = RegisterWindow({[](int32_t* w, int32_t* h) { *w = 3, *h = 2; },
                                   [](uint8_t* bits, int32_t w, int32_t h, int32_t stride) {
                                     for (int32_t r = 0; r < h; ++r)
                                       for (int32_t x = 0; x < w; ++x) bits[r * stride + 3 * x + 2] = uint8_t(r * 10 + x);
                                   }});
  ASSERT_EQ(p->GrabFromWindow(Var::I4(win)), S_OK);
  int16_t w = 0;
  p->get_WidthPixels(&w);
  EXPECT_EQ(w, 3);
  // Pixel (2,1) has r = 1 and x = 2, so its red byte is 12 and its colour is 12.
  EXPECT_EQ(PixelOf(p.get(), 2, 1), 12u);
  UnregisterWindow(win);
}

}  // namespace
}  // namespace orin::imaging::test

namespace orin::imaging::test {
namespace {

// A view object that paints every pixel one colour.
class Painter final : public IOrinViewObject {
 public:
  HRESULT QueryInterface(REFIID iid, void** out) override {
    // Only IOrinViewObject is listed in the table.
    return QueryInterfaceTable(this, iid, out, Entry<IOrinViewObject>());
  }
  ORIN_IMPLEMENT_REFCOUNT()
  HRESULT Draw(uint8_t* bits, int32_t width, int32_t height, int32_t stride) override {
    // Byte 0 of each pixel is blue, so every pixel reads back as the colour 0xAB0000.
    for (int32_t r = 0; r < height; ++r)
      for (int32_t x = 0; x < width; ++x) bits[r * stride + 3 * x] = 0xAB;  // blue
    return S_OK;
  }

 private:
  // The destructor is private, so a Painter can only be destroyed through its reference count and
  // never on the stack.
  virtual ~Painter() = default;
  RefCount refs_;
};

TEST(Picture, ViewObjectsDrawIntoThePictureAtItsSize) {
  auto p = NewPicture(3, 2);
  auto* painter = new Painter();
  Var v = Var::AttachUnknown(painter);
  // GrabFromWindow also takes a view object. It draws at the picture's current 3 x 2 size, which
  // is why the width stays 3.
  ASSERT_EQ(p->GrabFromWindow(v), S_OK);
  int16_t w = 0;
  p->get_WidthPixels(&w);
  EXPECT_EQ(w, 3);
  EXPECT_EQ(PixelOf(p.get(), 2, 1), 0xAB0000u);
}

TEST(Picture, MetafilePictureObjectsAreRefused) {
  OLE_HANDLE b = CreateBitmap(2, 2, 24, nullptr);
  ComPtr<IDispatch> obj;
  // A bitmap handle labelled as a metafile, created without ownership, so the test deletes it
  // itself at the end.
  ASSERT_EQ(CreatePictureObject(PICTYPE_METAFILE, b, false, IID_IDispatch, obj.putVoid()), S_OK);
  auto p = PictureOf(1, 1, [](int, int) { return 7u; });
  EXPECT_EQ(p->put_Picture(obj.get()), E_INVALIDARG);
  // The refusal leaves the existing pixel at 7.
  EXPECT_EQ(PixelOf(p.get(), 0, 0), 7u);
  DeleteObject(b);
}

}  // namespace
}  // namespace orin::imaging::test
