// Memory and file streams behave alike: the same cases run over both kinds.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "orin/stream.h"

namespace orin {
namespace {

// Creates a fresh directory under TMPDIR, or under /tmp when TMPDIR is unset or empty. mkdtemp
// rewrites the XXXXXX in place; if it fails, /tmp itself is returned.
std::string TempDir() {
  const char* t = std::getenv("TMPDIR");
  std::string dir = std::string(t && *t ? t : "/tmp") + "/orin_stream_XXXXXX";
  if (!mkdtemp(dir.data())) return "/tmp";
  return dir;
}

// One run of the suite: name becomes the test name suffix, and file picks a file stream over a
// memory one.
struct Kind {
  const char* name;
  bool file;
};

class StreamTest : public ::testing::TestWithParam<Kind> {
 protected:
  // Every test starts with an empty stream. For files, FileMode::Create makes the file inside a
  // directory of its own.
  void SetUp() override {
    dir_ = TempDir();
    path_ = dir_ + "/data.bin";
    ASSERT_EQ(Open(s.put()), S_OK);
  }
  void TearDown() override {
    // The stream is released before its file and directory are removed.
    s.reset();
    std::remove(path_.c_str());
    rmdir(dir_.c_str());
  }
  HRESULT Open(IStream** out) {
    return GetParam().file ? CreateFileStream(path_, FileMode::Create, out) : CreateMemoryStream(out);
  }
  void Put(std::string_view text) {
    uint32_t written = 0;
    ASSERT_EQ(s->Write(text.data(), static_cast<uint32_t>(text.size()), &written), S_OK);
    ASSERT_EQ(written, text.size());
  }
  std::string ReadAll(IStream* from) {
    // Reads from the start, up to 4096 bytes, and trims the buffer to the count actually read.
    EXPECT_EQ(from->Seek(0, STREAM_SEEK_SET, nullptr), S_OK);
    std::string out(4096, '\0');
    uint32_t read = 0;
    from->Read(out.data(), static_cast<uint32_t>(out.size()), &read);
    out.resize(read);
    return out;
  }
  // A zero move from the current position reports the position without changing it.
  uint64_t Pos() {
    uint64_t p = 0;
    EXPECT_EQ(s->Seek(0, STREAM_SEEK_CUR, &p), S_OK);
    return p;
  }

