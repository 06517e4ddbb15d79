// XMLString and XMLTree of OrinDictionary: output-only documents. Keyed items with ordinary keys
// come first as a flat list, then the items under absolute paths ("/a/b") as a hierarchy made
// from the path structure. Element names come from the keys' last components; values the
// writer cannot show as text are written as the Base64 text of their encoding.
#include <string>

#include "dictionary_formats.h"
#include "orin_mbv_variant.h"

namespace orin::dict {

namespace {

class XmlWriter {
 public:
  XmlWriter(OrinDictionary& d, bool tree) : d_(d), tree_(tree) {}

  HRESULT Document(std::u16string* out);

 private:
  HRESULT ElementName(BSTR key, std::u16string* name);
  HRESULT AppendValue(const Variant& v);
  HRESULT Node(BSTR key);

  OrinDictionary& d_;
  bool tree_;
  std::u16string doc_;
};

// The last path component, lower-cased as the ANSI code page would (A-Z only: every other
// letter is replaced below anyway), cut to 63 characters, with everything but 0-9 and a-z
// replaced by "_", leading digits and underscores dropped, and a leading "xml" losing its "x".
HRESULT XmlWriter::ElementName(BSTR key, std::u16string* name) {
  // A key without "/" that fits one path component is its own last component.
  constexpr size_t kMaxComponent = 1022;
  std::u16string_view s = BstrView(key);
  Bstr last;
  if (s.find(u'/') != std::u16string_view::npos || s.size() > kMaxComponent) {
    HRESULT hr = d_.GetSubPath(key, -1, 1, last.out());
    if (FAILED(hr)) return hr;
    s = last.view();
  }
  s = s.substr(0, 63);
  std::u16string n;
  n.reserve(s.size());
  for (char16_t c : s) {
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
    bool keep = (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9');
    n.push_back(keep ? c : u'_');
  }
  size_t lead = 0;
  while (lead < n.size() && (n[lead] == u'_' || (n[lead] >= u'0' && n[lead] <= u'9'))) ++lead;
  n.erase(0, lead);
  if (n.compare(0, 3, u"xml") == 0) n.erase(0, 1);
  if (n.empty()) return E_INVALIDARG;
  *name = std::move(n);
  return S_OK;
}

// The nested dictionary a value holds, if it holds one.
ComPtr<IOrinDictionary> DictionaryIn(const Variant& v) {
  ComPtr<IOrinDictionary> d;
  if ((v.vt == VT_DISPATCH || v.vt == VT_UNKNOWN) && v.punkVal)
    v.punkVal->QueryInterface(IID_IOrinDictionary, d.putVoid());
  return d;
}

const char16_t* TypeName(const Variant& v) {
  switch (v.vt) {
    case VT_I2: return u"integer";
    case VT_I4: return u"long";
    case VT_R4: return u"single";
    case VT_R8: return u"double";
    case VT_CY: return u"currency";
    case VT_DATE: return u"date";
    case VT_BSTR: return u"string";
    case VT_BOOL: return u"boolean";
    case VT_UI1: return u"byte";
    default: return DictionaryIn(v) ? u"dictionary" : u"variant";
  }
}

HRESULT XmlWriter::AppendValue(const Variant& v) {
  switch (v.vt) {
    case VT_I2: case VT_I4: case VT_R4: case VT_R8: case VT_CY: case VT_DATE: case VT_UI1: {
      Var s;
      HRESULT hr = VariantChangeType(&s, &v, 0, VT_BSTR);
      if (FAILED(hr)) return hr;
      doc_.append(BstrView(s.bstrVal));
      return S_OK;
    }
    case VT_BSTR:
      for (char16_t c : BstrView(v.bstrVal)) {
        switch (c) {
          case u'&': doc_.append(u"&amp;"); break;
          case u'<': doc_.append(u"&lt;"); break;
          case u'>': doc_.append(u"&gt;"); break;
          case u'"': doc_.append(u"&quot;"); break;
          case u'\'': doc_.append(u"&apos;"); break;
          default: doc_.push_back(c);
        }
      }
      return S_OK;
    case VT_BOOL:
      doc_.append(v.boolVal ? u"True" : u"False");
      return S_OK;
    default:
      break;
  }
  if (ComPtr<IOrinDictionary> nested = DictionaryIn(v)) {
    // A dictionary holding itself, directly or not, would never end.
    VariantStreamNesting nesting(VariantStreamNesting::Encoding);
    if (FAILED(nesting.status())) return nesting.status();
    Bstr text;
    HRESULT hr = tree_ ? nested->get_XMLTree(text.out()) : nested->get_XMLString(text.out());
    if (FAILED(hr)) return hr;
    doc_.append(text.view());
    return S_OK;
  }
  return AppendBase64OfValue(v, &doc_);
}

// The node of a key (absent: the root of all absolute paths) and, below it, its sub-keys.
HRESULT XmlWriter::Node(BSTR key) {
  ComPtr<IOrinDictionary> children;
  HRESULT hr = d_.get_SubKeys(key, children.put());
  if (FAILED(hr)) return hr;
  int32_t count = 0;
  if (FAILED(hr = children->get_Count(&count))) return hr;
  bool isItem = false;
  if (key) {
    VARIANT_BOOL found = VARIANT_FALSE;
    if (FAILED(hr = d_.Contains1(key, &found))) return hr;
    isItem = found != VARIANT_FALSE;
  }
  if (!isItem && count == 0) return S_OK;
  std::u16string name;
  if (key) {
    if (FAILED(hr = ElementName(key, &name))) return hr;
    doc_.append(tree_ ? u"<" : u"<item key=\"").append(name).append(tree_ ? u">" : u"\" >");
    if (isItem) {
      // The item of exactly this key (Contains1 said it exists).
      Var value;
      Var k;
      k.vt = VT_BSTR;
      k.bstrVal = key;  // borrowed
      hr = d_.get_Item(k, &value);
      k.vt = VT_EMPTY;
      if (FAILED(hr)) return hr;
      if (!tree_) doc_.append(u"<value type=\"").append(TypeName(value)).append(u"\" >");
      if (FAILED(hr = AppendValue(value))) return hr;
      if (!tree_) doc_.append(u"</value>");
    }
  }
  for (int32_t i = 1; i <= count; ++i) {
    Var child;
    if (FAILED(hr = children->get_Item(Var::I4(i), &child))) return hr;
    if (child.vt != VT_BSTR) return E_UNEXPECTED;
    if (FAILED(hr = Node(child.bstrVal))) return hr;
  }
  if (key && tree_) doc_.append(u"</").append(name).append(u">");
  else if (key) doc_.append(u"</item>");
  return S_OK;
}

HRESULT XmlWriter::Document(std::u16string* out) {
  std::lock_guard lk(d_.lock());
  const int32_t n = d_.store().count();
  if (n == 0) {
    *out = tree_ ? u"<dictionary/>" : u"<dictionary />";
    return S_OK;
  }
  doc_.append(u"<dictionary>");
  for (int32_t i = 0; i < n; ++i) {
    const DictionaryItem* it = d_.store().at(i);
    if (!it->key) continue;
    std::u16string_view key = BstrView(it->key);
    if (!key.empty() && key[0] == u'/') continue;
    std::u16string name;
    HRESULT hr = ElementName(it->key, &name);
    if (FAILED(hr)) return hr;
    if (tree_) {
      doc_.append(u"<").append(name).append(u">");
    } else {
      doc_.append(u"<item key=\"").append(name).append(u"\" ><value type=\"").append(TypeName(it->value));
      doc_.append(u"\" >");
    }
    if (FAILED(hr = AppendValue(it->value))) return hr;
    if (tree_) doc_.append(u"</").append(name).append(u">");
    else doc_.append(u"</value></item>");
  }
  HRESULT hr = Node(nullptr);
  if (FAILED(hr)) return hr;
  doc_.append(u"</dictionary>");
  *out = std::move(doc_);
  return S_OK;
}

}  // namespace

HRESULT DictionaryFormats::Xml(OrinDictionary& d, bool tree, BSTR* out) {
  std::u16string doc;
  HRESULT hr;
  try {
    hr = XmlWriter(d, tree).Document(&doc);
  } catch (const std::exception&) {
    hr = E_OUTOFMEMORY;
  }
  if (FAILED(hr)) return hr;
  *out = SysAllocStringLen(doc.data(), static_cast<uint32_t>(doc.size()));
  return *out ? S_OK : E_OUTOFMEMORY;
}

HRESULT OrinDictionary::get_XMLString(BSTR* xml) {
  if (!xml) return E_POINTER;
  *xml = nullptr;
  return DictionaryFormats::Xml(*this, false, xml);
}

HRESULT OrinDictionary::put_XMLString(BSTR) { return E_NOTIMPL; }

HRESULT OrinDictionary::get_XMLTree(BSTR* xml) {
  if (!xml) return E_POINTER;
  *xml = nullptr;
  return DictionaryFormats::Xml(*this, true, xml);
}

HRESULT OrinDictionary::put_XMLTree(BSTR) { return E_NOTIMPL; }

}  // namespace orin::dict
