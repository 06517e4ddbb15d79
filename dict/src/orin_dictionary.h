#pragma once
// OrinDictionary: the class behind IOrinDictionary. Its members are spread over one source file
// per concept: orin_dictionary.cpp (store operations, lifecycle, interfaces), dictionary_patterns.cpp
// (matchers, pattern mode, pattern removal, the engine object), dictionary_queries.cpp,
// dictionary_paths.cpp, dictionary_setops.cpp, dictionary_sorts.cpp, dictionary_regexp_ops.cpp
// and dictionary_events.cpp (events, subscriptions, connections, enumerator).
//
// Locking: mu_ guards everything below it. It is recursive because operations call other
// operations of the same object while holding it. No event is raised and no sink is called while
// it is held. An operation on two dictionaries never holds its own lock while it waits for the
// other's (it asks the other first, then changes itself); where one lock is taken under another,
// the inner one belongs to an object that no other thread can be holding while it waits for the
// outer (a new result dictionary, a dictionary's own subscription list).
#include <functional>
#include <mutex>
#include <string_view>
#include <vector>
#include "dictionary_store.h"
#include "orin/connection.h"
#include "orin/module.h"
#include "orin/orindict.h"
#include "orin/orinregexp.h"
#include "orin/stream.h"

namespace orin::dict {

class OrinDictionary final : public IOrinDictionary, public IConnectionPointContainer, public IPersistStream {
 public:
  OrinDictionary();
  // A new, empty dictionary held by *out.
  static HRESULT Create(ComPtr<OrinDictionary>* out);

  HRESULT QueryInterface(REFIID iid, void** out) override;
  ORIN_IMPLEMENT_REFCOUNT()
  static const DispatchTable<IOrinDictionary>& Table();
  ORIN_IMPLEMENT_DISPATCH(IOrinDictionary, Table())

  // IOrinDictionary, in slot order.
  HRESULT get__NewEnum(IUnknown** enumerator) override;
  HRESULT get_Item(Variant IndexOrKey, Variant* value) override;
  HRESULT put_Item(Variant IndexOrKey, Variant value) override;
  HRESULT get_Count(int32_t* count) override;
  HRESULT Add(Variant Value, Variant Key, int32_t* Index) override;
  HRESULT Remove(Variant KeyPatternOrIndex) override;
  HRESULT Contains(BSTR KeyPattern, VARIANT_BOOL* MatchFound) override;
  HRESULT get_IndexOfKey(BSTR KeyPattern, int32_t NextIndex, int32_t* IndexFound) override;
  HRESULT get_KeyAtIndex(int32_t Index, BSTR* Key) override;
  HRESULT get_Keys(BSTR Pattern, IOrinDictionary** MatchedKeys) override;
  HRESULT get_SubKeys(BSTR ParentKey, IOrinDictionary** SubKeys) override;
  HRESULT get_Array(Variant* array) override;
  HRESULT get_Subscriptions(IOrinDictionary** subscriptions) override;
  HRESULT get_NewGUID(BSTR* guid) override;
  HRESULT FindRegExpSubMatches(BSTR Pattern, BSTR Key, IOrinDictionary** SubMatches) override;
  HRESULT BreakPath(BSTR Path, IOrinDictionary** PathComponents) override;
  HRESULT JoinPath(IDispatch* PathComponents, BSTR* Path) override;
  HRESULT GetSubPath(BSTR Path, int16_t Index, int16_t NumComponents, BSTR* PathComponent) override;
  HRESULT KeyCompare(BSTR Key1, BSTR Key2, int16_t* CompareResult) override;
  HRESULT Notify(BSTR Key, Variant Value) override;
  HRESULT Union(IOrinDictionary* AnotherDictionary) override;
  HRESULT Intersection(IOrinDictionary* AnotherDictionary) override;
  HRESULT Difference(IOrinDictionary* AnotherDictionary) override;
  HRESULT Clone(IOrinDictionary** NewCopy) override;
  HRESULT KeySort(VARIANT_BOOL SortAscending) override;
  HRESULT StringSort(VARIANT_BOOL SortAscending) override;
  HRESULT NumericSort(VARIANT_BOOL SortAscending) override;
  HRESULT DateSort(VARIANT_BOOL SortAscending) override;
  HRESULT Match(BSTR Pattern, BSTR Key, VARIANT_BOOL* Matched) override;
  HRESULT SimpleMatch(BSTR Pattern, BSTR Key, VARIANT_BOOL* Matched) override;
  HRESULT RegExpMatch(BSTR Pattern, BSTR Key, VARIANT_BOOL* Matched) override;
  HRESULT get_UseRegExpPatterns(VARIANT_BOOL* use) override;
  HRESULT put_UseRegExpPatterns(VARIANT_BOOL use) override;
  HRESULT Load(BSTR FileName) override;
  HRESULT Store(BSTR FileName) override;
  HRESULT RegExpFindReplace(BSTR RegExpPattern, BSTR Replacement, BSTR Key, BSTR* Replaced) override;
  HRESULT Contains1(BSTR Key, VARIANT_BOOL* Contained) override;
  HRESULT Remove1(Variant KeyOrIndex) override;
  HRESULT RegExpifySimpleMatchPattern(BSTR SimpleMatchPattern, BSTR* RegExpMatchPattern) override;
  HRESULT ReverseOrder() override;
  HRESULT StringSearch(BSTR Pattern, int32_t NextIndex, int32_t* Index) override;
  HRESULT SubscriptionSearch(BSTR Key, int32_t NextIndex, int32_t* Index) override;
  HRESULT Filter(IOrinDictionary* FilterList) override;
  HRESULT Splice(BSTR Key, IOrinDictionary** Branch) override;
  HRESULT Graft(BSTR Key, IOrinDictionary* Dictionary) override;
  HRESULT get_XMLString(BSTR* xml) override;
  HRESULT put_XMLString(BSTR xml) override;
  HRESULT get_XMLTree(BSTR* xml) override;
  HRESULT put_XMLTree(BSTR xml) override;

