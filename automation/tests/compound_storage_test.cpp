// Compound documents with one named stream: round trips, errors, and replacing files safely.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "orin/storage.h"

namespace orin {
namespace {

// Each test gets its own new directory under TMPDIR, or /tmp when that is unset or empty. path
// names the document file inside it, and the file is not created yet.
class CompoundStorageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* t = std::getenv("TMPDIR");
    dir = std::string(t && *t ? t : "/tmp") + "/orin_storage_XXXXXX";
    // mkdtemp replaces the X's in place, so dir holds the real name afterwards.
    ASSERT_NE(mkdtemp(dir.data()), nullptr);
    path = dir + "/dict.orin";
  }
  // The whole directory is removed, including anything a test turned into a folder.
  void TearDown() override { std::system(("rm -rf '" + dir + "'").c_str()); }

  // Creates the named stream, writes all bytes and commits. With commit false, nothing is written
  // until the stream's final release at the end of this function.
  void Store(const std::string& bytes, std::u16string_view name = u"OrinDictionary", bool commit = true) {
    ComPtr<IStream> s;
    ASSERT_EQ(CreateCompoundFileStream(path, name, s.put()), S_OK);
    uint32_t written = 0;
    ASSERT_EQ(s->Write(bytes.data(), static_cast<uint32_t>(bytes.size()), &written), S_OK);
    if (commit) {
      ASSERT_EQ(s->Commit(0), S_OK);
    }
  }
  // Opens the stream read-only and copies out its whole contents. EXPECT is used rather than
  // ASSERT because ASSERT cannot be used in a function that returns a value. "<failed>" cannot
  // match any expected content.
  std::string Load(std::u16string_view name = u"OrinDictionary") {
    ComPtr<IStream> s;
    HRESULT hr = OpenCompoundFileStream(path, name, s.put());
    EXPECT_EQ(hr, S_OK) << HResultName(hr);
    if (FAILED(hr)) return "<failed>";
    std::string bytes;
    EXPECT_EQ(GetMemoryStreamBytes(s.get(), &bytes), S_OK);
    return bytes;
  }
  // Lists every entry except those starting with '.', so a temporary file left beside the document
  // would show up. The readdir order is not fixed, so results are only compared with one-element
  // lists.
  std::vector<std::string> Files() {
    std::vector<std::string> names;
    DIR* d = opendir(dir.c_str());
    while (dirent* e = readdir(d))
      if (e->d_name[0] != '.') names.push_back(e->d_name);
    closedir(d);
    return names;
  }

  std::string dir, path;
};

// Deterministic bytes that do not simply repeat every 256 bytes: i * 7 cycles modulo 256, and i /
// 251 shifts that cycle. For example, i = 251 gives 1757 + 1 = 1758, which is 222 as a byte. A
// sector read from the wrong offset therefore compares unequal.
std::string Pattern(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>(i * 7 + i / 251);
  return s;
}

TEST_F(CompoundStorageTest, StreamsOfEverySizeRoundTrip) {
  // Empty, small (kept in the document's mini stream) and large (ordinary sectors).
  for (size_t n : {size_t{0}, size_t{23}, size_t{4095}, size_t{4096}, size_t{100000}}) {
    // 4095 and 4096 sit on either side of the compound-file cutoff for the mini stream. Each size
    // also replaces the document written by the size before it.
    SCOPED_TRACE(n);
    std::string bytes = Pattern(n);
    Store(bytes);
    EXPECT_EQ(Load(), bytes);
  }
  EXPECT_EQ(Files(), std::vector<std::string>{"dict.orin"});  // no temporary left behind
}

TEST_F(CompoundStorageTest, ReleaseWithoutCommitStillWritesTheDocument) {
  // No Commit is called, yet Load finds the bytes, so the final release writes the document.
  Store("abc", u"OrinDictionary", false);
  EXPECT_EQ(Load(), "abc");
  {
    ComPtr<IStream> untouched;
    // The stream is created and released without any write.
    ASSERT_EQ(CreateCompoundFileStream(path, u"Other", untouched.put()), S_OK);
  }
  EXPECT_EQ(Load(u"Other"), "");  // a stream never written still makes the document
}

