#pragma once
// The dictionary's stream form, its file and its XML forms. DictionaryFormats reaches the
// dictionary's private state (items, subscription list, pattern mode) for them.
//
// Stream form (after the class identifier, when there is one):
//   count:i32, count x item, subscription flag:u8, [class:16 + the list's stream form],
//   pattern mode:u16
//   item = key bytes k:i32 (0: no key; else 2 x units + 2), key units and one zero unit, then
//          the value record of the variant stream encoding.
#include <vector>
#include "orin/variant_stream.h"
#include "orin_dictionary.h"

namespace orin::dict {

struct DictionaryFormats {
  // Appends the stream form; the dictionary's lock is held meanwhile. Partial output stays.
  static HRESULT SaveTo(OrinDictionary& d, std::vector<uint8_t>* out);
  // Replaces the contents from the stream form at r.
  static HRESULT LoadFrom(OrinDictionary& d, ByteReader& r);
  static HRESULT SizeMax(OrinDictionary& d, uint64_t* size);
  // XML documents; tree selects the tree form.
  static HRESULT Xml(OrinDictionary& d, bool tree, BSTR* out);

 private:
  // REQUIRES lk holds d's lock. Removes every item, raising the remove events.
  static void RemoveAll(OrinDictionary& d, std::unique_lock<std::recursive_mutex>& lk);
};

}  // namespace orin::dict
