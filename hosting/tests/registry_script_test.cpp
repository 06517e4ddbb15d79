/*
 * Checks the registration script reader and applier: a script is parsed with a table of
 * replacements into a RegistryScript, then applied to an in-memory RegistryKey tree to register or
 * unregister, and the tree is compared through a flat text dump. Table-driven cases cover valid
 * syntax and the first error with its line number. Further tests cover the nesting limit,
 * ForceRemove keys being rebuilt, NoRemove keys and others' entries being kept on unregistering,
 * and the fixed class scripts. Each test builds its own tree, so the tests share no state.
 */
#include <gtest/gtest.h>

#include <string>

#include "orin/class_scripts.h"
#include "orin/ids.h"
#include "orin/registry_script.h"
#include "orin/registry_store.h"

namespace orin::test {
namespace {

// One line per key ("HKEY_CLASSES_ROOT\A") and per value ("HKEY_CLASSES_ROOT\A @=x",
// "HKEY_CLASSES_ROOT\A N=y"), depth first, names sorted.
void DumpKey(const RegistryKey& key, const std::string& path, std::string& out) {
  // For each key the order is fixed: its path, then its default value, then its named values, then
  // its subkeys, so two dumps compare as text.
  out += path + "\n";
  if (key.defaultValue()) out += path + " @=" + *key.defaultValue() + "\n";
  for (const auto& [name, value] : key.values()) out += path + " " + name + "=" + value + "\n";
  // The path is built from the key's stored name, so the dump shows the spelling kept in the tree,
  // e.g. "A" in the merge case even after "a" was applied.
  for (const auto& [name, child] : key.children()) DumpKey(*child, path + "\\" + child->name(), out);
}

std::string Dump(const RegistryKey& tree) {
  std::string out;
  // The unnamed top node is not printed, so an empty tree dumps as an empty string.
  for (const auto& [name, root] : tree.children()) DumpKey(*root, root->name(), out);
  return out;
}

// MODULE holds a quote, braces and a percent sign to show that replaced text is not read again as
// script; Empty lets a key name become empty.
const RegistryReplacements kReplacements = {
    {"MODULE", "/opt/o'brien {x}/lib%.so"},
    {"Empty", ""},
};

// The script is applied only if parsing succeeded, so a failed parse leaves the tree untouched;
// error may be null when the caller ignores the message.
HRESULT ApplyText(RegistryKey& tree, std::string_view text, bool unregister, std::string* error = nullptr) {
  RegistryScript script;
  std::string ignored;
  HRESULT hr = script.parse(text, kReplacements, error ? error : &ignored);
  if (SUCCEEDED(hr)) script.apply(tree, unregister);
  return hr;
}

struct GoodCase {
  const char* what;
  const char* script;
  const char* registered;  // Dump() after registering into an empty tree
};

// In the replacement case, '%%' gives "%" and '100%%%Empty%' gives "100%" plus the empty
// replacement, i.e. "100%".
const GoodCase kGoodCases[] = {
    {"key, default value, named value and empty subkey",
     "HKCR\n{\n  A = s 'x'\n  {\n    val N = s 'y'\n    B\n  }\n}\n",
     "HKEY_CLASSES_ROOT\nHKEY_CLASSES_ROOT\\A\nHKEY_CLASSES_ROOT\\A @=x\nHKEY_CLASSES_ROOT\\A N=y\n"
     "HKEY_CLASSES_ROOT\\A\\B\n"},
    {"long root names and keywords in any case",
     "HKEY_LOCAL_MACHINE { noremove Software { FORCEREMOVE 'X' VAL_Key } }",
     "HKEY_LOCAL_MACHINE\nHKEY_LOCAL_MACHINE\\Software\nHKEY_LOCAL_MACHINE\\Software\\VAL_Key\n"
     "HKEY_LOCAL_MACHINE\\Software\\X\n"},
    {"quoted keywords are names", "HKCU { 'NoRemove' 'val' }",
     "HKEY_CURRENT_USER\nHKEY_CURRENT_USER\\NoRemove\nHKEY_CURRENT_USER\\val\n"},
    {"doubled quotes", "HKCR { 'it''s' = s 'a''b''' }",
     "HKEY_CLASSES_ROOT\nHKEY_CLASSES_ROOT\\it's\nHKEY_CLASSES_ROOT\\it's @=a'b'\n"},
    {"replacements are taken literally", "HKCR { M = s '%MODULE%' { val '%%' = s '100%%%Empty%' } }",
     "HKEY_CLASSES_ROOT\nHKEY_CLASSES_ROOT\\M\nHKEY_CLASSES_ROOT\\M @=/opt/o'brien {x}/lib%.so\n"
     "HKEY_CLASSES_ROOT\\M %=100%\n"},
    {"replacement names ignore case", "HKCR { M = s '%module%' }",
     "HKEY_CLASSES_ROOT\nHKEY_CLASSES_ROOT\\M\nHKEY_CLASSES_ROOT\\M @=/opt/o'brien {x}/lib%.so\n"},
    {"bare class identifier as key name", "HKCR {\n{63AF9775-A9C3-463D-8F98-A6A8B176C467} = s 'c' }",
     "HKEY_CLASSES_ROOT\nHKEY_CLASSES_ROOT\\{63AF9775-A9C3-463D-8F98-A6A8B176C467}\n"
     "HKEY_CLASSES_ROOT\\{63AF9775-A9C3-463D-8F98-A6A8B176C467} @=c\n"},
    {"bare names end at braces and quotes", "HKCR {\nA{ B}'C'=s'd'}",
     "HKEY_CLASSES_ROOT\nHKEY_CLASSES_ROOT\\A\nHKEY_CLASSES_ROOT\\A\\B\nHKEY_CLASSES_ROOT\\C\nHKEY_CLASSES_ROOT\\C @=d\n"},
    {"several roots; a repeated key merges", "HKCR { A { X } } HKU { B } HKCR { a { Y } }",
     "HKEY_CLASSES_ROOT\nHKEY_CLASSES_ROOT\\A\nHKEY_CLASSES_ROOT\\A\\X\nHKEY_CLASSES_ROOT\\A\\Y\n"
     "HKEY_USERS\nHKEY_USERS\\B\n"},
    {"a value may span lines", "HKCR { A = s 'one\ntwo' }",
     "HKEY_CLASSES_ROOT\nHKEY_CLASSES_ROOT\\A\nHKEY_CLASSES_ROOT\\A @=one\ntwo\n"},
    {"empty script", "  \n\t\n", ""},
};

TEST(RegistryScriptTest, ParsesAndRegisters) {
  for (const GoodCase& c : kGoodCases) {
    SCOPED_TRACE(c.what);
    RegistryKey tree;
    std::string error;
    ASSERT_EQ(ApplyText(tree, c.script, false, &error), S_OK) << error;
    EXPECT_EQ(Dump(tree), c.registered);
  }
}

struct BadCase {
  const char* what;
  const char* script;
  const char* message;  // expected start of the error message
};

// Each case has one fault; the expected message starts with the line where that fault lies.
const BadCase kBadCases[] = {
    {"unknown root", "HKCR { }\nHKXX { }", "line 2: unknown root key 'HKXX'"},
    {"root without block", "HKCR\nA", "line 2: expected '{' after HKEY_CLASSES_ROOT"},
    {"stray closing brace", "}", "line 1: expected a root key"},
    {"unclosed block", "HKCR {\n  A {\n    B\n", "line 2: the block of 'A' has no closing '}'"},
    {"missing value type", "HKCR {\n  A = 'x'\n}", "line 2: expected a value type"},
    {"unsupported value type", "HKCR {\n\n  A = d '5'\n}", "line 3: unsupported value type 'd'"},
    {"unquoted value", "HKCR { A = s x }", "line 1: expected a quoted text"},
    {"value at the end of the script", "HKCR { A = s", "line 1: expected a quoted text"},
    {"value on a root", "HKCR { val X = s 'y' }", "line 1: a root key cannot hold values"},
    {"val without equals sign", "HKCR { A {\n val X s 'y' } }", "line 2: expected '='"},
    {"val without a name", "HKCR { A { val = s 'y' } }", "line 1: expected a value name"},
    {"both remove flags", "HKCR { NoRemove ForceRemove A }", "line 1: a key cannot be both"},
    {"flag without key name", "HKCR { NoRemove }", "line 1: expected a key name, found '}'"},
    {"unclosed quote", "HKCR {\n 'abc\n}\n", "line 2: quoted text without its closing quote"},
    {"unknown replacement", "HKCR {\n\n A = s '%NOPE%' }", "line 3: unknown replacement %NOPE%"},
    {"lone percent sign", "HKCR { A = s '100%' }", "line 1: '%' without its closing '%'"},
    {"backslash in key name", "HKCR { 'a\\b' }", "line 1: invalid key name 'a\\b'"},
    {"key name empty after replacement", "HKCR { %Empty% }", "line 1: invalid key name ''"},
    {"unclosed braced name", "HKCR {\n {63AF9775 }", "line 2: '{63AF9775' without its closing '}'"},
    {"brace glued to a name", "HKCR {A }", "line 1: '{A' without its closing '}'"},
};

TEST(RegistryScriptTest, ReportsTheFirstFaultWithItsLine) {
  for (const BadCase& c : kBadCases) {
    SCOPED_TRACE(c.what);
    RegistryKey tree;
    std::string error;
    EXPECT_EQ(ApplyText(tree, c.script, false, &error), DISP_E_EXCEPTION);
    EXPECT_EQ(error.rfind(c.message, 0), 0u) << "message: " << error;
    // Nothing of a faulty script reaches the tree, not even the part before the fault.
    EXPECT_TRUE(tree.empty());
  }
}

TEST(RegistryScriptTest, RefusesNestingBeyondTheLimit) {
  std::string deep = "HKCR {";
  // Opens kMaxRegistryDepth nested K blocks under the root's own block.
  for (int i = 0; i < kMaxRegistryDepth; ++i) deep += " K {";
  // Closes every K block plus the root's, so the braces balance and the only fault left is the
  // depth.
  for (int i = 0; i <= kMaxRegistryDepth; ++i) deep += " }";
  RegistryKey tree;
  std::string error;
  EXPECT_EQ(ApplyText(tree, deep, false, &error), DISP_E_EXCEPTION);
  EXPECT_NE(error.find("nested too deeply"), std::string::npos) << error;
}

// A class registration script: a ProgID with its CLSID, and a ForceRemove class key under a
// NoRemove CLSID key.
constexpr char kClassScript[] = R"(HKCR
{
	Test.Thing.1 = s 'Thing Class'
	{
		CLSID = s '{11111111-2222-3333-4444-555555555555}'
	}
	NoRemove CLSID
	{
		ForceRemove {11111111-2222-3333-4444-555555555555} = s 'Thing Class'
		{
			ForceRemove 'Programmable'
			InprocServer32 = s '%MODULE%'
			{
				val ThreadingModel = s 'Both'
			}
		}
	}
}
)";

TEST(RegistryScriptTest, RegisteringTwiceRebuildsForceRemoveKeys) {
  RegistryKey tree;
  ASSERT_EQ(ApplyText(tree, kClassScript, false), S_OK);
  const std::string once = Dump(tree);
  // Leftovers of an older registration under the ForceRemove key disappear.
  RegistryKey& stale = tree.find("HKEY_CLASSES_ROOT\\CLSID\\{11111111-2222-3333-4444-555555555555}")->createChild("Stale");
  stale.setDefaultValue("old");
  ASSERT_EQ(ApplyText(tree, kClassScript, false), S_OK);
  // The dump matches the first one because the ForceRemove key was deleted and rebuilt, taking
  // Stale with it.
  EXPECT_EQ(Dump(tree), once);
}

TEST(RegistryScriptTest, UnregisteringRemovesWhatTheScriptOwns) {
  RegistryKey tree;
  // A class the script does not own, under the shared CLSID key.
  tree.createChild("HKEY_CLASSES_ROOT").createChild("CLSID").createChild("{Other}").setDefaultValue("other class");
  ASSERT_EQ(ApplyText(tree, kClassScript, false), S_OK);
  ASSERT_EQ(ApplyText(tree, kClassScript, true), S_OK);
  // Only the NoRemove CLSID key and the other class are left; the ProgID and the ForceRemove class
  // key are gone.
  EXPECT_EQ(Dump(tree),
            "HKEY_CLASSES_ROOT\nHKEY_CLASSES_ROOT\\CLSID\nHKEY_CLASSES_ROOT\\CLSID\\{Other}\n"
            "HKEY_CLASSES_ROOT\\CLSID\\{Other} @=other class\n");
  // Unregistering again, or from an empty registry, changes nothing.
  ASSERT_EQ(ApplyText(tree, kClassScript, true), S_OK);
  // The NoRemove CLSID key is still kept after a second unregistering.
  EXPECT_NE(tree.find("HKEY_CLASSES_ROOT\\CLSID"), nullptr);
  RegistryKey empty;
  ASSERT_EQ(ApplyText(empty, kClassScript, true), S_OK);
  // Unregistering from an empty tree creates no keys on the way.
  EXPECT_TRUE(empty.empty());
}

TEST(RegistryScriptTest, UnregisteringKeepsKeysThatStillHoldOthersSubkeys) {
  RegistryKey tree;
  ASSERT_EQ(ApplyText(tree, "HKCR { A = s 'a' { val V = s 'v' val W = s 'w' NoRemove Shared { Mine } } }", false), S_OK);
  // Theirs is added below the NoRemove key after registering, so the script does not own it.
  tree.find("HKEY_CLASSES_ROOT\\A\\Shared")->createChild("Theirs");
  ASSERT_EQ(ApplyText(tree, "HKCR { A { val V = s 'v' NoRemove Shared { Mine } } }", true), S_OK);
  // A stays because the NoRemove key below it stays; the value the script names is gone.
  EXPECT_EQ(Dump(tree),
            "HKEY_CLASSES_ROOT\nHKEY_CLASSES_ROOT\\A\nHKEY_CLASSES_ROOT\\A @=a\nHKEY_CLASSES_ROOT\\A W=w\n"
            "HKEY_CLASSES_ROOT\\A\\Shared\nHKEY_CLASSES_ROOT\\A\\Shared\\Theirs\n");
}

// The values one class script must register; each pointer refers to a fixed identifier.
struct ClassRow {
  const char* script;
  const CLSID* clsid;
  const char* progId;
  const char* description;
  const char* threading;
  const GUID* libid;
};

const ClassRow kClassRows[] = {
    {kScriptOrinBuffer, &CLSID_OrinBuffer, "ORINCORE.OrinBuffer", "OrinBuffer Class", "Both", &LIBID_ORINCORE},
    {kScriptOrinPicture, &CLSID_OrinPicture, "ORINCORE.OrinPicture", "OrinPicture Class", "Both", &LIBID_ORINCORE},
    {kScriptOrinJPEG, &CLSID_OrinJPEG, "ORINCORE.OrinJPEG", "OrinJPEG Class", "Both", &LIBID_ORINCORE},
    {kScriptOrinDictionary, &CLSID_OrinDictionary, "ORINDICT.OrinDictionary", "OrinDictionary Class", "Both", &LIBID_ORINDICT},
    {kScriptOrinShDict, &CLSID_OrinShDict, "ORINDICT.OrinShDict", "OrinShDict Class", "Free", &LIBID_ORINDICT},
    {kScriptOrinMbvVariant, &CLSID_OrinMbvVariant, "ORINDICT.OrinMbvVariant", "OrinMbvVariant Class", "Both", &LIBID_ORINDICT},
};

TEST(ClassScriptsTest, RegisterTheFixedIdentifiersProgIdsAndThreadingModels) {
  for (const ClassRow& row : kClassRows) {
    SCOPED_TRACE(row.progId);
    RegistryKey tree;
    std::string error;
    ASSERT_EQ(ApplyText(tree, row.script, false, &error), S_OK) << error;
    const RegistryKey* cr = tree.child("HKEY_CLASSES_ROOT");
    ASSERT_NE(cr, nullptr);
    const std::string id = GuidToString(*row.clsid);
    const std::string versioned = std::string(row.progId) + ".1";
    const std::string clsidKey = "CLSID\\" + id;
    auto value = [&](const std::string& path) {
      const RegistryKey* k = cr->find(path);
      return k && k->defaultValue() ? *k->defaultValue() : std::string("<none>");
    };
    EXPECT_EQ(value(versioned), row.description);
    EXPECT_EQ(value(versioned + "\\CLSID"), id);
    EXPECT_EQ(value(row.progId), row.description);
    EXPECT_EQ(value(std::string(row.progId) + "\\CLSID"), id);
    EXPECT_EQ(value(std::string(row.progId) + "\\CurVer"), versioned);
    EXPECT_EQ(value(clsidKey), row.description);
    EXPECT_EQ(value(clsidKey + "\\ProgID"), versioned);
    EXPECT_EQ(value(clsidKey + "\\VersionIndependentProgID"), row.progId);
    EXPECT_NE(cr->find(clsidKey + "\\Programmable"), nullptr);
    // The InprocServer32 default is the MODULE replacement exactly as given.
    EXPECT_EQ(value(clsidKey + "\\InprocServer32"), kReplacements.at("MODULE"));
    const RegistryKey* server = cr->find(clsidKey + "\\InprocServer32");
    ASSERT_NE(server, nullptr);
    ASSERT_NE(server->value("ThreadingModel"), nullptr);
    EXPECT_EQ(*server->value("ThreadingModel"), row.threading);
    EXPECT_EQ(value(clsidKey + "\\TypeLib"), GuidToString(*row.libid));

    ASSERT_EQ(ApplyText(tree, row.script, true), S_OK);
    // After unregistering, only the root and the NoRemove CLSID key remain, so the script removes
    // everything else it added.
    EXPECT_EQ(Dump(tree), "HKEY_CLASSES_ROOT\nHKEY_CLASSES_ROOT\\CLSID\n");
  }
}

}  // namespace
}  // namespace orin::test
