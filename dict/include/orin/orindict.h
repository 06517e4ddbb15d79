#pragma once
// IOrinDictionary: the keyed, ordered collection of values, and its event interface.
//
// Members follow the interface's slot order (after the four IDispatch methods). Properties are
// get_X / put_X pairs; results come back through the trailing out-pointer, which belongs to the
// caller afterwards (strings are freed with SysFreeString, dictionaries released). Indexes are
// 1-based. Every member returns a result code; S_FALSE is success with a negative answer.
#include <cstdint>
#include "orin/bstr.h"
#include "orin/dispatch.h"
#include "orin/ids.h"
#include "orin/unknown.h"
#include "orin/variant.h"

namespace orin {

struct IOrinDictionary : IDispatch {
  static constexpr const IID& kIID = IID_IOrinDictionary;

  virtual HRESULT get__NewEnum(IUnknown** enumerator) = 0;                              // [-4]
  virtual HRESULT get_Item(Variant IndexOrKey, Variant* value) = 0;                    // [0]
  virtual HRESULT put_Item(Variant IndexOrKey, Variant value) = 0;                     // [0]
  virtual HRESULT get_Count(int32_t* count) = 0;                                        // [1]
  virtual HRESULT Add(Variant Value, Variant Key, int32_t* Index) = 0;                  // [2]
  virtual HRESULT Remove(Variant KeyPatternOrIndex) = 0;                                // [3]
  virtual HRESULT Contains(BSTR KeyPattern, VARIANT_BOOL* MatchFound) = 0;              // [4]
  virtual HRESULT get_IndexOfKey(BSTR KeyPattern, int32_t NextIndex, int32_t* IndexFound) = 0;  // [5]
  virtual HRESULT get_KeyAtIndex(int32_t Index, BSTR* Key) = 0;                         // [6]
  virtual HRESULT get_Keys(BSTR Pattern, IOrinDictionary** MatchedKeys) = 0;            // [7]
  virtual HRESULT get_SubKeys(BSTR ParentKey, IOrinDictionary** SubKeys) = 0;           // [8]
  virtual HRESULT get_Array(Variant* array) = 0;                                        // [9]
  virtual HRESULT get_Subscriptions(IOrinDictionary** subscriptions) = 0;               // [10]
  virtual HRESULT get_NewGUID(BSTR* guid) = 0;                                          // [11]
  virtual HRESULT FindRegExpSubMatches(BSTR Pattern, BSTR Key, IOrinDictionary** SubMatches) = 0;  // [12]
  virtual HRESULT BreakPath(BSTR Path, IOrinDictionary** PathComponents) = 0;           // [13]
  virtual HRESULT JoinPath(IDispatch* PathComponents, BSTR* Path) = 0;                  // [14]
  virtual HRESULT GetSubPath(BSTR Path, int16_t Index, int16_t NumComponents, BSTR* PathComponent) = 0;  // [15]
  virtual HRESULT KeyCompare(BSTR Key1, BSTR Key2, int16_t* CompareResult) = 0;         // [16]
  virtual HRESULT Notify(BSTR Key, Variant Value) = 0;                                  // [17]
  virtual HRESULT Union(IOrinDictionary* AnotherDictionary) = 0;                        // [18]
  virtual HRESULT Intersection(IOrinDictionary* AnotherDictionary) = 0;                 // [19]
  virtual HRESULT Difference(IOrinDictionary* AnotherDictionary) = 0;                   // [20]
  virtual HRESULT Clone(IOrinDictionary** NewCopy) = 0;                                 // [21]
  virtual HRESULT KeySort(VARIANT_BOOL SortAscending) = 0;                              // [22]
  virtual HRESULT StringSort(VARIANT_BOOL SortAscending) = 0;                           // [23]
  virtual HRESULT NumericSort(VARIANT_BOOL SortAscending) = 0;                          // [24]
  virtual HRESULT DateSort(VARIANT_BOOL SortAscending) = 0;                             // [25]
  virtual HRESULT Match(BSTR Pattern, BSTR Key, VARIANT_BOOL* Matched) = 0;             // [26]
  virtual HRESULT SimpleMatch(BSTR Pattern, BSTR Key, VARIANT_BOOL* Matched) = 0;       // [27]
  virtual HRESULT RegExpMatch(BSTR Pattern, BSTR Key, VARIANT_BOOL* Matched) = 0;       // [28]
  virtual HRESULT get_UseRegExpPatterns(VARIANT_BOOL* use) = 0;                         // [29]
  virtual HRESULT put_UseRegExpPatterns(VARIANT_BOOL use) = 0;                          // [29]
  virtual HRESULT Load(BSTR FileName) = 0;                                              // [30]
  virtual HRESULT Store(BSTR FileName) = 0;                                             // [31]
  virtual HRESULT RegExpFindReplace(BSTR RegExpPattern, BSTR Replacement, BSTR Key, BSTR* Replaced) = 0;  // [32]
  virtual HRESULT Contains1(BSTR Key, VARIANT_BOOL* Contained) = 0;                     // [33]
  virtual HRESULT Remove1(Variant KeyOrIndex) = 0;                                      // [34]
  virtual HRESULT RegExpifySimpleMatchPattern(BSTR SimpleMatchPattern, BSTR* RegExpMatchPattern) = 0;  // [35]
  virtual HRESULT ReverseOrder() = 0;                                                   // [36]
  virtual HRESULT StringSearch(BSTR Pattern, int32_t NextIndex, int32_t* Index) = 0;    // [37]
  virtual HRESULT SubscriptionSearch(BSTR Key, int32_t NextIndex, int32_t* Index) = 0;  // [38]
  virtual HRESULT Filter(IOrinDictionary* FilterList) = 0;                              // [39]
  virtual HRESULT Splice(BSTR Key, IOrinDictionary** Branch) = 0;                       // [40]
  virtual HRESULT Graft(BSTR Key, IOrinDictionary* Dictionary) = 0;                     // [41]
  virtual HRESULT get_XMLString(BSTR* xml) = 0;                                         // [42]
  virtual HRESULT put_XMLString(BSTR xml) = 0;                                          // [42]
  virtual HRESULT get_XMLTree(BSTR* xml) = 0;                                           // [43]
  virtual HRESULT put_XMLTree(BSTR xml) = 0;                                            // [43]

