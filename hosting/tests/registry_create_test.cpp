// Registration of a component server and creation of its objects through the registry file.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include "orin/bstr.h"
#include "orin/registry_script.h"
#include "temp_registry.h"
#include "test_server.h"

namespace orin::test {
namespace {

// Resolves symbolic links and relative parts so paths compare with the resolved path the
// registration writes; if realpath fails, the path comes back unchanged.
std::string RealPath(const char* path) {
  char buf[PATH_MAX];
  return ::realpath(path, buf) ? buf : path;
}

// Registry paths of the test server's Counter class and type library, built from their braced
// identifier strings.
const std::string kCounterKey = "HKEY_CLASSES_ROOT\\CLSID\\" + GuidToString(CLSID_TestCounter);
const std::string kTypeLibKey = "HKEY_CLASSES_ROOT\\TypeLib\\" + GuidToString(LIBID_TestServer);

class RegistrationTest : public TempRegistry {
 protected:
  // ASSERT inside a void helper ends only the helper, not the calling test; the registry error
  // text is streamed to explain a failure.
  void registerServer() { ASSERT_EQ(RegisterServer(ORIN_TEST_SERVER), S_OK) << RegistryErrorText(); }
};

// One registration writes the class keys (resolved module path, threading model, ProgID with
// CurVer) and the type library keys.
TEST_F(RegistrationTest, RegistersClassesAndTypeLibrary) {
  registerServer();
  auto tree = load();
  const std::string module = RealPath(ORIN_TEST_SERVER);
  EXPECT_EQ(defaultOf(*tree, kCounterKey + "\\InprocServer32"), module);
  EXPECT_EQ(*tree->find(kCounterKey + "\\InprocServer32")->value("ThreadingModel"), "Both");
  EXPECT_EQ(defaultOf(*tree, "HKEY_CLASSES_ROOT\\OrinTest.Counter\\CurVer"), "OrinTest.Counter.1");
  EXPECT_EQ(defaultOf(*tree, "HKEY_CLASSES_ROOT\\CLSID\\" + GuidToString(CLSID_TestFailing)), "Failing Class");
  EXPECT_EQ(defaultOf(*tree, kTypeLibKey + "\\1.0"), "ORINTEST");
  EXPECT_EQ(defaultOf(*tree, kTypeLibKey + "\\1.0\\0\\linux"), module);
  EXPECT_EQ(defaultOf(*tree, kTypeLibKey + "\\1.0\\FLAGS"), "0");
  // HELPDIR is the module path up to its last slash, e.g. "/a/b/libx.so" gives "/a/b".
  EXPECT_EQ(defaultOf(*tree, kTypeLibKey + "\\1.0\\HELPDIR"), module.substr(0, module.rfind('/')));
}

TEST_F(RegistrationTest, RegisteringTwiceLeavesOneSetAndUnregisteringKeepsClsid) {
  // A class of another server under CLSID; it must outlive both registering and unregistering this
  // one.
  writeFile("[HKCR\\CLSID\\{00000000-0000-0000-0000-000000000001}]\n@=\"someone else\"\n");
  registerServer();
  const std::string once = readFile();
  registerServer();
  // Registering again produces a file that is byte for byte the same, so nothing is duplicated.
  EXPECT_EQ(readFile(), once);

  // The second argument set to true unregisters the module.
  ASSERT_EQ(RegisterServer(ORIN_TEST_SERVER, true), S_OK);
  auto tree = load();
  const RegistryKey* cr = tree->child("HKEY_CLASSES_ROOT");
  ASSERT_NE(cr, nullptr);
  ASSERT_NE(cr->child("CLSID"), nullptr);
  EXPECT_EQ(cr->child("CLSID")->children().size(), 1u);  // only the other class is left
  ASSERT_NE(cr->child("TypeLib"), nullptr);
  // The TypeLib key itself stays, but this server's library entry under it is gone.
  EXPECT_TRUE(cr->child("TypeLib")->children().empty());
  EXPECT_EQ(cr->child("OrinTest.Counter"), nullptr);
  EXPECT_EQ(cr->child("OrinTest.Counter.1"), nullptr);
  EXPECT_EQ(cr->child("OrinTest.Failing"), nullptr);
  // Unregistering what is not registered still succeeds.
  EXPECT_EQ(RegisterServer(ORIN_TEST_SERVER, true), S_OK);
}

TEST_F(RegistrationTest, CreatesByProgIdAndByClassIdentifier) {
  registerServer();
  const std::u16string braced = GuidToString16(CLSID_TestCounter);
  // The ProgID, the versioned ProgID, the ProgID in other letter case and the braced class
  // identifier must all name the same class.
  for (std::u16string_view name : {std::u16string_view(kCounterProgId), std::u16string_view(kCounterProgIdVersioned),
                                   std::u16string_view(u"orintest.COUNTER"), std::u16string_view(braced)}) {
    SCOPED_TRACE(Utf16ToUtf8(name));
    ComPtr<ITestCounter> counter;
    ASSERT_EQ(CreateObject(name, &counter), S_OK) << RegistryErrorText();
    int32_t live = 0;
    // counter is declared inside the loop and released at the end of each pass, so each newly
    // created object sees exactly one live instance.
    EXPECT_EQ(counter->LiveInstances(&live), S_OK);
    EXPECT_EQ(live, 1);
  }
  CLSID clsid;
  ASSERT_EQ(CLSIDFromProgID(kCounterProgId, &clsid), S_OK);
  EXPECT_EQ(clsid, CLSID_TestCounter);
  std::u16string progId;
  ASSERT_EQ(ProgIDFromCLSID(CLSID_TestCounter, &progId), S_OK);
  // ProgIDFromCLSID gives the versioned ProgID, not the version-independent one.
  EXPECT_EQ(progId, kCounterProgIdVersioned);

  ComPtr<IUnknown> failing;
  // The failure code from creating the Failing class reaches the caller unchanged.
  EXPECT_EQ(CreateObject(u"OrinTest.Failing", &failing), E_OUTOFMEMORY);
  ComPtr<IUnknown> outer, inner;
  ASSERT_EQ(CreateObject(kCounterProgId, &outer), S_OK);
  // Passing outer as the controlling unknown asks for aggregation, which the Counter class
  // refuses.
  EXPECT_EQ(CoCreateInstance(CLSID_TestCounter, outer.get(), CLSCTX_ALL, IID_IUnknown, inner.putVoid()),
            CLASS_E_NOAGGREGATION);
}

// Where a class was found is remembered for a moment; each way the registry can change under
// it must still be seen: this process's own unregistering, another registry file named by
// ORIN_REGISTRY, and another process's change once the moment has passed.
TEST_F(RegistrationTest, RememberedClassesFollowRegistryChanges) {
  registerServer();
  const std::u16string braced = GuidToString16(CLSID_TestCounter);
  ComPtr<IUnknown> obj;
  ASSERT_EQ(CreateObject(braced, &obj), S_OK) << RegistryErrorText();

  // Unregistering in this process must be seen at once, even though the class was found a moment
  // ago.
  ASSERT_EQ(RegisterServer(ORIN_TEST_SERVER, true), S_OK);
  EXPECT_EQ(CreateObject(braced, &obj), REGDB_E_CLASSNOTREG);
  registerServer();
  ASSERT_EQ(CreateObject(braced, &obj), S_OK) << RegistryErrorText();

  const std::string other = dir_ + "/other-registry";
  ::setenv("ORIN_REGISTRY", other.c_str(), 1);
  // ORIN_REGISTRY now names a file that was never written, so the class is unknown there.
  EXPECT_EQ(CreateObject(braced, &obj), REGDB_E_CLASSNOTREG);
  ::setenv("ORIN_REGISTRY", path_.c_str(), 1);
  ASSERT_EQ(CreateObject(braced, &obj), S_OK) << RegistryErrorText();

  writeFile("");  // as another process would: no write of this one is counted
  ::usleep(150'000);
  // The pause lets the remembered lookup lapse; the class is then looked up again in the file that
  // has just been emptied.
  EXPECT_EQ(CreateObject(braced, &obj), REGDB_E_CLASSNOTREG);
}

TEST_F(RegistrationTest, VersionIndependentProgIdMayNameOnlyItsCurrentVersion) {
  registerServer();
  std::string error;
  // Alias has only a CurVer and no CLSID of its own; CLSIDFromProgID must follow CurVer to
  // OrinTest.Counter.1. The empty braces mean no replacements, and false means register.
  ASSERT_EQ(RunRegistryScript("HKCR { Alias { CurVer = s 'OrinTest.Counter.1' } }", {}, false, &error), S_OK) << error;
  CLSID clsid;
  ASSERT_EQ(CLSIDFromProgID(u"Alias", &clsid), S_OK);
  EXPECT_EQ(clsid, CLSID_TestCounter);
}

struct FailureCase {
  const char* what;
  const char16_t* name;
  HRESULT expected;
};

TEST_F(RegistrationTest, CreationFailuresHaveTheirCodes) {
  registerServer();
  // dladdr finds the file of the loaded library holding RegistryFilePath; the NoEntry class points
  // at that library, which the cases treat as one without DllGetClassObject.
  const std::string auto_ = [] {
    Dl_info info{};
    ::dladdr(reinterpret_cast<void*>(&RegistryFilePath), &info);
    return RealPath(info.dli_fname);
  }();
  std::string error;
  // Classes whose module is missing, or is a library without the entry point.
  ASSERT_EQ(RunRegistryScript(
                "HKCR {\n"
                " Gone = s '' { CLSID = s '{00000000-0000-0000-0000-00000000000A}' }\n"
                " NoEntry { CLSID = s '{00000000-0000-0000-0000-00000000000B}' }\n"
                " Garbled { CLSID = s 'not a guid' }\n"
                " Unbound = s 'x'\n"
                " NoRemove CLSID {\n"
                "  {00000000-0000-0000-0000-00000000000A} { InprocServer32 = s '/nonexistent/libgone.so' }\n"
                "  {00000000-0000-0000-0000-00000000000B} { InprocServer32 = s '%AUTO%' }\n"
                " }\n"
                "}\n",
                {{"AUTO", auto_}}, false, &error),
            S_OK)
      << error;
  // Each name is asked for with a fresh creation; the cases cover lookup, name syntax and module
  // loading failures.
  const FailureCase cases[] = {
      {"unknown ProgID", u"OrinTest.Nothing", REGDB_E_CLASSNOTREG},
      {"ProgID without class", u"Unbound", REGDB_E_CLASSNOTREG},
      {"ProgID with malformed class", u"Garbled", REGDB_E_INVALIDVALUE},
      {"unregistered class identifier", u"{00000000-0000-0000-0000-00000000000C}", REGDB_E_CLASSNOTREG},
      {"malformed class identifier", u"{00000000-0000", CO_E_CLASSSTRING},
      {"invalid ProgID", u"a\\b", CO_E_CLASSSTRING},
      {"empty name", u"", CO_E_CLASSSTRING},
      {"module does not load", u"Gone", CO_E_DLLNOTFOUND},
      {"module without DllGetClassObject", u"NoEntry", CO_E_ERRORINDLL},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.what);
    // out starts non-null so the check below proves that a failed creation clears it.
    void* out = reinterpret_cast<void*>(0x1);
    EXPECT_EQ(CreateObject(c.name, IID_IUnknown, &out), c.expected) << RegistryErrorText();
    EXPECT_EQ(out, nullptr);
  }
  // A null out pointer is refused with E_POINTER.
  EXPECT_EQ(CreateObject(u"Gone", IID_IUnknown, nullptr), E_POINTER);
  void* gone = nullptr;
  // Creating Gone again so that the error text comes from the module load rather than from the
  // E_POINTER call just before.
  CreateObject(u"Gone", IID_IUnknown, &gone);
  EXPECT_NE(RegistryErrorText().find("/nonexistent/libgone.so"), std::string::npos) << RegistryErrorText();
  void* out = nullptr;
  // Context 0x4 asks only for a local server; the class has only an in-process server, so it
  // counts as not registered.
  EXPECT_EQ(CoGetClassObject(CLSID_TestCounter, 0x4 /* local server */, IID_IClassFactory, &out), REGDB_E_CLASSNOTREG);
}

TEST_F(RegistrationTest, DamagedRegistryGivesReadErrorEverywhere) {
  const std::string damaged = "[HKCR\\OrinTest.Counter]\n@=\"unterminated\n";
  writeFile(damaged);
  ComPtr<IUnknown> obj;
  EXPECT_EQ(CreateObject(kCounterProgId, &obj), REGDB_E_READREGDB);
  EXPECT_EQ(CreateObject(GuidToString16(CLSID_TestCounter), &obj), REGDB_E_READREGDB);
  EXPECT_NE(RegistryErrorText().find("line 2"), std::string::npos) << RegistryErrorText();
  EXPECT_EQ(RegisterServer(ORIN_TEST_SERVER), REGDB_E_READREGDB);
  EXPECT_EQ(RegisterServer(ORIN_TEST_SERVER, true), S_OK);  // unregistering never fails
  // The damaged file is left exactly as it was: neither call rewrote it.
  EXPECT_EQ(readFile(), damaged);
}

TEST_F(RegistrationTest, ModuleRegistrationFailuresHaveTheirCodes) {
  // A module file that does not exist gives CO_E_DLLNOTFOUND, and the error text names it.
  EXPECT_EQ(RegisterServer(dir_ + "/missing.so"), CO_E_DLLNOTFOUND);
  EXPECT_NE(RegistryErrorText().find("missing.so"), std::string::npos);

  // The second class's script is malformed: the module is registered in one update, so nothing
  // of it is, not even the first class.
  EXPECT_EQ(RegisterServer(ORIN_TEST_SERVER_BAD), DISP_E_EXCEPTION);
  // rfind with position 0 is a starts-with check: the message must begin with the script's line
  // and fault.
  EXPECT_EQ(RegistryErrorText().rfind("line 5: expected a value type", 0), 0u) << RegistryErrorText();
  auto tree = load();
  EXPECT_EQ(tree->find(kCounterKey), nullptr);
  EXPECT_EQ(tree->find("HKEY_CLASSES_ROOT\\OrinTest.Failing"), nullptr);
  EXPECT_EQ(tree->find(kTypeLibKey), nullptr);
}

TEST_F(RegistrationTest, ScriptErrorLeavesTheFileUntouched) {
  registerServer();
  const std::string before = readFile();
  std::string error;
  EXPECT_EQ(RunRegistryScript("HKCR { NoRemove CLSID { ForceRemove X = s 'a' } \n Broken = s }", {}, true, &error),
            DISP_E_EXCEPTION);
  EXPECT_EQ(error.rfind("line 2:", 0), 0u) << error;
  // The script's error also becomes the text RegistryErrorText returns.
  EXPECT_EQ(RegistryErrorText(), error);
  EXPECT_EQ(readFile(), before);
}

}  // namespace
}  // namespace orin::test