TEST_F(CompoundStorageTest, OpenedStreamsAreReadOnlyAndFoundWithoutRegardToCase) {
  Store("hello");
  // The lower-case name still finds the stream written as "OrinDictionary".
  EXPECT_EQ(Load(u"orindictionary"), "hello");
  ComPtr<IStream> s;
  ASSERT_EQ(OpenCompoundFileStream(path, u"OrinDictionary", s.put()), S_OK);
  EXPECT_EQ(s->Write("x", 1, nullptr), STG_E_ACCESSDENIED);
  STATSTG st{};
  ASSERT_EQ(s->Stat(&st, 0), S_OK);
  // Stat reports the stream's size: the five bytes of "hello".
  EXPECT_EQ(st.cbSize, 5u);
}

TEST_F(CompoundStorageTest, OpenFailuresSayWhy) {
  ComPtr<IStream> s;
  // Both a missing file and a directory given as the path count as not found.
  EXPECT_EQ(OpenCompoundFileStream(dir + "/missing", u"OrinDictionary", s.put()), STG_E_FILENOTFOUND);
  EXPECT_EQ(OpenCompoundFileStream(dir, u"OrinDictionary", s.put()), STG_E_FILENOTFOUND);
  { std::ofstream(path) << "just text, not a compound document"; }
  // Short text, a 4096-byte run of one letter, and an empty file are all refused at the header
  // check.
  EXPECT_EQ(OpenCompoundFileStream(path, u"OrinDictionary", s.put()), STG_E_INVALIDHEADER);
  { std::ofstream(path) << std::string(4096, 'x'); }
  EXPECT_EQ(OpenCompoundFileStream(path, u"OrinDictionary", s.put()), STG_E_INVALIDHEADER);
  { std::ofstream out(path); }
  EXPECT_EQ(OpenCompoundFileStream(path, u"OrinDictionary", s.put()), STG_E_INVALIDHEADER);
  Store("x");
  EXPECT_EQ(OpenCompoundFileStream(path, u"Another", s.put()), STG_E_FILENOTFOUND);
  // After the last failed open the out pointer is left empty.
  EXPECT_FALSE(s);
}

TEST_F(CompoundStorageTest, DamagedDocumentsFailCleanly) {
  std::string bytes = Pattern(100000);
  Store(bytes);
  std::ifstream in(path, std::ios::binary);
  // Takes the whole file image so that shorter copies of it can be written back.
  std::string image((std::istreambuf_iterator<char>(in)), {});
  in.close();
  ASSERT_GT(image.size(), 100000u);
  // Cut at the header, inside the data, and just before the directory and allocation tables.
  for (size_t keep : {size_t{511}, size_t{600}, size_t{4096}, image.size() / 2, image.size() - 600, image.size() - 1}) {
    SCOPED_TRACE(keep);
    { std::ofstream(path, std::ios::binary | std::ios::trunc) << image.substr(0, keep); }
    ComPtr<IStream> s;
    HRESULT hr = OpenCompoundFileStream(path, u"OrinDictionary", s.put());
    // A cut document may open only if it then yields exactly the original bytes. Any failure must
    // be one of the three codes below, never a partial or wrong read.
    if (SUCCEEDED(hr)) {
      std::string back;
      ASSERT_EQ(GetMemoryStreamBytes(s.get(), &back), S_OK);
      EXPECT_EQ(back, bytes);  // only a cut in unused padding may still read back whole
    } else {
      EXPECT_TRUE(hr == STG_E_INVALIDHEADER || hr == STG_E_READFAULT || hr == STG_E_FILENOTFOUND) << HResultName(hr);
    }
  }
}

TEST_F(CompoundStorageTest, NamesAreChecked) {
  ComPtr<IStream> s;
  // The refused names are empty, 32 units long, containing a slash or backslash, or a lone
  // surrogate. A compound-file directory name holds at most 31 units plus a terminator.
  for (std::u16string name : {std::u16string(), std::u16string(32, u'a'), std::u16string(u"a/b"),
                              std::u16string(u"a\\b"), std::u16string(u"\xD800")}) {
    EXPECT_EQ(CreateCompoundFileStream(path, name, s.put()), STG_E_INVALIDNAME);
    EXPECT_EQ(OpenCompoundFileStream(path, name, s.put()), STG_E_INVALIDNAME);
  }
  Store("x", std::u16string(31, u'\u00e9'));  // 31 units of a non-ASCII letter are fine
  // The name is written with lower-case letters and found with upper-case ones, so case folding
  // goes beyond ASCII.
  EXPECT_EQ(Load(std::u16string(31, u'\u00c9')), "x");
}

