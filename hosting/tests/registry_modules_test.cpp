// The component servers of an installation: their list, registering them all or only those the
// registry does not name, what an unregistered class tells the user, and modules that come from
// another installation than the runtime.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <vector>

#include "orin/ids.h"
#include "temp_registry.h"
#include "test_server.h"

namespace orin::test {
namespace {

namespace fs = std::filesystem;

class InstalledModulesTest : public TempRegistry {
 protected:
  // An installation in dir_/prefix/lib: a copy of the test server, listed with `list`.
  std::string makeInstallation(const std::string& list) {
    const std::string lib = dir_ + "/prefix/lib";
    fs::create_directories(lib + "/orin");
    fs::copy_file(ORIN_TEST_SERVER, lib + "/libtestserver.so.0");
    std::ofstream(lib + "/orin/modules") << list;
    return fs::canonical(lib).string();
  }
  // The module the registry names for the test server's Counter class.
  std::string counterModule() {
    auto tree = load();
    return defaultOf(*tree, "HKEY_CLASSES_ROOT\\CLSID\\" + GuidToString(CLSID_TestCounter) + "\\InprocServer32");
  }
};

TEST_F(InstalledModulesTest, ListHoldsPlainFileNamesOnly) {
  const std::string lib = makeInstallation(
      "# the servers\n"
      "libtestserver.so.0\n"
      "\n"
      "../elsewhere/libevil.so\n"
      "/abs/libevil.so\n"
      "..\n"
      "liblast.so.0  \r\n");
  EXPECT_EQ(InstalledModules(lib), (std::vector<std::string>{"libtestserver.so.0", "liblast.so.0"}));
  EXPECT_TRUE(InstalledModules(dir_).empty());
}

TEST_F(InstalledModulesTest, FindsTheModuleFolderOfAPrefix) {
  const std::string lib = makeInstallation("libtestserver.so.0\n");
  struct Case {
    const char* what;
    std::string prefix;
    std::string folder;
  };
  const Case cases[] = {
      {"the prefix", dir_ + "/prefix", lib},
      {"the library folder itself", lib, lib},
      {"a prefix without servers", dir_, ""},
      {"a prefix that does not exist", dir_ + "/nothing", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(FindInstalledModuleFolder(c.prefix), c.folder);
  }
}

TEST_F(InstalledModulesTest, RegistersWhatTheRegistryDoesNotNameYet) {
  const std::string lib = makeInstallation("libtestserver.so.0\n");
  const std::string module = lib + "/libtestserver.so.0";
  std::vector<std::string> done;
  ASSERT_EQ(RegisterInstalledModules(lib, false, false, &done), S_OK) << RegistryErrorText();
  EXPECT_EQ(done, std::vector<std::string>{module});
  EXPECT_EQ(counterModule(), module);
  ComPtr<ITestCounter> counter;
  EXPECT_EQ(CreateObject(kCounterProgId, &counter), S_OK) << RegistryErrorText();

  // Already named by the registry: left alone, unless all are asked for.
  done.clear();
  const std::string before = readFile();
  ASSERT_EQ(RegisterInstalledModules(lib, false, false, &done), S_OK);
  EXPECT_TRUE(done.empty());
  EXPECT_EQ(readFile(), before);
  ASSERT_EQ(RegisterInstalledModules(lib, true, false, &done), S_OK);
  EXPECT_EQ(done, std::vector<std::string>{module});

  // Named for another module (the build's own server): this installation's copy is registered.
  ASSERT_EQ(RegisterServer(ORIN_TEST_SERVER), S_OK);
  done.clear();
  ASSERT_EQ(RegisterInstalledModules(lib, false, false, &done), S_OK);
  EXPECT_EQ(done, std::vector<std::string>{module});
  EXPECT_EQ(counterModule(), module);

  ASSERT_EQ(RegisterInstalledModules(lib, true, true, &done), S_OK);
  EXPECT_EQ(counterModule(), "<absent key>");
}

TEST_F(InstalledModulesTest, FailuresNameTheModule) {
  const std::string lib = makeInstallation("libtestserver.so.0\nlibmissing.so.0\n");
  std::vector<std::string> done;
  EXPECT_EQ(RegisterInstalledModules(lib, true, false, &done), CO_E_DLLNOTFOUND);
  EXPECT_EQ(done, std::vector<std::string>{lib + "/libtestserver.so.0"});  // the first one is in
  EXPECT_NE(RegistryErrorText().find(lib + "/libmissing.so.0"), std::string::npos) << RegistryErrorText();

  EXPECT_EQ(RegisterInstalledModules(dir_, true, false, &done), CO_E_DLLNOTFOUND);
  EXPECT_NE(RegistryErrorText().find(dir_ + "/orin/modules"), std::string::npos) << RegistryErrorText();
}

// A class the registry does not know: the message names the class as asked for, the ProgID of
// one of our own classes asked for by identifier, and the command that registers it. This runtime
// comes from a build tree (no module list), so the command names the module beside it.
TEST_F(InstalledModulesTest, UnregisteredClassesSayHowToRegisterThem) {
  const std::string lib = RuntimeFolder();
  ASSERT_FALSE(lib.empty());
  struct Case {
    const char* what;
    std::u16string asked;
    std::vector<std::string> mentions;
  };
  const Case cases[] = {
      {"a ProgID of ours", u"ORINDICT.OrinShDict", {"ProgID ORINDICT.OrinShDict is not registered", "orin-regsvr " + lib + "/liborindict.so"}},
      {"a versioned ProgID of ours", u"ORINCORE.OrinPicture.1", {"ProgID ORINCORE.OrinPicture.1", "orin-regsvr " + lib + "/liborincore.so"}},
      {"a class identifier of ours", GuidToString16(CLSID_OrinDirectPlay),
       {GuidToString(CLSID_OrinDirectPlay) + " (ORINPEER.OrinDirectPlay) is not registered", "orin-regsvr " + lib + "/liborinpeer.so"}},
      {"someone else's ProgID", u"OrinTest.Nothing", {"ProgID OrinTest.Nothing is not registered", "orin-regsvr MODULE.so", "--all PREFIX"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ComPtr<IUnknown> object;
    EXPECT_EQ(CreateObject(c.asked, &object), REGDB_E_CLASSNOTREG);
    for (const std::string& m : c.mentions) EXPECT_NE(RegistryErrorText().find(m), std::string::npos) << RegistryErrorText();
  }
}

// A module lying beside another runtime than the one loading it is told once on standard error;
// one beside no runtime (a plug-in of the program's own) is not.
TEST_F(InstalledModulesTest, ModulesOfAnotherInstallationAreReported) {
  const std::string other = dir_ + "/other/lib";
  fs::create_directories(other);
  fs::copy_file(ORIN_TEST_SERVER, other + "/libtestserver.so.0");
  for (const auto& entry : fs::directory_iterator(RuntimeFolder())) {
    const std::string name = entry.path().filename().string();
    if (name.rfind("liborinauto.so", 0) == 0) std::ofstream(other + "/" + name) << "another runtime";
  }
  const std::string module = fs::canonical(other).string() + "/libtestserver.so.0";

  struct Step {
    const char* what;
    std::string registered;
    bool reported;
  };
  const Step steps[] = {
      {"the build's own server", ORIN_TEST_SERVER, false},
      {"a copy beside another runtime", module, true},
      {"the same copy again", module, false},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    ASSERT_EQ(RegisterServer(s.registered), S_OK) << RegistryErrorText();
    ::testing::internal::CaptureStderr();
    ComPtr<ITestCounter> counter;
    EXPECT_EQ(CreateObject(kCounterProgId, &counter), S_OK) << RegistryErrorText();
    const std::string said = ::testing::internal::GetCapturedStderr();
    if (s.reported) {
      EXPECT_NE(said.find(module + " was registered from another installation"), std::string::npos) << said;
      EXPECT_NE(said.find("orin-regsvr --all " + RuntimeFolder()), std::string::npos) << said;
    } else {
      EXPECT_EQ(said, "");
    }
  }
}

}  // namespace
}  // namespace orin::test
