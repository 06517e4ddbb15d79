// IPersistStream of OrinDictionary, and Load/Store of dictionary files: compound documents with
// one stream "OrinDictionary" holding the class identifier and the stream form.
//
// Loading rebuilds the dictionary through its own Remove and Add, so it raises their events.
// The old subscription list keeps filtering those events until the load ends; then the list the
// stream brought (or none) takes its place.
#include <new>

#include "dictionary_formats.h"
#include "orin/storage.h"

namespace orin::dict {

namespace {

// Smallest item record: key byte count and a value record of kind and one payload byte.
constexpr size_t kMinItemBytes = 4 + 3;

}  // namespace

void DictionaryFormats::RemoveAll(OrinDictionary& d, std::unique_lock<std::recursive_mutex>& lk) {
  // Every item leaves in one pass, reported as a removal by a pattern matching every key would
  // report it (first to last, each at index 1). Values may hold objects whose release runs their
  // code, and sinks may call back: both happen outside the lock. Another thread may add
  // meanwhile, hence the loop.
  while (d.store().count() > 0) {
    std::vector<DictionaryStore::Detached> gone;
    if (!d.store().DetachIf([](DictionaryItem*) { return true; }, &gone)) {
      // No room for the whole list: one item at a time still empties the dictionary.
      gone.push_back({d.store().Detach(0), 1});
    }
    const bool events = d.EventsPossible();
    lk.unlock();
    d.FinishRemovals(gone, events);
    lk.lock();
  }
}

namespace {

HRESULT ReadItems(OrinDictionary& d, ByteReader& r) {
  int32_t n;
  if (!r.I32(&n)) return E_UNEXPECTED;
  if (n < 0) return E_FAIL;
  if (static_cast<size_t>(n) > r.remaining() / kMinItemBytes) return E_UNEXPECTED;
  for (int32_t i = 0; i < n; ++i) {
    int32_t k;
    if (!r.I32(&k)) return E_UNEXPECTED;
    if (k < 0) return E_FAIL;
    Var key = Var::Missing();
    if (k > 0) {
      // A key record holds whole code units and the zero unit.
      if (k < 2 || (k & 1)) return E_FAIL;
      if (static_cast<size_t>(k) > r.remaining()) return E_UNEXPECTED;
      // The key ends at its first zero unit, as saving writes it, so that what loads saves and
      // loads again (two keys that differ only after a zero unit would otherwise come back as one).
      uint32_t units = static_cast<uint32_t>(k / 2 - 1);
      const uint8_t* p = r.current();
      for (uint32_t u = 0; u < units; ++u) {
        if (p[2 * u] == 0 && p[2 * u + 1] == 0) {
          units = u;
          break;
        }
      }
      BSTR s = SysAllocStringByteLen(p, 2 * units);
      if (!s) return E_OUTOFMEMORY;
      key = Var::AttachBstr(s);
      r.Skip(static_cast<size_t>(k));
    }
    Var value;
    HRESULT hr = VariantStreamDecodeFrom(r, &value);
    if (FAILED(hr)) return hr;
    int32_t index = 0;
    hr = d.Add(value, key, &index);
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}

std::string PathOf(BSTR fileName) { return Utf16ToUtf8(BstrView(fileName)); }

}  // namespace

HRESULT DictionaryFormats::SaveTo(OrinDictionary& d, std::vector<uint8_t>* out) {
  ByteWriter w(out);
  try {
    std::lock_guard lk(d.mu_);
    const int32_t n = d.store().count();
    w.U32(static_cast<uint32_t>(n));
    for (int32_t i = 0; i < n; ++i) {
      const DictionaryItem* it = d.store().at(i);
      if (!it->key) {
        w.U32(0);
      } else {
        // Keys are cut at a zero unit: the record has room for one terminator only.
        std::u16string_view key = BstrView(it->key);
        size_t units = key.find(u'\0');
        if (units == std::u16string_view::npos) units = key.size();
        w.U32(static_cast<uint32_t>(2 * units + 2));
        w.Bytes(key.data(), 2 * units);
        w.U16(0);
      }
      HRESULT hr = VariantStreamEncode(&it->value, out);
      if (FAILED(hr)) return hr;
    }
    w.U8(d.subs_ ? 1 : 0);
    if (d.subs_) {
      ComPtr<IPersistStream> list;
      HRESULT hr = d.subs_.As(&list);
      if (FAILED(hr)) return hr;
      hr = VariantStreamEncodeObject(list.get(), out);
      if (FAILED(hr)) return hr;
    }
    w.U16(static_cast<uint16_t>(d.useRegExp_));
  } catch (const std::exception&) {
    return E_OUTOFMEMORY;
  }
  return S_OK;
}

HRESULT DictionaryFormats::LoadFrom(OrinDictionary& d, ByteReader& r) {
  {
    std::unique_lock lk(d.mu_);
    RemoveAll(d, lk);
  }
  ComPtr<IOrinDictionary> list;
  HRESULT hr = ReadItems(d, r);
  if (SUCCEEDED(hr)) {
    uint8_t flag;
    if (!r.U8(&flag)) hr = E_UNEXPECTED;
    else if (flag != 0) {
      CLSID clsid;
      ComPtr<OrinDictionary> fresh;
      if (!ReadGuid(r, &clsid)) hr = E_UNEXPECTED;
      else if (clsid != CLSID_OrinDictionary) hr = CLASS_E_CLASSNOTAVAILABLE;
      else if (SUCCEEDED(hr = OrinDictionary::Create(&fresh))) {
        // The list is one nesting level down, as when it was saved as an object record.
        VariantStreamNesting nesting(VariantStreamNesting::Decoding);
        hr = nesting.status();
        if (SUCCEEDED(hr)) hr = LoadFrom(*fresh, r);
        if (SUCCEEDED(hr)) list = ComPtr<IOrinDictionary>(fresh.get());
      }
    }
  }
  uint16_t mode = 0;
  if (SUCCEEDED(hr) && !r.U16(&mode)) hr = E_UNEXPECTED;
  ComPtr<IOrinDictionary> old;
  {
    std::lock_guard lk(d.mu_);
    old = std::move(d.subs_);
    d.subs_ = std::move(list);
    if (SUCCEEDED(hr)) d.useRegExp_ = static_cast<VARIANT_BOOL>(static_cast<int16_t>(mode));
  }
  return hr;
}

HRESULT DictionaryFormats::SizeMax(OrinDictionary& d, uint64_t* size) {
  std::lock_guard lk(d.mu_);
  uint64_t total = 4;
  const int32_t n = d.store().count();
  for (int32_t i = 0; i < n; ++i) {
    const DictionaryItem* it = d.store().at(i);
    if (it->key) {
      std::u16string_view key = BstrView(it->key);
      size_t units = key.find(u'\0');
      if (units == std::u16string_view::npos) units = key.size();
      total += 2 * units + 2;
    }
    uint32_t one = 0;
    HRESULT hr = VariantStreamSize(&it->value, &one);
    if (FAILED(hr)) return hr;
    total += 4 + one;
  }
  total += 1 + 2;
  if (d.subs_) {
    ComPtr<IPersistStream> list;
    HRESULT hr = d.subs_.As(&list);
    if (FAILED(hr)) return hr;
    // The list is one nesting level down, as in Save.
    VariantStreamNesting nesting(VariantStreamNesting::Encoding);
    if (FAILED(nesting.status())) return nesting.status();
    uint64_t listSize = 0;
    hr = list->GetSizeMax(&listSize);
    if (FAILED(hr)) return hr;
    total += 16 + listSize;
  }
  *size = total;
  return S_OK;
}

// ---- IPersistStream ---------------------------------------------------------------------------

HRESULT OrinDictionary::IsDirty() { return S_OK; }  // always reports itself changed

HRESULT OrinDictionary::Save(IStream* stream, int32_t) {
  if (!stream) return E_INVALIDARG;
  StreamWriteSink sink;
  sink.Open(stream);
  HRESULT hr = DictionaryFormats::SaveTo(*this, sink.bytes());
  HRESULT written = sink.Flush();  // what was made stays in the stream, even on failure
  return FAILED(hr) ? hr : written;
}

HRESULT OrinDictionary::Load(IStream* stream) {
  if (!stream) return E_INVALIDARG;
  StreamReadSpan span;
  HRESULT hr = span.Open(stream);
  if (FAILED(hr)) return hr;
  ByteReader r(span.data(), span.size());
  hr = DictionaryFormats::LoadFrom(*this, r);
  HRESULT moved = span.Finish(r.position());
  return FAILED(hr) ? hr : moved;
}

HRESULT OrinDictionary::GetSizeMax(uint64_t* size) {
  if (!size) return E_POINTER;
  *size = 0;
  return DictionaryFormats::SizeMax(*this, size);
}

// ---- dictionary files -------------------------------------------------------------------------

HRESULT OrinDictionary::Store(BSTR FileName) {
  // The whole stream is made first, so a value that cannot be saved leaves the file as it was;
  // the document itself replaces the old file in one rename.
  std::vector<uint8_t> bytes;
  try {
    ByteWriter(&bytes).Guid(CLSID_OrinDictionary);
  } catch (const std::exception&) {
    return E_OUTOFMEMORY;
  }
  HRESULT hr = DictionaryFormats::SaveTo(*this, &bytes);
  if (FAILED(hr)) return hr;
  if (bytes.size() > UINT32_MAX) return STG_E_MEDIUMFULL;
  ComPtr<IStream> stream;
  hr = CreateCompoundFileStream(PathOf(FileName), u"OrinDictionary", stream.put());
  if (FAILED(hr)) return hr;
  uint32_t written = 0;
  hr = stream->Write(bytes.data(), static_cast<uint32_t>(bytes.size()), &written);
  if (SUCCEEDED(hr) && written != bytes.size()) hr = STG_E_MEDIUMFULL;
  if (FAILED(hr)) {
    stream->Revert();  // nothing of this document reaches the file
    return hr;
  }
  return stream->Commit(0);
}

HRESULT OrinDictionary::Load(BSTR FileName) {
  ComPtr<IStream> stream;
  HRESULT hr = OpenCompoundFileStream(PathOf(FileName), u"OrinDictionary", stream.put());
  if (FAILED(hr)) return hr;
  CLSID clsid;
  hr = ReadClassStm(stream.get(), &clsid);
  if (FAILED(hr)) return hr;
  if (clsid != CLSID_OrinDictionary) return E_INVALIDARG;
  return Load(stream.get());
}

}  // namespace orin::dict