TEST_F(CompoundStorageTest, FailedWritesLeaveNoFileBehind) {
  ComPtr<IStream> s;
  HRESULT hr = CreateCompoundFileStream(dir + "/no/such/folder/x", u"OrinDictionary", s.put());
  EXPECT_TRUE(FAILED(hr));  // found at creation, not at the final release
  EXPECT_FALSE(s);

  // The target turns into something that cannot be replaced before the write happens.
  ASSERT_EQ(CreateCompoundFileStream(path, u"OrinDictionary", s.put()), S_OK);
  ASSERT_EQ(s->Write("abc", 3, nullptr), S_OK);
  // The target path becomes a non-empty directory, so the finished document cannot replace it.
  ASSERT_EQ(mkdir(path.c_str(), 0755), 0);
  { std::ofstream(path + "/keep") << "x"; }
  EXPECT_TRUE(FAILED(s->Commit(0)));
  s.reset();  // the final release tries again and fails quietly
  // Neither the failed Commit nor the release leaves a temporary file, and the directory is still
  // in place.
  EXPECT_EQ(Files(), std::vector<std::string>{"dict.orin"});
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
}

TEST_F(CompoundStorageTest, ReplacingKeepsThePreviousDocumentUntilCommit) {
  Store("old");
  ComPtr<IStream> s;
  ASSERT_EQ(CreateCompoundFileStream(path, u"OrinDictionary", s.put()), S_OK);
  ASSERT_EQ(s->Write("new!", 4, nullptr), S_OK);
  // Until Commit, readers still get the previous document.
  EXPECT_EQ(Load(), "old");
  ASSERT_EQ(s->Commit(0), S_OK);
  EXPECT_EQ(Load(), "new!");
}

TEST_F(CompoundStorageTest, OtherReadersSeeTheSameDocument) {
  // olefile is an independent Python reader of compound files. The test is skipped when it cannot
  // be imported.
  if (std::system("/usr/bin/python3 -c 'import olefile' 2>/dev/null") != 0) GTEST_SKIP() << "no olefile";
  std::string bytes = Pattern(5000);
  Store(bytes);
  std::string out = dir + "/olefile.out";
  // Prints the stream list and the stream's bytes as hex into a file next to the document.
  std::string cmd = "/usr/bin/python3 -c \"import olefile,sys; o=olefile.OleFileIO(sys.argv[1]); "
                    "sys.stdout.write(repr(o.listdir()) + ' ' + o.openstream('OrinDictionary').read().hex())\" '" +
                    path + "' > '" + out + "'";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  std::ifstream in(out);
  std::string text((std::istreambuf_iterator<char>(in)), {});
  // Lower-case hex, to match Python's bytes.hex().
  static const char* kHex = "0123456789abcdef";
  std::string hex;
  for (unsigned char c : bytes) {
    hex += kHex[c >> 4];
    hex += kHex[c & 15];
  }
  EXPECT_EQ(text, "[['OrinDictionary']] " + hex);
}

TEST_F(CompoundStorageTest, RevertLeavesThePreviousFileAlone) {
  Store("before");
  {
    ComPtr<IStream> s;
    ASSERT_EQ(CreateCompoundFileStream(path, u"OrinDictionary", s.put()), S_OK);
    ASSERT_EQ(s->Write("half", 4, nullptr), S_OK);
    // Revert drops the write, and the release after it then writes nothing.
    ASSERT_EQ(s->Revert(), S_OK);
  }  // the release writes nothing
  EXPECT_EQ(Load(), "before");
  EXPECT_EQ(Files(), std::vector<std::string>{"dict.orin"});
  {
    ComPtr<IStream> s;
    ASSERT_EQ(CreateCompoundFileStream(path, u"OrinDictionary", s.put()), S_OK);
    // Revert on a stream that has no changes succeeds, and later writes are kept.
    ASSERT_EQ(s->Revert(), S_OK);
    ASSERT_EQ(s->Write("after", 5, nullptr), S_OK);  // changes after a revert count again
  }
  EXPECT_EQ(Load(), "after");
}

}  // namespace
}  // namespace orin
