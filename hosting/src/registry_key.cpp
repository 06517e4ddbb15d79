/*
 * Case-insensitive registry names, the aliases of the root keys, the rule for valid key names, and
 * the value and child maps of RegistryKey with lookup by backslash path. Names compare equal when
 * they differ only in ASCII case; children are owned by their parent through unique_ptr.
 */
#include "orin/registry_key.h"

#include <array>
#include <utility>

namespace orin {

namespace {

// Only ASCII A to Z are lowered; bytes from 0x80 up, such as those of UTF-8 letters, pass through
// unchanged, so non-ASCII names compare case-sensitively.
unsigned char Fold(char c) {
  unsigned char u = static_cast<unsigned char>(c);
  return (u >= 'A' && u <= 'Z') ? static_cast<unsigned char>(u + ('a' - 'A')) : u;
}

struct RootName {
  std::string_view shortName;
  std::string_view longName;
};

// Either spelling maps to the long name, e.g. "hkcr" gives "HKEY_CLASSES_ROOT".
constexpr std::array<RootName, 7> kRoots = {{
    {"HKCR", "HKEY_CLASSES_ROOT"},
    {"HKLM", "HKEY_LOCAL_MACHINE"},
    {"HKCU", "HKEY_CURRENT_USER"},
    {"HKU", "HKEY_USERS"},
    {"HKCC", "HKEY_CURRENT_CONFIG"},
    {"HKDD", "HKEY_DYN_DATA"},
    {"HKPD", "HKEY_PERFORMANCE_DATA"},
}};

}  // namespace

// When one name is a folded prefix of the other, the shorter sorts first: "Abc" < "abcd", while
// "ABC" and "abc" are equivalent.
bool RegistryNameLess::operator()(std::string_view a, std::string_view b) const {
  size_t n = a.size() < b.size() ? a.size() : b.size();
  for (size_t i = 0; i < n; ++i) {
    unsigned char x = Fold(a[i]), y = Fold(b[i]);
    if (x != y) return x < y;
  }
  return a.size() < b.size();
}

bool RegistryNamesEqual(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (Fold(a[i]) != Fold(b[i])) return false;
  }
  return true;
}

// Returns an empty view for a name that is no root.
std::string_view RegistryRootName(std::string_view name) {
  for (const RootName& r : kRoots) {
    if (RegistryNamesEqual(name, r.shortName) || RegistryNamesEqual(name, r.longName)) return r.longName;
  }
  return {};
}

// A backslash is refused because find treats it as the path separator.
bool IsValidRegistryKeyName(std::string_view name) {
  if (name.empty() || name.size() > 255) return false;
  for (char c : name) {
    if (c == '\\' || static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return false;
  }
  return true;
}

const std::string* RegistryKey::value(std::string_view name) const {
  auto it = values_.find(name);
  return it == values_.end() ? nullptr : &it->second;
}

void RegistryKey::setValue(std::string_view name, std::string value) {
  auto it = values_.find(name);
  if (it == values_.end()) {
    values_.emplace(std::string(name), std::move(value));
  } else {
    it->second = std::move(value);
  }
}

bool RegistryKey::removeValue(std::string_view name) {
  auto it = values_.find(name);
  if (it == values_.end()) return false;
  values_.erase(it);
  return true;
}

RegistryKey* RegistryKey::child(std::string_view name) {
  auto it = children_.find(name);
  return it == children_.end() ? nullptr : it->second.get();
}

const RegistryKey* RegistryKey::child(std::string_view name) const {
  auto it = children_.find(name);
  return it == children_.end() ? nullptr : it->second.get();
}

// Returns the existing child instead of replacing it. The reference stays valid after the move
// into the map, because only the unique_ptr moves, not the key.
RegistryKey& RegistryKey::createChild(std::string_view name) {
  auto it = children_.find(name);
  if (it != children_.end()) return *it->second;
  auto key = std::make_unique<RegistryKey>(std::string(name));
  RegistryKey& ref = *key;
  children_.emplace(std::string(name), std::move(key));
  return ref;
}

bool RegistryKey::removeChild(std::string_view name) {
  auto it = children_.find(name);
  if (it == children_.end()) return false;
  children_.erase(it);
  return true;
}

// An empty path returns this key. "CLSID\{id}\InprocServer32" walks three children; the first
// missing one ends the walk with null.
const RegistryKey* RegistryKey::find(std::string_view path) const {
  const RegistryKey* key = this;
  while (key && !path.empty()) {
    size_t slash = path.find('\\');
    std::string_view part = path.substr(0, slash);
    key = key->child(part);
    path = slash == std::string_view::npos ? std::string_view() : path.substr(slash + 1);
  }
  return key;
}

// The non-const overload reuses the const walk; the const_cast is sound because *this is itself
// non-const here.
RegistryKey* RegistryKey::find(std::string_view path) {
  return const_cast<RegistryKey*>(std::as_const(*this).find(path));
}

}  // namespace orin
