// Damaged input of both readers: randomly mutated registry files and scripts must give a
// result code, never a crash (run under the sanitizers to catch memory faults).
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "orin/class_scripts.h"
#include "orin/registry_script.h"
#include "orin/registry_store.h"

namespace orin::test {
namespace {

// Flips, deletes, inserts or cuts a few bytes, favouring the characters the formats care about.
std::string Mutate(std::string text, std::mt19937& rng) {
  static const char kSpecial[] = "[]\"\\@=\n{}'%; \r\x01\xff";
  int edits = 1 + static_cast<int>(rng() % 4);
  for (int i = 0; i < edits && !text.empty(); ++i) {
    size_t at = rng() % text.size();
    switch (rng() % 4) {
      case 0: text[at] = kSpecial[rng() % (sizeof kSpecial - 1)]; break;
      case 1: text.erase(at, 1 + rng() % 8); break;
      case 2: text.insert(at, 1, kSpecial[rng() % (sizeof kSpecial - 1)]); break;
      case 3: text.resize(at); break;
    }
  }
  return text;
}

const char* const kScripts[] = {kScriptOrinBuffer, kScriptOrinShDict, kScriptOrinMbvVariant};

TEST(RegistryDamageTest, MutatedRegistryTextGivesReadErrorOrParses) {
  RegistryKey tree;
  for (const char* s : kScripts) {
    RegistryScript script;
    std::string error;
    ASSERT_EQ(script.parse(s, {{"MODULE", "/lib/x.so"}}, &error), S_OK) << error;
    script.apply(tree, false);
  }
  const std::string good = FormatRegistryText(tree);
  std::mt19937 rng(1234);
  for (int i = 0; i < 1500; ++i) {
    const std::string text = Mutate(good, rng);
    RegistryKey parsed;
    std::string error;
    HRESULT hr = ParseRegistryText(text, &parsed, &error);
    ASSERT_TRUE(hr == S_OK || hr == REGDB_E_READREGDB) << text;
    if (hr == S_OK) {
      // What was read writes back to text that reads back the same.
      RegistryKey again;
      ASSERT_EQ(ParseRegistryText(FormatRegistryText(parsed), &again, &error), S_OK) << error;
      EXPECT_EQ(FormatRegistryText(again), FormatRegistryText(parsed));
    } else {
      EXPECT_EQ(error.rfind("line ", 0), 0u) << error;
    }
  }
}

TEST(RegistryDamageTest, MutatedScriptsGiveScriptErrorOrApply) {
  std::mt19937 rng(5678);
  for (int i = 0; i < 1500; ++i) {
    const std::string text = Mutate(kScripts[i % 3], rng);
    RegistryScript script;
    std::string error;
    HRESULT hr = script.parse(text, {{"MODULE", "/lib/x.so"}}, &error);
    ASSERT_TRUE(hr == S_OK || hr == DISP_E_EXCEPTION) << text;
    if (hr == S_OK) {
      RegistryKey tree;
      script.apply(tree, false);
      script.apply(tree, true);
    } else {
      EXPECT_EQ(error.rfind("line ", 0), 0u) << error;
    }
  }
}

}  // namespace
}  // namespace orin::test
