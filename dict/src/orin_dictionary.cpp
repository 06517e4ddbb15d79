/*
 * Implements the dictionary's core operations: turning an index-or-key argument into a 1-based
 * index or a key, then counting, adding, reading, replacing, removing, looking up and exporting
 * items held in store_. Every access to store_ happens while mu_ is held. New items are built and
 * old values or items freed outside mu_, and events are raised only after it is released, so that
 * no caller-supplied code runs under the lock. Callers see 1-based indices and store_ uses 0-based
 * ones. Refusals are recorded as thread error information with the source text below.
 */
#include "orin_dictionary.h"

#include <new>
#include <string>
#include "key_pattern.h"
#include "orin/errorinfo.h"
#include "orin/safearray.h"

namespace orin::dict {

namespace {

// How an Item / Remove / Remove1 argument is read.
enum class Arg { Index, Key, Invalid };

// The outcome of reading an argument. key either borrows the argument's own string, which must
// then outlive every use of key, or points into ownedKey when a conversion made it.
struct Resolved {
  Arg kind = Arg::Invalid;
  int32_t index = 0;
  Bstr ownedKey;          // a converted key
  BSTR key = nullptr;     // the key as resolved (may point into the argument)
};

// Only an exact VT_BSTR counts here; any other type, including a string held by reference, goes
// through ResolveOther instead.
bool IsPlainString(const Variant& v) { return v.vt == VT_BSTR; }

// Everything but a plain string: an index when it converts to a 32-bit integer, otherwise a key
// when it converts to a string.
void ResolveOther(const Variant& v, Resolved* r) {
  // A 32-bit integer is taken as an index directly, without a conversion.
  if (v.vt == VT_I4) { r->kind = Arg::Index; r->index = v.lVal; return; }
  Var n;
  // Integer conversion is tried before string conversion, so a value of another type that converts
  // to an integer is read as an index. For example, a 16-bit 3 becomes index 3. If neither
  // conversion succeeds, kind stays Invalid.
  if (SUCCEEDED(VariantChangeType(&n, &v, 0, VT_I4))) { r->kind = Arg::Index; r->index = n.lVal; return; }
  Var s;
  if (SUCCEEDED(VariantChangeType(&s, &v, 0, VT_BSTR))) {
    r->kind = Arg::Key;
    // detach hands the converted string to ownedKey so that the temporary's destructor does not
    // free it; key then points into ownedKey.
    r->ownedKey = Bstr::Attach(s.detach().bstrVal);
    r->key = r->ownedKey.get();
  }
}

// The reasons a key or index is refused, left as the thread's error information.
constexpr char16_t kSource[] = u"OrinDictionary";

// The key is converted to UTF-8 for the message; the caller receives E_INVALIDARG.
HRESULT KeyNotFound(std::u16string_view key) {
  return ReportError(E_INVALIDARG, kSource, "the key \"" + Utf16ToUtf8(key) + "\" is not in the dictionary");
}

// An empty dictionary gets its own wording. Otherwise, for example, index 5 with 3 items reads
// "the index 5 is outside 1 to 3".
HRESULT IndexOutOfRange(int32_t index, int32_t count) {
  if (count == 0)
    return ReportError(E_INVALIDARG, kSource,
                       "the index " + std::to_string(index) + " is outside the empty dictionary");
  return ReportError(E_INVALIDARG, kSource,
                     "the index " + std::to_string(index) + " is outside 1 to " + std::to_string(count));
}

HRESULT EmptyKey() { return ReportError(E_INVALIDARG, kSource, "the key is empty"); }

HRESULT NotAnIndexOrKey() {
  return ReportError(E_INVALIDARG, kSource, "the argument is neither an index nor a key");
}

// A plain string is borrowed without a copy and stays a key even when it is empty, so each caller
// must check for the empty key itself.
Resolved ResolveIndexOrKey(const Variant& v) {
  Resolved r;
  if (IsPlainString(v)) { r.kind = Arg::Key; r.key = v.bstrVal; return r; }
  ResolveOther(v, &r);
  return r;
}

}  // namespace

// The connection points are built for the dictionary's event interface and are given the
// dictionary's own mutex.
OrinDictionary::OrinDictionary() : connections_(IID__IOrinDictionaryEvents, mu_) {}

OrinDictionary::~OrinDictionary() {
  // The store frees its items; references and sinks go with their holders.
  connections_.Clear();
}

// Allocation failure is reported as E_OUTOFMEMORY instead of throwing; on success the new object
// is handed to out through Attach.
HRESULT OrinDictionary::Create(ComPtr<OrinDictionary>* out) {
  auto* d = new (std::nothrow) OrinDictionary();
  if (!d) return E_OUTOFMEMORY;
  *out = ComPtr<OrinDictionary>::Attach(d);
  return S_OK;
}

HRESULT CreateOrinDictionary(REFIID iid, void** out) { return CreateInstanceOf<OrinDictionary>(iid, out); }

HRESULT OrinDictionary::QueryInterface(REFIID iid, void** out) {
  // IDispatch is answered through the IOrinDictionary base and IPersist through IPersistStream.
  return QueryInterfaceTable(this, iid, out, Entry<IOrinDictionary>(), Entry<IDispatch, IOrinDictionary>(),
                             Entry<IConnectionPointContainer>(), Entry<IPersistStream>(),
                             Entry<IPersist, IPersistStream>());
}

const DispatchTable<IOrinDictionary>& OrinDictionary::Table() {
  using D = IOrinDictionary;
  // A function-local static, built once on first use. Item's get and put share DISPID 0, which
  // makes Item the default member. Optional(n, v) supplies argument n when it is missing:
  // IndexOfKey's NextIndex becomes 1, Keys' Pattern becomes "*", and each sort's SortAscending
  // becomes true.
  static const DispatchTable<IOrinDictionary> t{
      DispGet<&D::get__NewEnum>(u"_NewEnum", DISPID_NEWENUM),
      DispGet<&D::get_Item>(u"Item", 0).Named({u"IndexOrKey"}),
      DispPut<&D::put_Item>(u"Item", 0),
      DispGet<&D::get_Count>(u"Count", 1),
      DispMethod<&D::Add>(u"Add", 2, kRetval, {Optional(1)}).Named({u"Value", u"Key"}),
      DispMethod<&D::Remove>(u"Remove", 3).Named({u"KeyPatternOrIndex"}),
      DispMethod<&D::Contains>(u"Contains", 4, kRetval).Named({u"KeyPattern"}),
      DispGet<&D::get_IndexOfKey>(u"IndexOfKey", 5, {Optional(1, Var::I4(1))})
          .Named({u"KeyPattern", u"NextIndex"}),
      DispGet<&D::get_KeyAtIndex>(u"KeyAtIndex", 6).Named({u"Index"}),
      DispGet<&D::get_Keys>(u"Keys", 7, {Optional(0, Var::Str(u"*"))}).Named({u"Pattern"}),
      DispGet<&D::get_SubKeys>(u"SubKeys", 8).Named({u"ParentKey"}),
      DispGet<&D::get_Array>(u"Array", 9),
      DispGet<&D::get_Subscriptions>(u"Subscriptions", 10),
      DispGet<&D::get_NewGUID>(u"NewGUID", 11),
      DispMethod<&D::FindRegExpSubMatches>(u"FindRegExpSubMatches", 12, kRetval).Named({u"Pattern", u"Key"}),
      DispMethod<&D::BreakPath>(u"BreakPath", 13, kRetval).Named({u"Path"}),
      DispMethod<&D::JoinPath>(u"JoinPath", 14, kRetval).Named({u"PathComponents"}),
      DispMethod<&D::GetSubPath>(u"GetSubPath", 15, kRetval, {Optional(2, Var::I2(1))})
          .Named({u"Path", u"Index", u"NumComponents"}),
      DispMethod<&D::KeyCompare>(u"KeyCompare", 16, kRetval).Named({u"Key1", u"Key2"}),
      DispMethod<&D::Notify>(u"Notify", 17).Named({u"Key", u"Value"}),
      DispMethod<&D::Union>(u"Union", 18).Named({u"AnotherDictionary"}),
      DispMethod<&D::Intersection>(u"Intersection", 19).Named({u"AnotherDictionary"}),
      DispMethod<&D::Difference>(u"Difference", 20).Named({u"AnotherDictionary"}),
      DispMethod<&D::Clone>(u"Clone", 21, kRetval),
      DispMethod<&D::KeySort>(u"KeySort", 22, false, {Optional(0, Var::Bool(true))})
          .Named({u"SortAscending"}),
      DispMethod<&D::StringSort>(u"StringSort", 23, false, {Optional(0, Var::Bool(true))})
          .Named({u"SortAscending"}),
      DispMethod<&D::NumericSort>(u"NumericSort", 24, false, {Optional(0, Var::Bool(true))})
          .Named({u"SortAscending"}),
      DispMethod<&D::DateSort>(u"DateSort", 25, false, {Optional(0, Var::Bool(true))})
          .Named({u"SortAscending"}),
      DispMethod<&D::Match>(u"Match", 26, kRetval).Named({u"Pattern", u"Key"}),
      DispMethod<&D::SimpleMatch>(u"SimpleMatch", 27, kRetval).Named({u"Pattern", u"Key"}),
      DispMethod<&D::RegExpMatch>(u"RegExpMatch", 28, kRetval).Named({u"Pattern", u"Key"}),
      DispGet<&D::get_UseRegExpPatterns>(u"UseRegExpPatterns", 29),
      DispPut<&D::put_UseRegExpPatterns>(u"UseRegExpPatterns", 29),
      DispMethod<static_cast<HRESULT (D::*)(BSTR)>(&D::Load)>(u"Load", 30).Named({u"FileName"}),
      DispMethod<&D::Store>(u"Store", 31).Named({u"FileName"}),
      DispMethod<&D::RegExpFindReplace>(u"RegExpFindReplace", 32, kRetval)
          .Named({u"RegExpPattern", u"Replacement", u"Key"}),
      DispMethod<&D::Contains1>(u"Contains1", 33, kRetval).Named({u"Key"}),
      DispMethod<&D::Remove1>(u"Remove1", 34).Named({u"KeyOrIndex"}),
      DispMethod<&D::RegExpifySimpleMatchPattern>(u"RegExpifySimpleMatchPattern", 35, kRetval)
          .Named({u"SimpleMatchPattern"}),
      DispMethod<&D::ReverseOrder>(u"ReverseOrder", 36),
      DispMethod<&D::StringSearch>(u"StringSearch", 37, kRetval, {Optional(1, Var::I4(1))})
          .Named({u"Pattern", u"NextIndex"}),
      DispMethod<&D::SubscriptionSearch>(u"SubscriptionSearch", 38, kRetval, {Optional(1, Var::I4(1))})
          .Named({u"Key", u"NextIndex"}),
      DispMethod<&D::Filter>(u"Filter", 39).Named({u"FilterList"}),
      DispMethod<&D::Splice>(u"Splice", 40, kRetval).Named({u"Key"}),
      DispMethod<&D::Graft>(u"Graft", 41).Named({u"Key", u"Dictionary"}),
      DispGet<&D::get_XMLString>(u"XMLString", 42),
      DispPut<&D::put_XMLString>(u"XMLString", 42),
      DispGet<&D::get_XMLTree>(u"XMLTree", 43),
      DispPut<&D::put_XMLTree>(u"XMLTree", 43)};
  return t;
}

// ---- store operations ----------------------------------------------------------------------

HRESULT OrinDictionary::get_Count(int32_t* count) {
  if (!count) return E_POINTER;
  std::lock_guard lk(mu_);
  *count = store_.count();
  return S_OK;
}

// A Value that cannot be copied is stored as a VT_ERROR holding the failure code, so Add still
// succeeds. A missing Key, or one that fails to convert to a string, leaves the item keyless with
// a null key.
HRESULT OrinDictionary::Add(Variant Value, Variant Key, int32_t* Index) {
  if (!Index) return E_POINTER;
  *Index = 0;
  // The item is made outside the lock.
  auto* item = new (std::nothrow) DictionaryItem();
  if (!item) return E_OUTOFMEMORY;
  HRESULT hr = VariantCopy(&item->value, &Value);
  if (FAILED(hr)) {
    item->value.clear();
    item->value.vt = VT_ERROR;
    item->value.scode = hr;
  }
  if (!IsMissing(Key)) {
    if (Key.vt == VT_BSTR) {
      std::u16string_view k = BstrView(Key.bstrVal);
      item->key = SysAllocStringLen(k.data(), static_cast<uint32_t>(k.size()));
      if (!item->key) { delete item; return E_OUTOFMEMORY; }
    } else {
      Var s;
      if (SUCCEEDED(VariantChangeType(&s, &Key, 0, VT_BSTR))) {
        item->key = s.detach().bstrVal;
        // A conversion that yields a null string is replaced by an empty one, so the item counts
        // as keyed with the empty key rather than as keyless.
        if (!item->key) item->key = SysAllocStringLen(u"", 0);
      }
    }
  }
  std::u16string_view key = BstrView(item->key);
  // Only keyed items get a hash and chain, and both are computed before the lock is taken.
  if (item->key) {
    item->hash = HashKey(key);
    item->chain = ChainOf(item->hash);
  }

  std::unique_lock lk(mu_);
  // On any failure under the lock, the lock is released before the item is deleted.
  if (!store_.Reserve()) { lk.unlock(); delete item; return E_OUTOFMEMORY; }
  // The duplicate check is skipped for the empty key, so any number of empty-keyed and keyless
  // items can coexist. Only non-empty keys are unique.
  if (item->key && !key.empty() && store_.Find(key, item->hash)) {
    lk.unlock();
    // The message is built and the item deleted after unlocking.
    std::string text = "the key \"" + Utf16ToUtf8(key) + "\" is already in the dictionary";
    delete item;
    return ReportError(E_FAIL, kSource, text);
  }
  if (!store_.Append(item)) { lk.unlock(); delete item; return E_OUTOFMEMORY; }
  // The new item is appended last, so its 1-based index equals the new count. With three items,
  // Add returns 4.
  const int32_t index = store_.count();
  *Index = index;
  if (!EventsPossible()) return S_OK;
  // Once the lock is released, other threads may detach and free the stored item, so its key is
  // copied first. A keyless item passes a null key.
  Bstr keyCopy = item->key ? Bstr(key) : Bstr();
  lk.unlock();
  // The event carries the caller's Value, not the stored copy.
  RaiseEvent(dictevent::OnAdd, keyCopy.get(), &index, &Value);
  return S_OK;
}

HRESULT OrinDictionary::AppendString(std::u16string_view s) {
  std::lock_guard lk(mu_);
  return AppendStringLocked(s);
}

// The caller must already hold mu_. It appends a keyless string item with no duplicate check and
// no event. Every failure, including the string allocation, is reported as E_OUTOFMEMORY.
HRESULT OrinDictionary::AppendStringLocked(std::u16string_view s) {
  auto* item = new (std::nothrow) DictionaryItem();
  if (!item) return E_OUTOFMEMORY;
  item->value.vt = VT_BSTR;
  item->value.bstrVal = SysAllocStringLen(s.data(), static_cast<uint32_t>(s.size()));
  if (!item->value.bstrVal || !store_.Reserve() || !store_.Append(item)) {
    delete item;
    return E_OUTOFMEMORY;
  }
  return S_OK;
}

HRESULT OrinDictionary::get_Item(Variant IndexOrKey, Variant* value) {
  if (!value) return E_POINTER;
  // The output is initialised first, so it is empty on every error path.
  VariantInit(value);
  Resolved r = ResolveIndexOrKey(IndexOrKey);
  if (r.kind == Arg::Invalid) return NotAnIndexOrKey();
  if (r.kind == Arg::Index) {
    std::lock_guard lk(mu_);
    // Valid indices run from 1 to count; for example, index 0 is refused with error information.
    if (r.index < 1 || r.index > store_.count()) return IndexOutOfRange(r.index, store_.count());
    return VariantCopy(value, &store_.at(r.index - 1)->value);
  }
  std::u16string_view key = BstrView(r.key);
  // The empty key is refused here, so an empty-keyed item can be read only by its index.
  if (key.empty()) return EmptyKey();
  uint32_t hash = HashKey(key);
  std::lock_guard lk(mu_);
  DictionaryItem* it = store_.Find(key, hash);
  if (!it) return KeyNotFound(key);
  return VariantCopy(value, &it->value);
}

HRESULT OrinDictionary::put_Item(Variant IndexOrKey, Variant value) {
  Resolved r = ResolveIndexOrKey(IndexOrKey);
  if (r.kind == Arg::Invalid) return NotAnIndexOrKey();
  // The copy is made before the lock is taken and the old value dropped after it is released,
  // so neither runs foreign code (an object's release) under the lock.
  Var copy;
  // A failed copy is reported only after the index or key has been checked, so range and not-found
  // errors take precedence.
  HRESULT copyHr = VariantCopy(&copy, &value);
  if (r.kind == Arg::Index) {
    std::unique_lock lk(mu_);
    if (r.index < 1 || r.index > store_.count()) return IndexOutOfRange(r.index, store_.count());
    if (FAILED(copyHr)) return copyHr;
    DictionaryItem* it = store_.at(r.index - 1);
    // The swap leaves the old value in copy. copy is declared before lk, so it is destroyed after
    // the lock is released, and the old value is freed outside the lock.
    std::swap(static_cast<Variant&>(it->value), static_cast<Variant&>(copy));
    if (!EventsPossible()) return S_OK;
    // Copied under the lock because the item may be freed once the lock is released.
    Bstr keyCopy(BstrView(it->key));  // a keyless item reports the empty key
    lk.unlock();
    RaiseEvent(dictevent::OnChange, keyCopy.get(), &r.index, &value);
    return S_OK;
  }
  std::u16string_view key = BstrView(r.key);
  if (key.empty()) return EmptyKey();
  uint32_t hash = HashKey(key);
  {
    std::unique_lock lk(mu_);
    DictionaryItem* it = store_.Find(key, hash);
    if (it) {
      if (FAILED(copyHr)) return copyHr;
      std::swap(static_cast<Variant&>(it->value), static_cast<Variant&>(copy));
      if (!EventsPossible()) return S_OK;
      int32_t index = store_.IndexOf(it) + 1;
      lk.unlock();
      // Passes the caller's key, which equals the stored one under folding, so no copy is needed.
      RaiseEvent(dictevent::OnChange, r.key, &index, &value);
      return S_OK;
    }
  }
  // Not found: the value is added under this key through Add, which copies value again. The
  // prepared copy is then simply dropped.
  Var keyArg;
  keyArg.vt = VT_BSTR;
  keyArg.bstrVal = r.key;  // borrowed for the call
  int32_t index = 0;
  HRESULT hr = Add(value, keyArg, &index);
  // Clears the type tag so that keyArg's destructor does not free the borrowed string.
  keyArg.vt = VT_EMPTY;
  return hr;
}

// Stores *value under keyText by swapping, so *value ends up with whatever was in the item's slot,
// and the caller frees it outside this lock. added tells whether a new item was appended. No event
// is raised.
HRESULT OrinDictionary::PutTaking(BSTR keyText, Var* value, bool* added, bool* heard) {
  const std::u16string_view key = BstrView(keyText);
  if (key.empty()) return E_INVALIDARG;
  const uint32_t hash = HashKey(key);
  DictionaryItem* fresh = nullptr;
  std::unique_lock lk(mu_);
  if (DictionaryItem* it = store_.Find(key, hash)) {
    std::swap(static_cast<Variant&>(it->value), static_cast<Variant&>(*value));
    *added = false;
  } else {
    // While the lock is released, another thread may add the same key; the lookup after relocking
    // catches that case.
    lk.unlock();  // the item is made outside the lock, as Add makes it
    fresh = new (std::nothrow) DictionaryItem();
    if (!fresh) return E_OUTOFMEMORY;
    fresh->key = SysAllocStringLen(key.data(), static_cast<uint32_t>(key.size()));
    if (!fresh->key) {
      delete fresh;
      return E_OUTOFMEMORY;
    }
    fresh->hash = hash;
    fresh->chain = ChainOf(hash);
    lk.lock();
    // If another thread added the key meanwhile, its item takes the value and the unused fresh
    // item is deleted at the end.
    if (DictionaryItem* it = store_.Find(key, hash)) {  // added meanwhile
      std::swap(static_cast<Variant&>(it->value), static_cast<Variant&>(*value));
      *added = false;
    } else {
      if (!store_.Reserve() || !store_.Append(fresh)) {
        lk.unlock();
        delete fresh;
        return E_OUTOFMEMORY;
      }
      std::swap(static_cast<Variant&>(fresh->value), static_cast<Variant&>(*value));
      // Cleared so that the final delete does nothing once the store owns the item.
      fresh = nullptr;
      *added = true;
    }
  }
  // heard is true only when a subscription list exists and its search for the key returns a
  // nonzero index.
  if (heard) {
    int32_t found = 0;
    // Lock order: this dictionary, then its subscription list.
    *heard = subs_ && SUCCEEDED(subs_->SubscriptionSearch(keyText, 1, &found)) && found != 0;
  }
  // The lock is released before fresh is deleted, so any leftover item is freed outside it.
  lk.unlock();
  delete fresh;
  return S_OK;
}

// The item is detached under the lock but deleted only after the event, so its key stays valid
// while listeners run.
HRESULT OrinDictionary::RemoveAt(int32_t index) {
  DictionaryItem* it;
  bool events;
  {
    std::lock_guard lk(mu_);
    if (index < 1 || index > store_.count()) return IndexOutOfRange(index, store_.count());
    it = store_.Detach(index - 1);
    events = EventsPossible();
  }
  if (events) RaiseEvent(dictevent::OnRemove, it->key, &index, nullptr);
  delete it;
  return S_OK;
}

// Raises each removal at the index recorded when the item was detached, then frees the item and
// clears its pointer.
void OrinDictionary::FinishRemovals(std::vector<DictionaryStore::Detached>& gone, bool events) {
  for (DictionaryStore::Detached& g : gone) {
    if (events) RaiseEvent(dictevent::OnRemove, g.item->key, &g.index, nullptr);
    delete g.item;
    g.item = nullptr;
  }
}

HRESULT OrinDictionary::Remove(Variant KeyPatternOrIndex) {
  const Variant& v = KeyPatternOrIndex;
  // A string is read as a key pattern. Any other value that converts to an integer is read as an
  // index, and one that converts to a string is read as a pattern.
  if (v.vt == VT_BSTR) {
    // An empty pattern yields E_INVALIDARG without error information, unlike Remove1.
    if (SysStringLen(v.bstrVal) == 0) return E_INVALIDARG;
    return RemoveByPattern(v.bstrVal);
  }
  Resolved r;
  ResolveOther(v, &r);
  if (r.kind == Arg::Index) return RemoveAt(r.index);
  if (r.kind == Arg::Key && SysStringLen(r.key) > 0) return RemoveByPattern(r.key);
  return E_INVALIDARG;
}

// Unlike Remove, a string is matched as an exact key rather than as a pattern.
HRESULT OrinDictionary::Remove1(Variant KeyOrIndex) {
  Resolved r = ResolveIndexOrKey(KeyOrIndex);
  if (r.kind == Arg::Invalid) return NotAnIndexOrKey();
  if (r.kind == Arg::Index) return RemoveAt(r.index);
  std::u16string_view key = BstrView(r.key);
  if (key.empty()) return EmptyKey();
  uint32_t hash = HashKey(key);
  DictionaryItem* it;
  int32_t index;
  bool events;
  {
    std::lock_guard lk(mu_);
    it = store_.Find(key, hash);
    if (!it) return KeyNotFound(key);
    // Found and removed under one hold of the lock, so no other thread can slip in between.
    index = store_.IndexOf(it) + 1;
    // The detached pointer is the same item already held in it, so the return value is not needed.
    store_.Detach(index - 1);
    events = EventsPossible();
  }
  if (events) RaiseEvent(dictevent::OnRemove, it->key, &index, nullptr);
  delete it;
  return S_OK;
}

HRESULT OrinDictionary::get_KeyAtIndex(int32_t Index, BSTR* Key) {
  if (!Key) return E_POINTER;
  *Key = nullptr;
  std::lock_guard lk(mu_);
  if (Index < 1 || Index > store_.count()) return IndexOutOfRange(Index, store_.count());
  BSTR k = store_.at(Index - 1)->key;
  // A keyless item gives S_FALSE and a null Key; an empty-keyed item gives S_OK and an empty
  // string.
  if (!k) return S_FALSE;
  *Key = SysAllocStringLen(k, SysStringLen(k));
  return *Key ? S_OK : E_OUTOFMEMORY;
}

HRESULT OrinDictionary::Contains1(BSTR Key, VARIANT_BOOL* Contained) {
  if (!Contained) return E_POINTER;
  *Contained = VARIANT_FALSE;
  std::u16string_view key = BstrView(Key);
  // The empty key is refused. A key that is not present gives S_FALSE with Contained false.
  if (key.empty()) return E_INVALIDARG;
  // Keys are unique, so the key's chain gives the same answer as a scan of the order.
  uint32_t hash = HashKey(key);
  std::lock_guard lk(mu_);
  if (!store_.Find(key, hash)) return S_FALSE;
  *Contained = VARIANT_TRUE;
  return S_OK;
}

HRESULT OrinDictionary::KeyCompare(BSTR Key1, BSTR Key2, int16_t* CompareResult) {
  if (!CompareResult) return E_POINTER;
  *CompareResult = CompareKeys(BstrView(Key1), BstrView(Key2));
  return S_OK;
}

HRESULT OrinDictionary::get_Array(Variant* array) {
  if (!array) return E_POINTER;
  VariantInit(array);
  std::lock_guard lk(mu_);
  const int32_t n = store_.count();
  // An empty dictionary is reported as an error instead of giving an empty array.
  if (n == 0) return ReportError(E_FAIL, kSource, "the dictionary is empty: there is no array of its values");
  // The vector's lower bound is 1, so array positions match the dictionary's 1-based indices.
  SafeArray* a = SafeArrayCreateVector(VT_VARIANT, 1, static_cast<uint32_t>(n));
  if (!a) return E_OUTOFMEMORY;
  for (int32_t i = 1; i <= n; ++i) {
    HRESULT hr = SafeArrayPutElement(a, &i, &store_.at(i - 1)->value);
    // If storing any element fails, the partly filled array is destroyed and the error is
    // returned.
    if (FAILED(hr)) { SafeArrayDestroy(a); return hr; }
  }
  array->vt = VT_ARRAY | VT_VARIANT;
  array->parray = a;
  return S_OK;
}

// ---- persistence and XML: dictionary_persist.cpp and dictionary_xml.cpp ---------------------

HRESULT OrinDictionary::GetClassID(CLSID* clsid) {
  if (!clsid) return E_POINTER;
  *clsid = CLSID_OrinDictionary;
  return S_OK;
}

}  // namespace orin::dict
