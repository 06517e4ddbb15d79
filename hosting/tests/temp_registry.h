#pragma once
// A registry file of its own for each test: ORIN_REGISTRY points into a fresh temporary
// folder that is removed afterwards.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "orin/registry.h"
#include "orin/registry_key.h"
#include "orin/registry_store.h"

namespace orin::test {

class TempRegistry : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/orin-hosting-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
    path_ = dir_ + "/registry";
    ::setenv("ORIN_REGISTRY", path_.c_str(), 1);
  }
  void TearDown() override {
    ::unsetenv("ORIN_REGISTRY");
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  std::string readFile() const {
    std::ifstream in(path_, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  void writeFile(const std::string& text) const {
    std::ofstream out(path_, std::ios::binary | std::ios::trunc);
    out << text;
  }
  // The registry as it is on disk now.
  std::unique_ptr<RegistryKey> load() const {
    auto tree = std::make_unique<RegistryKey>();
    std::string error;
    EXPECT_TRUE(SUCCEEDED(ReadRegistryFile(path_, tree.get(), &error))) << error;
    return tree;
  }
  // The default value of a key ("<absent key>" / "<no value>" when there is none).
  static std::string defaultOf(const RegistryKey& tree, std::string_view path) {
    const RegistryKey* key = tree.find(path);
    if (!key) return "<absent key>";
    return key->defaultValue() ? *key->defaultValue() : "<no value>";
  }

  std::string dir_;
  std::string path_;
};

}  // namespace orin::test
