#pragma once
// One key of the class registry held in memory: a name, an optional default value, named
// string values and child keys. Names of keys and values compare without regard to ASCII case,
// as in the platform registry, and keep the spelling they were created with.
//
// The tree's top key is unnamed; its children are the roots, always under their long names
// (HKEY_CLASSES_ROOT, HKEY_LOCAL_MACHINE, ...).
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include "orin/export.h"

namespace orin {

// Registry paths nest at most this deep (the platform's own limit).
constexpr int kMaxRegistryDepth = 512;

// Orders names by their ASCII lower-case form; other bytes compare as they are.
struct RegistryNameLess {
  using is_transparent = void;
  ORIN_API bool operator()(std::string_view a, std::string_view b) const;
};
ORIN_API bool RegistryNamesEqual(std::string_view a, std::string_view b);

// The long name of a root given its short or long form ("HKCR" -> "HKEY_CLASSES_ROOT"),
// empty when the name is not a root.
ORIN_API std::string_view RegistryRootName(std::string_view name);

// A key name is 1 to 255 bytes, without backslash or control characters.
ORIN_API bool IsValidRegistryKeyName(std::string_view name);

class ORIN_API RegistryKey {
 public:
  using Values = std::map<std::string, std::string, RegistryNameLess>;
  using Children = std::map<std::string, std::unique_ptr<RegistryKey>, RegistryNameLess>;

  explicit RegistryKey(std::string name = {}) : name_(std::move(name)) {}
  RegistryKey(const RegistryKey&) = delete;
  RegistryKey& operator=(const RegistryKey&) = delete;

  const std::string& name() const { return name_; }

  const std::optional<std::string>& defaultValue() const { return default_; }
  void setDefaultValue(std::string value) { default_ = std::move(value); }
  void clearDefaultValue() { default_.reset(); }

  const Values& values() const { return values_; }
  const std::string* value(std::string_view name) const;
  void setValue(std::string_view name, std::string value);
  bool removeValue(std::string_view name);

  const Children& children() const { return children_; }
  RegistryKey* child(std::string_view name);
  const RegistryKey* child(std::string_view name) const;
  // The existing child of that name, or a new empty one.
  RegistryKey& createChild(std::string_view name);
  // Removes the child with its whole subtree; false when there is none.
  bool removeChild(std::string_view name);

  // A descendant by backslash-separated relative path ("HKEY_CLASSES_ROOT\CLSID"); null when
  // any part is missing. An empty path is this key.
  RegistryKey* find(std::string_view path);
  const RegistryKey* find(std::string_view path) const;

  bool empty() const { return !default_ && values_.empty() && children_.empty(); }

 private:
  std::string name_;
  std::optional<std::string> default_;
  Values values_;
  Children children_;
};

}  // namespace orin
