/*
 * Tests the registry store, from the in-memory key tree up to the file on disk. It covers
 * case-insensitive key and value names, the text format's round trip and its line-numbered read
 * errors, and then file updates. UpdateRegistryFile reads the file, calls a change callback and
 * writes only when the change succeeds and alters something. The file tests run on TempRegistry,
 * so each has its own folder and ORIN_REGISTRY points at path_. RegistrySnapshot and load() read
 * that same file.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <thread>
#include <vector>

#include "temp_registry.h"

namespace orin::test {
namespace {

using namespace std::literals;

// Lookups and setValue match names without regard to ASCII case, but the first spelling given is
// kept: setting THREADINGMODEL after ThreadingModel replaces the value with Free under the old
// name. RegistryRootName expands the short hkcr, passes a long root through and gives an empty
// name for an unknown one.
TEST(RegistryKeyTest, NamesIgnoreAsciiCaseAndKeepTheirSpelling) {
  RegistryKey tree;
  RegistryKey& clsid = tree.createChild("HKEY_CLASSES_ROOT").createChild("CLSID");
  EXPECT_EQ(&tree.createChild("hkey_classes_root").createChild("clsid"), &clsid);
  EXPECT_EQ(tree.find("HKEY_CLASSES_ROOT\\Clsid"), &clsid);
  EXPECT_EQ(clsid.name(), "CLSID");
  clsid.setValue("ThreadingModel", "Both");
  clsid.setValue("THREADINGMODEL", "Free");
  ASSERT_EQ(clsid.values().size(), 1u);
  EXPECT_EQ(clsid.values().begin()->first, "ThreadingModel");
  EXPECT_EQ(*clsid.value("threadingmodel"), "Free");
  // find gives null as soon as one segment is missing; it does not create the path.
  EXPECT_EQ(tree.find("HKEY_CLASSES_ROOT\\Missing\\Deeper"), nullptr);
  EXPECT_EQ(RegistryRootName("hkcr"), "HKEY_CLASSES_ROOT");
  EXPECT_EQ(RegistryRootName("HKEY_PERFORMANCE_DATA"), "HKEY_PERFORMANCE_DATA");
  EXPECT_EQ(RegistryRootName("HKXX"), "");
}

// Format, parse and format again must give identical text. So escaping has to survive brackets,
// quotes, backslashes, control characters, comment characters and non-ASCII bytes in key names,
// value names and values.
TEST(RegistryTextTest, RoundTripsAwkwardNamesAndValues) {
  RegistryKey tree;
  // The key name holds brackets and quotes, which the section syntax must not cut at.
  RegistryKey& key = tree.createChild("HKEY_CURRENT_USER").createChild("odd ] [name] \"q\" ü");
  key.setDefaultValue("back\\slash \"quoted\"\nline\r\ttab ; # ü");
  // A value name made only of characters that mean something in a value line, with an empty value.
  key.setValue("=\"\\", "");
  // A key with no values and no children must still appear in the text.
  key.createChild("empty");
  tree.createChild("HKEY_CLASSES_ROOT").createChild("A").setDefaultValue("");
  const std::string text = FormatRegistryText(tree);

  RegistryKey back;
  std::string error;
  // On failure the message and the text are printed to show where parsing stopped.
  ASSERT_EQ(ParseRegistryText(text, &back, &error), S_OK) << error << "\n" << text;
  EXPECT_EQ(FormatRegistryText(back), text);
  const RegistryKey* again = back.find("HKEY_CURRENT_USER\\odd ] [name] \"q\" ü");
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(*again->defaultValue(), *key.defaultValue());
  EXPECT_EQ(*again->value("=\"\\"), "");
  EXPECT_NE(again->child("empty"), nullptr);
  // An empty default value is kept apart from none.
  ASSERT_TRUE(back.find("HKEY_CLASSES_ROOT\\A")->defaultValue().has_value());
}

// The reader accepts a UTF-8 byte order mark, ; and # comment lines, blank lines, CRLF endings,
// leading and trailing blanks and the short root HKCR. A later section naming an existing key in
// another case adds to that key: A\B keeps x while A gets z.
TEST(RegistryTextTest, ReadsShortRootsCommentsCarriageReturnsAndByteOrderMark) {
  RegistryKey tree;
  std::string error;
  ASSERT_EQ(ParseRegistryText("\xEF\xBB\xBF; c\r\n# c\r\n\r\n  [HKCR\\A\\B]\r\n  @=\"x\"\r\n\"n\"=\"y\"  \r\n[hkcr\\a]\n@=\"z\"\n",
                              &tree, &error), S_OK) << error;
  EXPECT_EQ(*tree.find("HKEY_CLASSES_ROOT\\A\\B")->defaultValue(), "x");
  // The value was written as "n" and is found as "N".
  EXPECT_EQ(*tree.find("HKEY_CLASSES_ROOT\\A\\B")->value("N"), "y");
  EXPECT_EQ(*tree.find("HKEY_CLASSES_ROOT\\A")->defaultValue(), "z");
}

// One damaged input. what labels the trace, and message is the prefix the error text must start
// with, line number included.
struct DamagedCase {
  const char* what;
  // string_view, so the NUL case keeps its embedded zero byte through the sv literal.
  std::string_view text;
  const char* message;
};

const DamagedCase kDamaged[] = {
    {"unknown root", "[HKEY_NOWHERE\\A]\n", "line 1: unknown root key"},
    {"value before any key", "\n\"a\"=\"b\"\n", "line 2: value outside any key"},
    {"section without closing bracket", "[HKCR\\A\n", "line 1: malformed section line"},
    {"text after section", "[HKCR\\A] x\n", "line 1: malformed section line"},
    {"empty key name", "[HKCR\\A\\\\B]\n", "line 1: invalid key name ''"},
    {"empty path", "[]\n", "line 1: unknown root key"},
    {"unterminated value", "[HKCR\\A]\n@=\"abc\n", "line 2: missing closing quote"},
    {"unknown escape", "[HKCR\\A]\n@=\"\\q\"\n", "line 2: unknown escape"},
    {"backslash at the end", "[HKCR\\A]\n@=\"abc\\", "line 2: missing closing quote"},
    {"unquoted value", "[HKCR\\A]\n@=abc\n", "line 2: expected =\"text\""},
    {"no equals sign", "[HKCR\\A]\n\"n\" \"v\"\n", "line 2: expected =\"text\""},
    {"text after value", "[HKCR\\A]\n@=\"a\" \"b\"\n", "line 2: unexpected text after the value"},
    {"empty value name", "[HKCR\\A]\n\"\"=\"b\"\n", "line 2: empty value name"},
    {"stray text", "[HKCR\\A]\nhello\n", "line 2: unexpected text"},
    {"NUL byte", "[HKCR\\A]\n@=\"a\0b\"\n"sv, "line 2: NUL byte"},
};

// rfind(message, 0) == 0 checks that the error begins with the expected message.
TEST(RegistryTextTest, DamagedTextGivesReadErrorWithLine) {
  for (const DamagedCase& c : kDamaged) {
    SCOPED_TRACE(c.what);
    RegistryKey tree;
    std::string error;
    EXPECT_EQ(ParseRegistryText(c.text, &tree, &error), REGDB_E_READREGDB);
    EXPECT_EQ(error.rfind(c.message, 0), 0u) << "message: " << error;
  }
}

// HKCR followed by kMaxRegistryDepth segments is refused, so that many keys below the root is
// already too deep.
TEST(RegistryTextTest, RefusesPathsBeyondTheDepthLimit) {
  std::string text = "[HKCR";
  for (int i = 0; i < kMaxRegistryDepth; ++i) text += "\\k";
  text += "]\n";
  RegistryKey tree;
  std::string error;
  EXPECT_EQ(ParseRegistryText(text, &tree, &error), REGDB_E_READREGDB);
}

class RegistryFileTest : public TempRegistry {};

// A missing file is not an error: the result is S_FALSE and the tree stays empty.
TEST_F(RegistryFileTest, MissingFileIsAnEmptyRegistry) {
  RegistryKey tree;
  std::string error;
  EXPECT_EQ(ReadRegistryFile(path_, &tree, &error), S_FALSE);
  EXPECT_TRUE(tree.empty());
}

// Writing to a/b/registry creates both folders. Afterwards only the registry and its lock file
// remain there.
TEST_F(RegistryFileTest, UpdateCreatesFoldersAndLeavesNoTemporaryFiles) {
  const std::string nested = dir_ + "/a/b/registry";
  std::string error;
  ASSERT_EQ(UpdateRegistryFile(nested, [](RegistryKey& tree) {
    tree.createChild("HKEY_CLASSES_ROOT").createChild("X").setDefaultValue("1");
    return S_OK;
  }, &error), S_OK) << error;
  RegistryKey tree;
  ASSERT_EQ(ReadRegistryFile(nested, &tree, &error), S_OK);
  EXPECT_EQ(*tree.find("HKEY_CLASSES_ROOT\\X")->defaultValue(), "1");
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir_ + "/a/b")) names.push_back(entry.path().filename());
  // Sorted because directory iteration order is unspecified.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"registry", "registry.lock"}));
}

// A change that returns failure has its code passed back and nothing is written, even though it
// removed a key in memory. A file that does not parse stops the update before the change is
// called, and the error names the file and the line.
TEST_F(RegistryFileTest, FailingChangeOrDamagedFileLeavesTheFileAlone) {
  writeFile("[HKCR\\Keep]\n@=\"me\"\n");
  std::string error;
  EXPECT_EQ(UpdateRegistryFile(path_, [](RegistryKey& tree) {
    tree.createChild("HKEY_CLASSES_ROOT").removeChild("Keep");
    return E_FAIL;
  }, &error), E_FAIL);
  EXPECT_EQ(readFile(), "[HKCR\\Keep]\n@=\"me\"\n");

  const std::string damaged = "[HKCR\\Keep]\n@=\"me\n\x01\x02 garbage";
  writeFile(damaged);
  bool called = false;
  EXPECT_EQ(UpdateRegistryFile(path_, [&](RegistryKey&) { called = true; return S_OK; }, &error), REGDB_E_READREGDB);
  EXPECT_FALSE(called);
  EXPECT_NE(error.find(path_), std::string::npos) << error;
  EXPECT_NE(error.find("line 2"), std::string::npos) << error;
  EXPECT_EQ(readFile(), damaged);
}

// path_ is made a regular file, so no folder can be created for a path below it. The write fails
// with REGDB_E_WRITEREGDB, and the error names that path.
TEST_F(RegistryFileTest, UnwritableLocationGivesWriteError) {
  writeFile("");
  const std::string blocked = path_ + "/registry";  // below a regular file: no folder can be made
  std::string error;
  EXPECT_EQ(UpdateRegistryFile(blocked, [](RegistryKey& tree) {
    tree.createChild("HKEY_CLASSES_ROOT").createChild("X");
    return S_OK;
  }, &error), REGDB_E_WRITEREGDB);
  EXPECT_NE(error.find(blocked), std::string::npos) << error;
  // A change that changes nothing needs no write and so does not fail.
  EXPECT_EQ(UpdateRegistryFile(blocked, [](RegistryKey&) { return S_OK; }, &error), S_OK);
}

// After an update through a symlink, the link is still a link, the new content is in its target
// and the target keeps its 0640 permission bits.
TEST_F(RegistryFileTest, KeepsTheModeOfAnExistingFileAndWritesThroughSymlinks) {
  writeFile("");
  ASSERT_EQ(::chmod(path_.c_str(), 0640), 0);
  const std::string link = dir_ + "/link";
  ASSERT_EQ(::symlink(path_.c_str(), link.c_str()), 0);
  std::string error;
  ASSERT_EQ(UpdateRegistryFile(link, [](RegistryKey& tree) {
    tree.createChild("HKEY_CLASSES_ROOT").createChild("X");
    return S_OK;
  }, &error), S_OK) << error;
  struct stat st;
  ASSERT_EQ(::lstat(link.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  ASSERT_EQ(::stat(path_.c_str(), &st), 0);
  // 07777 drops the file-type bits and keeps the permission, setuid, setgid and sticky bits.
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_NE(readFile().find("[HKEY_CLASSES_ROOT\\X]"), std::string::npos);
}

// Each update opens the lock file itself, so threads contend for the lock as processes do.
TEST_F(RegistryFileTest, ConcurrentUpdatesLoseNoKeys) {
  // 4 threads × 25 updates each add a uniquely named key Kt_i. Any update lost to a
  // read-modify-write race would leave fewer than 100 children.
  constexpr int kThreads = 4;
  constexpr int kEach = 25;
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by value because the loop variable keeps changing; failures is atomic because
    // every thread increments it.
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        std::string error;
        HRESULT hr = UpdateRegistryFile(path_, [&](RegistryKey& tree) {
          tree.createChild("HKEY_CLASSES_ROOT").createChild("K" + std::to_string(t) + "_" + std::to_string(i));
          return S_OK;
        }, &error);
        if (FAILED(hr)) ++failures;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
  auto tree = load();
  EXPECT_EQ(tree->child("HKEY_CLASSES_ROOT")->children().size(), static_cast<size_t>(kThreads * kEach));
}

// With no file the snapshot is an empty tree. While the file is unchanged the same shared tree
// comes back. Once the file is damaged, the read error is reported.
TEST_F(RegistryFileTest, SnapshotFollowsTheFile) {
  std::shared_ptr<const RegistryKey> first, second;
  std::string error;
  ASSERT_EQ(RegistrySnapshot(&first, &error), S_OK);
  EXPECT_TRUE(first->empty());
  writeFile("[HKCR\\A]\n@=\"1\"\n");
  ASSERT_EQ(RegistrySnapshot(&second, &error), S_OK);
  EXPECT_EQ(*second->find("HKEY_CLASSES_ROOT\\A")->defaultValue(), "1");
  std::shared_ptr<const RegistryKey> third;
  ASSERT_EQ(RegistrySnapshot(&third, &error), S_OK);
  EXPECT_EQ(third, second);  // unchanged file: the same parsed tree
  // The value has no closing quote.
  writeFile("[HKCR\\A]\n@=\"1");
  EXPECT_EQ(RegistrySnapshot(&third, &error), REGDB_E_READREGDB);
}

// ORIN_REGISTRY is used as it stands. Without it, an absolute XDG_CONFIG_HOME gives
// <it>/orin/registry, and a relative one falls back to HOME/.config/orin/registry. The caller's
// XDG_CONFIG_HOME is restored at the end.
TEST(RegistryPathTest, FollowsTheEnvironment) {
  ::setenv("ORIN_REGISTRY", "/x/reg", 1);
  EXPECT_EQ(RegistryFilePath(), "/x/reg");
  ::unsetenv("ORIN_REGISTRY");
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  // Copied because a later setenv may overwrite the string getenv returned.
  std::string saved = xdg ? xdg : "";
  ::setenv("XDG_CONFIG_HOME", "/cfg", 1);
  EXPECT_EQ(RegistryFilePath(), "/cfg/orin/registry");
  ::setenv("XDG_CONFIG_HOME", "relative", 1);  // not absolute: ignored
  EXPECT_EQ(RegistryFilePath(), std::string(std::getenv("HOME")) + "/.config/orin/registry");
  if (xdg) ::setenv("XDG_CONFIG_HOME", saved.c_str(), 1); else ::unsetenv("XDG_CONFIG_HOME");
}

}  // namespace
}  // namespace orin::test
