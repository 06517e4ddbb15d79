// The standard picture object: one bitmap or icon handle with its size in HIMETRIC units.
#include <new>
#include "orin/graphics.h"

namespace orin {
namespace {

// Pixels to hundredths of a millimetre: 100 pixels at 96 per inch give (254000 + 48) / 96 = 2646.
int32_t PixelsToHimetric(int32_t pixels, int32_t ppi) {
  // MulDiv rounding: half away from zero.
  int64_t n = int64_t{pixels} * 2540;
  return static_cast<int32_t>((n + ppi / 2) / ppi);
}

class PictureObject final : public IOrinPictureObject {
 public:
  // The size comes from the bitmap, or for an icon from a copy of its colour bitmap (its mask when
  // it has none); those copies are deleted again. A handle that is no bitmap, such as a metafile
  // or an unknown one, leaves width and height at 0.
  PictureObject(int16_t type, OLE_HANDLE handle, bool own) : type_(type), handle_(handle), own_(own) {
    BitmapDesc d{};
    OLE_HANDLE probe = handle;
    OLE_HANDLE color = 0, mask = 0;
    if (type == PICTYPE_ICON && GetIconInfo(handle, &color, &mask)) probe = color ? color : mask;
    if (GetBitmapDesc(probe, &d)) {
      width_ = PixelsToHimetric(d.width, ScreenPixelsPerInch(false));
      height_ = PixelsToHimetric(d.height, ScreenPixelsPerInch(true));
    }
    if (color) DeleteObject(color);
    if (mask) DeleteObject(mask);
  }

  // Only getters are exposed through dispatch, under the ids listed here.
  static const DispatchTable<IOrinPictureObject>& Table() {
    static const DispatchTable<IOrinPictureObject> t{
        DispGet<&IOrinPictureObject::get_Handle>(u"Handle", 0),
        DispGet<&IOrinPictureObject::get_Width>(u"Width", 3),
        DispGet<&IOrinPictureObject::get_Height>(u"Height", 4),
        DispGet<&IOrinPictureObject::get_Type>(u"Type", 5),
    };
    return t;
  }

  HRESULT QueryInterface(REFIID iid, void** out) override {
    return QueryInterfaceTable(this, iid, out, Entry<IOrinPictureObject>(), Entry<IDispatch, IOrinPictureObject>());
  }
  ORIN_IMPLEMENT_REFCOUNT()
  ORIN_IMPLEMENT_DISPATCH(IOrinPictureObject, Table())

  HRESULT get_Handle(OLE_HANDLE* h) override {
    if (!h) return E_POINTER;
    *h = handle_;
    return S_OK;
  }
  HRESULT get_Type(int16_t* t) override {
    if (!t) return E_POINTER;
    *t = type_;
    return S_OK;
  }
  HRESULT get_Width(int32_t* w) override {
    if (!w) return E_POINTER;
    *w = width_;
    return S_OK;
  }
  HRESULT get_Height(int32_t* h) override {
    if (!h) return E_POINTER;
    *h = height_;
    return S_OK;
  }

 private:
  // With own_ false the handle stays with whoever made it; owned handles of type none or metafile
  // are not freed either.
  ~PictureObject() {
    if (!own_) return;
    if (type_ == PICTYPE_BITMAP) DeleteObject(handle_);
    if (type_ == PICTYPE_ICON) DestroyIcon(handle_);
  }

  RefCount refs_;
  int16_t type_;
  OLE_HANDLE handle_;
  bool own_;
  int32_t width_ = 0, height_ = 0;
};

}  // namespace

// The type is checked, the handle is not: an unregistered handle still makes a picture, with a
// size of 0.
HRESULT CreatePictureObject(int16_t type, OLE_HANDLE handle, bool own, REFIID iid, void** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (type != PICTYPE_NONE && type != PICTYPE_BITMAP && type != PICTYPE_ICON && type != PICTYPE_METAFILE)
    return E_INVALIDARG;
  auto* p = new (std::nothrow) PictureObject(type, handle, own);
  if (!p) return E_OUTOFMEMORY;
  HRESULT hr = p->QueryInterface(iid, out);
  // The reference held since construction is dropped; the caller keeps the one QueryInterface
  // handed out.
  p->Release();
  return hr;
}

}  // namespace orin