 protected:
  ~IOrinDictionary() = default;
};

// Dispatch identifiers of IOrinDictionary, for callers that go through IDispatch.
namespace dictid {
constexpr DISPID NewEnum = -4, Item = 0, Count = 1, Add = 2, Remove = 3, Contains = 4, IndexOfKey = 5,
                 KeyAtIndex = 6, Keys = 7, SubKeys = 8, Array = 9, Subscriptions = 10, NewGUID = 11,
                 FindRegExpSubMatches = 12, BreakPath = 13, JoinPath = 14, GetSubPath = 15,
                 KeyCompare = 16, Notify = 17, Union = 18, Intersection = 19, Difference = 20,
                 Clone = 21, KeySort = 22, StringSort = 23, NumericSort = 24, DateSort = 25,
                 Match = 26, SimpleMatch = 27, RegExpMatch = 28, UseRegExpPatterns = 29, Load = 30,
                 Store = 31, RegExpFindReplace = 32, Contains1 = 33, Remove1 = 34,
                 RegExpifySimpleMatchPattern = 35, ReverseOrder = 36, StringSearch = 37,
                 SubscriptionSearch = 38, Filter = 39, Splice = 40, Graft = 41, XMLString = 42,
                 XMLTree = 43;
}  // namespace dictid

// _IOrinDictionaryEvents is dispatch-only: a sink answers IID__IOrinDictionaryEvents with its
// IDispatch and receives these calls (arguments in declared order):
//   OnAdd    [1] (Key string, Index 32-bit, Value Variant)
//   OnChange [2] (Key string, Index 32-bit, Value Variant)
//   OnRemove [3] (Key string, Index 32-bit)
//   OnNotify [4] (Key string, Value Variant)
// Events pass only when a pattern of the dictionary's Subscriptions list matches the key, and
// are delivered after the change, outside every lock, on the changing thread. A keyless item's
// key arrives as a null (absent) string, except in OnChange by index, which carries "".
namespace dictevent {
constexpr DISPID OnAdd = 1, OnChange = 2, OnRemove = 3, OnNotify = 4;
}  // namespace dictevent

}  // namespace orin