  std::string dir_, path_;
  ComPtr<IStream> s;
};

TEST_P(StreamTest, ReadsComeShortAtTheEnd) {
  Put("hello");
  ASSERT_EQ(s->Seek(1, STREAM_SEEK_SET, nullptr), S_OK);
  char buf[8] = {};
  uint32_t read = 99;
  // read is seeded with 99 so each call is seen to write the count.
  EXPECT_EQ(s->Read(buf, 2, &read), S_OK);
  EXPECT_EQ(read, 2u);
  EXPECT_EQ(std::string(buf, 2), "el");
  // Only 2 of the 8 requested bytes remain after position 3, so the read is short and reports
  // S_FALSE.
  EXPECT_EQ(s->Read(buf, 8, &read), S_FALSE);
  EXPECT_EQ(read, 2u);
  EXPECT_EQ(std::string(buf, 2), "lo");
  EXPECT_EQ(s->Read(buf, 8, &read), S_FALSE);
  EXPECT_EQ(read, 0u);
  // A zero-length read succeeds, and the count pointer may be null.
  EXPECT_EQ(s->Read(buf, 0, nullptr), S_OK);
}

TEST_P(StreamTest, SeekFromEveryOrigin) {
  Put("0123456789");
  struct Case { int64_t move; uint32_t origin; HRESULT hr; uint64_t pos; };
  // Traced over 10 bytes: 3; +2 is 5; -5 is 0; -1 would be negative; END-4 is 6; END-11 would be
  // -1; END+5 is 15, past the end, allowed; INT64_MAX from 15 leaves the signed 64-bit range; 3 is
  // no origin.
  const Case cases[] = {
      {3, STREAM_SEEK_SET, S_OK, 3},       {2, STREAM_SEEK_CUR, S_OK, 5},
      {-5, STREAM_SEEK_CUR, S_OK, 0},      {-1, STREAM_SEEK_CUR, STG_E_INVALIDFUNCTION, 0},
      {-4, STREAM_SEEK_END, S_OK, 6},      {-11, STREAM_SEEK_END, STG_E_INVALIDFUNCTION, 6},
      {-1, STREAM_SEEK_SET, STG_E_INVALIDFUNCTION, 6}, {INT64_MIN, STREAM_SEEK_END, STG_E_INVALIDFUNCTION, 6},
      {5, STREAM_SEEK_END, S_OK, 15},      {INT64_MAX, STREAM_SEEK_CUR, STG_E_INVALIDFUNCTION, 15},
      {0, 3, STG_E_INVALIDFUNCTION, 15},
  };
  for (const auto& c : cases) {
    uint64_t p = 777;
    EXPECT_EQ(s->Seek(c.move, c.origin, &p), c.hr) << c.move << " from " << c.origin;
    if (SUCCEEDED(c.hr)) {
      EXPECT_EQ(p, c.pos);
    }
    EXPECT_EQ(Pos(), c.pos);  // a failed seek leaves the position alone
  }
}

TEST_P(StreamTest, WritingPastTheEndFillsTheGapWithZeros) {
  Put("ab");
  // Moves to position 4, two bytes past the end of "ab".
  ASSERT_EQ(s->Seek(2, STREAM_SEEK_CUR, nullptr), S_OK);
  Put("cd");
  EXPECT_EQ(ReadAll(s.get()), std::string("ab\0\0cd", 6));
  STATSTG st{};
  ASSERT_EQ(s->Stat(&st, STATFLAG_NONAME), S_OK);
  EXPECT_EQ(st.cbSize, 6u);
}

TEST_P(StreamTest, SetSizeKeepsThePosition) {
  Put("abcdef");
  // Truncating below the position does not move it, so it stays at 6.
  ASSERT_EQ(s->SetSize(3), S_OK);
  EXPECT_EQ(Pos(), 6u);
  STATSTG st{};
  ASSERT_EQ(s->Stat(&st, 0), S_OK);
  EXPECT_EQ(st.cbSize, 3u);
  ASSERT_EQ(s->SetSize(5), S_OK);
  // Growing back to 5 adds zero bytes, not the old "de".
  EXPECT_EQ(ReadAll(s.get()), std::string("abc\0\0", 5));
}

TEST_P(StreamTest, CopyToCountsWhatMoved) {
  Put("0123456789");
  ComPtr<IStream> dest;
  ASSERT_EQ(CreateMemoryStream(dest.put()), S_OK);
  ASSERT_EQ(s->Seek(2, STREAM_SEEK_SET, nullptr), S_OK);
  uint64_t read = 0, written = 0;
  ASSERT_EQ(s->CopyTo(dest.get(), 3, &read, &written), S_OK);
  EXPECT_EQ(read, 3u);
  EXPECT_EQ(written, 3u);
  // UINT64_MAX asks for everything left, 10 - 5 = 5 bytes.
  ASSERT_EQ(s->CopyTo(dest.get(), UINT64_MAX, &read, &written), S_OK);  // the rest
  EXPECT_EQ(read, 5u);
  EXPECT_EQ(ReadAll(dest.get()), "23456789");
  EXPECT_EQ(s->CopyTo(nullptr, 1, &read, &written), E_POINTER);
}

TEST_P(StreamTest, ClonesShareBytesButNotPosition) {
  Put("abcd");
  ASSERT_EQ(s->Seek(1, STREAM_SEEK_SET, nullptr), S_OK);
  ComPtr<IStream> c;
  // The clone starts at the source's position 1 but moves on its own.
  ASSERT_EQ(s->Clone(c.put()), S_OK);
  char b[2];
  uint32_t read = 0;
  ASSERT_EQ(c->Read(b, 2, &read), S_OK);
  EXPECT_EQ(std::string(b, 2), "bc");
  EXPECT_EQ(Pos(), 1u);
  // Bytes written through s at its position 1 show through the clone, so both see one buffer.
  Put("XY");
  EXPECT_EQ(ReadAll(c.get()), "aXYd");
}

TEST_P(StreamTest, NullPointersAreRefused) {
  uint32_t n = 5;
  EXPECT_EQ(s->Read(nullptr, 1, &n), E_POINTER);
  // The count is cleared even when the call is refused.
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(s->Write(nullptr, 1, nullptr), E_POINTER);
  EXPECT_EQ(s->Stat(nullptr, 0), E_POINTER);
  EXPECT_EQ(s->Clone(nullptr), E_POINTER);
}

// The lambda turns each Kind's name into the instantiated test's suffix.
INSTANTIATE_TEST_SUITE_P(Kinds, StreamTest, ::testing::Values(Kind{"memory", false}, Kind{"file", true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(MemoryStream, StartsFromACopyAndHandsItsBytesBack) {
  // Includes a zero byte to show the contents are taken by length, not as a C string.
  const char data[] = {'x', '\0', 'y'};
  ComPtr<IStream> s;
  ASSERT_EQ(CreateMemoryStreamFrom(data, sizeof data, s.put()), S_OK);
  uint64_t pos = 9;
  ASSERT_EQ(s->Seek(0, STREAM_SEEK_CUR, &pos), S_OK);
  EXPECT_EQ(pos, 0u);
  std::string bytes;
  ASSERT_EQ(GetMemoryStreamBytes(s.get(), &bytes), S_OK);
  EXPECT_EQ(bytes, std::string(data, 3));
  ComPtr<IStream> clone;
  ASSERT_EQ(s->Clone(clone.put()), S_OK);
  EXPECT_EQ(GetMemoryStreamBytes(clone.get(), &bytes), S_OK);
  // A null buffer with zero length gives an empty stream.
  EXPECT_EQ(CreateMemoryStreamFrom(nullptr, 0, s.put()), S_OK);
}

TEST(FileStream, ErrorsCarryTheSystemErrorNumber) {
  std::string dir = TempDir();
  ComPtr<IStream> s;
  // Read and ReadWrite never create a file, so a missing one gives ENOENT; so does Create under a
  // missing directory.
  EXPECT_EQ(CreateFileStream(dir + "/missing", FileMode::Read, s.put()), HResultFromErrno(ENOENT));
  EXPECT_EQ(CreateFileStream(dir + "/missing", FileMode::ReadWrite, s.put()), HResultFromErrno(ENOENT));
  EXPECT_EQ(CreateFileStream(dir, FileMode::Read, s.put()), HResultFromErrno(EISDIR));
  EXPECT_EQ(CreateFileStream(dir + "/no/such/dir", FileMode::Create, s.put()), HResultFromErrno(ENOENT));

  std::string path = dir + "/f";
  { std::ofstream(path) << "abc"; }
  ASSERT_EQ(CreateFileStream(path, FileMode::Read, s.put()), S_OK);
  uint32_t written = 7;
  // A stream opened for reading refuses writes with EBADF and reports 0 bytes written.
  HRESULT hr = s->Write("x", 1, &written);
  EXPECT_EQ(hr, HResultFromErrno(EBADF));
  EXPECT_EQ(written, 0u);
  std::string bytes;
  // Only memory streams hand back their bytes.
  EXPECT_EQ(GetMemoryStreamBytes(s.get(), &bytes), E_INVALIDARG);

  // Unlike Create, ReadWrite keeps the existing contents, so appending at the end yields "abcd".
  ASSERT_EQ(CreateFileStream(path, FileMode::ReadWrite, s.put()), S_OK);  // keeps the contents
  ASSERT_EQ(s->Seek(0, STREAM_SEEK_END, nullptr), S_OK);
  ASSERT_EQ(s->Write("d", 1, nullptr), S_OK);
  ASSERT_EQ(s->Commit(0), S_OK);
  // Releasing the stream closes the file before it is read back.
  s.reset();
  std::ifstream in(path);
  std::string text((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(text, "abcd");
  std::remove(path.c_str());
  rmdir(dir.c_str());
}

TEST(ClassStm, WritesTheBinaryGuidLayout) {
  const CLSID id = {0x11223344, 0x5566, 0x7788, {0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF, 0x00}};
  ComPtr<IStream> s;
  ASSERT_EQ(CreateMemoryStream(s.put()), S_OK);
  ASSERT_EQ(WriteClassStm(s.get(), id), S_OK);
  std::string bytes;
  ASSERT_EQ(GetMemoryStreamBytes(s.get(), &bytes), S_OK);
  EXPECT_EQ(bytes, std::string("\x44\x33\x22\x11\x66\x55\x88\x77\x99\xAA\xBB\xCC\xDD\xEE\xFF\x00", 16));
  ASSERT_EQ(s->Seek(0, STREAM_SEEK_SET, nullptr), S_OK);
  CLSID back{};
  ASSERT_EQ(ReadClassStm(s.get(), &back), S_OK);
  EXPECT_EQ(back, id);
  // The first read consumed all 16 bytes, so a second read finds none.
  EXPECT_EQ(ReadClassStm(s.get(), &back), STG_E_READFAULT);  // nothing left
}

TEST(TaskAllocator, AllocatesReallocatesAndRefusesTheImpossible) {
  // Even a zero-byte request returns a non-null pointer that realloc accepts.
  void* p = CoTaskMemAlloc(0);
  ASSERT_NE(p, nullptr);
  p = CoTaskMemRealloc(p, 100);
  ASSERT_NE(p, nullptr);
  std::memset(p, 0xAB, 100);
  // A failed realloc returns null and leaves the old block, with its contents, owned by the
  // caller.
  void* q = CoTaskMemRealloc(p, SIZE_MAX);
  EXPECT_EQ(q, nullptr);  // p is still ours
  EXPECT_EQ(static_cast<uint8_t*>(p)[99], 0xAB);
  // Reallocating to zero frees the block and returns null.
  EXPECT_EQ(CoTaskMemRealloc(p, 0), nullptr);  // frees
  EXPECT_EQ(CoTaskMemAlloc(SIZE_MAX), nullptr);
  CoTaskMemFree(nullptr);
  // Reallocating null acts as a fresh allocation.
  void* r = CoTaskMemRealloc(nullptr, 8);
  ASSERT_NE(r, nullptr);
  CoTaskMemFree(r);
}

}  // namespace
}  // namespace orin
