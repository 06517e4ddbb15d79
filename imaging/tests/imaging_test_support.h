/*
 * Test helpers create objects directly through CreateInstanceOf and move bytes in and out of
 * buffers as binary strings. TempDir gives each test a private folder that is removed, with its
 * contents, at scope end. Pictures are filled and read one pixel at a time through put_Pixel and
 * get_Pixel. RegistryFixture points ORIN_REGISTRY at a file in its own folder before registering
 * the core library.
 */
#pragma once
// Helpers of the imaging tests: a temporary folder, file bytes, objects made directly from the
// component classes, pictures filled from a function, and a registry with liborincore in it.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "orin/module.h"
#include "orin/orincore.h"
#include "orin/registry.h"
#include "orin/safearray.h"
#include "orin_buffer.h"
#include "orin_jpeg.h"
#include "orin_picture.h"

namespace orin::imaging::test {

class TempDir {
 public:
  TempDir() {
    char pattern[] = "/tmp/orin-imaging-XXXXXX";
    // If mkdtemp fails, path_ stays empty and file() then yields "/" followed by the name.
    if (::mkdtemp(pattern)) path_ = pattern;
  }
  ~TempDir() {
    std::error_code ec;
    // The error_code overload keeps removal failures from throwing out of a destructor.
    std::filesystem::remove_all(path_, ec);
  }
  std::string file(const std::string& name) const { return path_ + "/" + name; }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

inline std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}
inline void WriteBytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}
inline bool Exists(const std::string& path) { return std::filesystem::exists(path); }

inline Bstr Name(const std::string& path) { return Bstr::FromUtf8(path); }

template <class T, class I>
ComPtr<I> Make() {
  ComPtr<I> p;
  // EXPECT is used rather than ASSERT, because an ASSERT could not be used in a function that
  // returns a value.
  EXPECT_EQ(CreateInstanceOf<T>(I::kIID, p.putVoid()), S_OK);
  return p;
}
inline ComPtr<IOrinBuffer> NewBuffer() { return Make<OrinBuffer, IOrinBuffer>(); }
inline ComPtr<IOrinJPEG> NewJpeg() { return Make<OrinJPEG, IOrinJPEG>(); }
inline ComPtr<IOrinPicture> NewPicture(int16_t w = 0, int16_t h = 0) {
  auto p = Make<OrinPicture, IOrinPicture>();
  // Zero leaves that dimension as the new picture has it.
  if (w) {
    EXPECT_EQ(p->put_WidthPixels(w), S_OK);
  }
  if (h) {
    EXPECT_EQ(p->put_HeightPixels(h), S_OK);
  }
  return p;
}

inline ComPtr<IOrinBuffer> ViewOf(IOrinPicture* p) {
  ComPtr<IOrinBuffer> v;
  EXPECT_EQ(p->QueryInterface(IID_IOrinBuffer, v.putVoid()), S_OK);
  return v;
}

// The buffer's (or picture storage's) bytes.
inline std::string BytesOf(IOrinBuffer* b) {
  Bstr s;
  EXPECT_EQ(b->get_BinaryString(s.out()), S_OK);
  // The length comes from SysStringByteLen, so embedded zero bytes and odd lengths survive the
  // copy.
  return std::string(reinterpret_cast<const char*>(s.get()), SysStringByteLen(s.get()));
}
inline std::string BytesOf(IOrinPicture* p) { return BytesOf(ViewOf(p).get()); }

inline ComPtr<IOrinBuffer> BufferWith(const std::string& bytes) {
  auto b = NewBuffer();
  // Empty contents are skipped because put_BinaryString refuses an empty string, and a new buffer
  // is already empty.
  if (!bytes.empty()) {
    Bstr s = Bstr::Attach(SysAllocStringByteLen(bytes.data(), static_cast<uint32_t>(bytes.size())));
    EXPECT_EQ(b->put_BinaryString(s.get()), S_OK);
  }
  return b;
}

// A picture of w x h whose pixel (x, y) (storage row y) is f(x, y) as 0x00BBGGRR.
inline ComPtr<IOrinPicture> PictureOf(int16_t w, int16_t h, const std::function<uint32_t(int, int)>& f) {
  auto p = NewPicture(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) EXPECT_EQ(p->put_Pixel(static_cast<int16_t>(x), static_cast<int16_t>(y), f(x, y)), S_OK);
  return p;
}

inline uint32_t PixelOf(IOrinPicture* p, int x, int y) {
  // The sentinel is what comes back if get_Pixel fails without writing the colour.
  OLE_COLOR c = 0xDEADBEEF;
  EXPECT_EQ(p->get_Pixel(static_cast<int16_t>(x), static_cast<int16_t>(y), &c), S_OK);
  return c;
}

inline Var ByteArray(const std::string& bytes, int32_t lbound = 0) {
  SafeArray* a = SafeArrayCreateVector(VT_UI1, lbound, static_cast<uint32_t>(bytes.size()));
  // Data access is skipped for an empty array, which has nothing to copy.
  if (!bytes.empty()) {
    void* d = nullptr;
    SafeArrayAccessData(a, &d);
    std::memcpy(d, bytes.data(), bytes.size());
    SafeArrayUnaccessData(a);
  }
  return Var::AttachArray(a, VT_UI1);
}

// A registry of its own with liborincore registered in it.
class RegistryFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("ORIN_REGISTRY", dir_.file("registry").c_str(), 1);
    ASSERT_EQ(RegisterServer(std::string(ORIN_BUILD_LIB_DIR) + "/liborincore.so"), S_OK);
  }
  // Unsetting ORIN_REGISTRY keeps later tests from using this fixture's registry file, which goes
  // away with dir_.
  void TearDown() override { ::unsetenv("ORIN_REGISTRY"); }
  TempDir dir_;
};

}  // namespace orin::imaging::test
