#pragma once
// Registration scripts: the text each class carries to write and remove its registry keys.
//
//   HKCR
//   {
//     ORINCORE.OrinBuffer.1 = s 'OrinBuffer Class'
//     {
//       CLSID = s '{63AF9775-A9C3-463D-8F98-A6A8B176C467}'
//     }
//     NoRemove CLSID
//     {
//       ForceRemove {63AF9775-A9C3-463D-8F98-A6A8B176C467} = s 'OrinBuffer Class'
//       {
//         ForceRemove 'Programmable'
//         InprocServer32 = s '%MODULE%'
//         {
//           val ThreadingModel = s 'Both'
//         }
//       }
//     }
//   }
//
// A script is a list of roots (HKCR, HKLM, HKCU, HKU, HKCC, HKDD, HKPD or their long forms
// HKEY_CLASSES_ROOT, ...), each followed by a block in braces. A node of a block is a key name,
// bare or in single quotes, optionally preceded by NoRemove and/or ForceRemove (not both),
// optionally followed by `= s 'text'` (the key's default value) and by a block of its own
// nodes. `val Name = s 'text'` inside a block sets a named value. In quotes '' stands for one
// quote. %NAME% is replaced, in quoted and bare words alike, by the value given for NAME
// (names without regard to case) and %% by one percent sign; the replacement is taken
// literally, so a module path with quotes or braces in it cannot change the script's meaning.
// A bare name ends at a blank, '=', a quote or a brace; but a '{' directly followed by a
// character that could start a name begins a braced name (a class identifier) running up to its
// '}', so an opening brace is followed by a blank or a line break. Keywords (NoRemove,
// ForceRemove, val, s) are recognised without regard to case; quoting a word makes it a name.
//
// Register mode creates every key (a ForceRemove key is first deleted with its subtree) and
// sets the values. Unregister mode visits the keys depth first: a NoRemove key stays (its
// children are still visited); a ForceRemove key is deleted with its subtree; any other key
// loses the values the script names and is deleted when no subkey is left under it, so keys
// that other registrations put below it survive. Keys that do not exist are skipped. Roots are
// never deleted.
//
// A malformed script gives DISP_E_EXCEPTION (the code the platform's registrar uses for script
// errors) and a message "line N: ..." naming the first fault.
#include <string>
#include <string_view>
#include <vector>
#include <optional>
#include <map>
#include "orin/export.h"
#include "orin/hresult.h"
#include "orin/registry_key.h"

namespace orin {

using RegistryReplacements = std::map<std::string, std::string, RegistryNameLess>;

class ORIN_API RegistryScript {
 public:
  struct Node {
    std::string name;
    int line = 0;
    bool noRemove = false;
    bool forceRemove = false;
    std::optional<std::string> defaultValue;
    std::vector<std::pair<std::string, std::string>> values;
    std::vector<Node> children;
  };

  // Parses `text` with %NAME% replacements. On failure `*this` is left empty.
  HRESULT parse(std::string_view text, const RegistryReplacements& replacements, std::string* error);

  // Applies the parsed script to a tree whose top key is unnamed (see RegistryKey).
  void apply(RegistryKey& tree, bool unregister) const;

  // The roots, each a node named by the root's long name.
  const std::vector<Node>& roots() const { return roots_; }

 private:
  std::vector<Node> roots_;
};

// Parses the script, then applies it to the registry file (RegistryFilePath()) in one write:
// a script with an error leaves the file as it was. Errors: DISP_E_EXCEPTION (script),
// REGDB_E_READREGDB (damaged registry), REGDB_E_WRITEREGDB (registry cannot be written); the
// message is in *error when given and in RegistryErrorText().
ORIN_API HRESULT RunRegistryScript(std::string_view text, const RegistryReplacements& replacements,
                                   bool unregister, std::string* error = nullptr);
// Several scripts (a module's classes and its type library) in one update of the file, so a
// process killed part way never leaves the module half registered. Registering: any script
// with an error leaves the file as it was. Unregistering: a script with an error is passed
// over and the others are applied.
ORIN_API HRESULT RunRegistryScripts(const std::vector<std::string_view>& texts,
                                    const RegistryReplacements& replacements, bool unregister,
                                    std::string* error = nullptr);

}  // namespace orin