  // IConnectionPointContainer
  HRESULT EnumConnectionPoints(IEnumConnectionPoints** out) override;
  HRESULT FindConnectionPoint(REFIID iid, IConnectionPoint** out) override;

  // IPersistStream (dictionary_persist.cpp)
  HRESULT GetClassID(CLSID* clsid) override;
  HRESULT IsDirty() override;
  HRESULT Load(IStream* stream) override;
  HRESULT Save(IStream* stream, int32_t clearDirty) override;
  HRESULT GetSizeMax(uint64_t* size) override;

  // For the enumerator: a copy of the value at 0-based place i, under the lock.
  std::recursive_mutex& lock() { return mu_; }
  DictionaryStore& store() { return store_; }

  // put_Item by a non-empty key for a caller that tells its own listeners: takes the value over
  // (leaving the old one, or Empty, in *value, to be dropped outside the lock) and raises no
  // event. *added: the key was new. *heard (when asked for): the subscription list lets the
  // key's events through, as it would for put_Item.
  HRESULT PutTaking(BSTR key, Var* value, bool* added, bool* heard);

  // Appends an unkeyed string value (result lists). REQUIRES: no subscriptions (no events).
  HRESULT AppendString(std::u16string_view s);
  // The same with lock() already held by the caller.
  HRESULT AppendStringLocked(std::u16string_view s);

 private:
  friend struct DictionaryFormats;  // persistence and XML (dictionary_persist.cpp, dictionary_xml.cpp)
  ~OrinDictionary();

  // Removes the item at a 1-based index: the lock is taken for the change and released before
  // OnRemove is raised and the item destroyed. The caller must not hold the lock.
  HRESULT RemoveAt(int32_t index);
  // Finishes a removal made in one pass (DictionaryStore::DetachIf): raises OnRemove for each
  // item with the index it would have had when removed one by one, then destroys the items.
  // The caller must not hold the lock.
  void FinishRemovals(std::vector<DictionaryStore::Detached>& gone, bool events);
  // Removes the items that ask(key, &remove) marks, the keyless ones too when withKeyless (asked
  // once, with an absent key). ask runs without the lock, so it may call another dictionary
  // whose own operations call this one; the removal is then made in one pass. Keys that
  // appear meanwhile are asked about in a further round. A failing ask stops the asking: the
  // marked items before the failing one are removed and the failure is returned.
  HRESULT RemoveAsked(bool withKeyless, const std::function<HRESULT(BSTR key, bool* remove)>& ask,
                      bool* removedAny);
  // Removes every item whose key matches the pattern (the mode decides the language).
  HRESULT RemoveByPattern(BSTR pattern);
  // REQUIRES mu_ held. Creates and sets up the engine object when absent, then sets its pattern.
  HRESULT EngineReady(BSTR pattern);
  // REQUIRES mu_ held and EngineReady. Tests a string (absent reads as empty).
  HRESULT EngineTest(BSTR s, bool* found);
  // REQUIRES mu_ held. Tests one key in the current mode (engine ready in the regular-expression
  // mode).
  bool KeyMatches(BSTR pattern, BSTR key, bool regexp);
  // The event filter and delivery. The caller must not hold the lock.
  void RaiseEvent(DISPID id, BSTR key, const int32_t* index, const Variant* value);
  // REQUIRES mu_ held. Whether an event could pass the filter now (a subscription list exists).
  bool EventsPossible() const { return static_cast<bool>(subs_); }
  HRESULT SortWith(int kind, VARIANT_BOOL ascending);

  RefCount refs_;
  ModuleRef module_;
  std::recursive_mutex mu_;
  DictionaryStore store_;                 // guarded by mu_
  ComPtr<IOrinDictionary> subs_;          // guarded by mu_; absent until first asked for
  VARIANT_BOOL useRegExp_ = VARIANT_FALSE;  // guarded by mu_
  ComPtr<IOrinRegExp> engine_;            // guarded by mu_; created on first need
  ConnectionList connections_;            // guarded by mu_ (it locks it itself)
};

// Creates the object for the class registry.
HRESULT CreateOrinDictionary(REFIID iid, void** out);

}  // namespace orin::dict
