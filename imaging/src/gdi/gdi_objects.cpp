// Colours, bitmap and icon handles and capturable windows of the graphics stand-ins.
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <variant>
#include <vector>
#include "orin/graphics.h"

namespace orin {
namespace {

// Pixel rows are stored bottom-up, each stride bytes long, so bits holds stride * height bytes.
struct Bitmap {
  int32_t width, height, bpp, stride;
  std::unique_ptr<uint8_t[]> bits;
};
// A handle of 0 in either field means the icon has no bitmap of that kind.
struct Icon {
  OLE_HANDLE color, mask;  // private bitmap handles, owned by the icon
};
struct Window {
  WindowSource source;
};
using Object = std::variant<Bitmap, Icon, Window>;

// Maps handles to shared objects under one mutex; find hands back a shared_ptr, so an object a
// caller holds stays alive even if another thread removes its handle meanwhile.
class HandleTable {
 public:
  OLE_HANDLE add(Object o) {
    std::lock_guard g(m_);
    OLE_HANDLE h = next_;
    // Handles run from 16 up and wrap back to 16, so 0, which every creator returns on failure,
    // and the desktop handle 1 are never issued.
    next_ = next_ >= 0x7FFFFFF0 ? 16 : next_ + 1;  // counts on: values are not reused soon
    objects_.emplace(h, std::make_shared<Object>(std::move(o)));
    return h;
  }
  std::shared_ptr<Object> find(OLE_HANDLE h) {
    std::lock_guard g(m_);
    auto it = objects_.find(h);
    return it == objects_.end() ? nullptr : it->second;
  }
  std::shared_ptr<Object> remove(OLE_HANDLE h) {
    std::lock_guard g(m_);
    auto it = objects_.find(h);
    if (it == objects_.end()) return nullptr;
    auto o = it->second;
    objects_.erase(it);
    return o;
  }

 private:
  std::mutex m_;
  OLE_HANDLE next_ = 16;
  std::map<OLE_HANDLE, std::shared_ptr<Object>> objects_;
};

HandleTable& Table() {
  static HandleTable* t = new HandleTable();  // lives as long as the process
  return *t;
}

std::mutex g_displayMutex;
WindowSource* g_display = nullptr;
constexpr OLE_HANDLE kDesktop = 1;

// The classic desktop scheme, by system colour index.
constexpr COLORREF kSysColors[31] = {
    RGB(212, 208, 200), RGB(58, 110, 165),  RGB(10, 36, 106),   RGB(128, 128, 128), RGB(212, 208, 200),
    RGB(255, 255, 255), RGB(0, 0, 0),       RGB(0, 0, 0),       RGB(0, 0, 0),       RGB(255, 255, 255),
    RGB(212, 208, 200), RGB(212, 208, 200), RGB(128, 128, 128), RGB(10, 36, 106),   RGB(255, 255, 255),
    RGB(212, 208, 200), RGB(128, 128, 128), RGB(128, 128, 128), RGB(0, 0, 0),       RGB(212, 208, 200),
    RGB(255, 255, 255), RGB(64, 64, 64),    RGB(212, 208, 200), RGB(0, 0, 0),       RGB(255, 255, 225),
    RGB(181, 181, 181), RGB(0, 0, 128),     RGB(166, 202, 240), RGB(192, 192, 192), RGB(49, 106, 197),
    RGB(236, 233, 216)};

}  // namespace

// Indices outside 0 to 30 give 0 rather than an error.
COLORREF GetSysColor(int index) {
  return index >= 0 && index < 31 ? kSysColors[index] : 0;
}

// A high byte of 0x80 picks an entry of kSysColors by the low 24 bits; high bytes 0 and 2 pass the
// low 24 bits through as the colour; any other high byte, or an index past 30, is E_INVALIDARG.
// With a null out the call only validates.
HRESULT OleTranslateColor(OLE_COLOR color, COLORREF* out) {
  uint32_t high = color >> 24;
  COLORREF c;
  if (high == 0x80) {
    uint32_t index = color & 0x00FFFFFF;
    if (index >= 31) return E_INVALIDARG;
    c = kSysColors[index];
  } else if (high == 0x00 || high == 0x02) {
    c = color & 0x00FFFFFF;
  } else {
    return E_INVALIDARG;
  }
  if (out) *out = c;
  return S_OK;
}

OLE_HANDLE CreateBitmap(int32_t width, int32_t height, int32_t bitsPerPixel, const uint8_t* bits, bool topDown,
                        HRESULT* hr) {
  // hr may be null; results then go to this local.
  HRESULT dummy;
  if (!hr) hr = &dummy;
  if (width < 1 || height < 1 || width > 0x7FFF || height > 0x7FFF || (bitsPerPixel != 24 && bitsPerPixel != 32)) {
    *hr = E_INVALIDARG;
    return 0;
  }
  // 24-bit rows are padded to a multiple of 4 bytes: width 5 gives 3 * 5 = 15 and (15 + 3) & ~3 =
  // 16. 32-bit rows need no padding.
  int32_t stride = bitsPerPixel == 24 ? (3 * width + 3) & ~3 : 4 * width;
  size_t size = static_cast<size_t>(stride) * static_cast<size_t>(height);
  Bitmap b{width, height, bitsPerPixel, stride, std::unique_ptr<uint8_t[]>(new (std::nothrow) uint8_t[size])};
  if (!b.bits) {
    *hr = E_OUTOFMEMORY;
    return 0;
  }
  // Without bits the bitmap starts zeroed; with them, bits must hold stride * height bytes laid
  // out the same way.
  if (!bits) {
    std::memset(b.bits.get(), 0, size);
  } else if (!topDown) {
    std::memcpy(b.bits.get(), bits, size);
  } else {
    // A top-down source is flipped: storage row r copies source row height - 1 - r, so the
    // source's first row becomes the last storage row.
    for (int32_t r = 0; r < height; ++r)
      std::memcpy(b.bits.get() + static_cast<size_t>(r) * stride, bits + static_cast<size_t>(height - 1 - r) * stride,
                  static_cast<size_t>(stride));
  }
  *hr = S_OK;
  return Table().add(std::move(b));
}

// The bits pointer points into the table's storage and stays valid only while the handle is
// registered.
bool GetBitmapDesc(OLE_HANDLE bitmap, BitmapDesc* out) {
  auto o = Table().find(bitmap);
  if (!o || !std::holds_alternative<Bitmap>(*o)) return false;
  auto& b = std::get<Bitmap>(*o);
  *out = {b.width, b.height, b.bpp, b.stride, b.bits.get()};
  return true;
}

// Only bitmaps are deleted here; icon and window handles give false and stay registered.
bool DeleteObject(OLE_HANDLE bitmap) {
  auto o = Table().find(bitmap);
  if (!o || !std::holds_alternative<Bitmap>(*o)) return false;
  return Table().remove(bitmap) != nullptr;
}

namespace {
// A copy keeps the same bottom-up layout, hence topDown false.
OLE_HANDLE CopyBitmap(OLE_HANDLE h, HRESULT* hr) {
  BitmapDesc d;
  if (!GetBitmapDesc(h, &d)) {
    *hr = E_HANDLE;
    return 0;
  }
  return CreateBitmap(d.width, d.height, d.bitsPerPixel, d.bits, false, hr);
}
}  // namespace

// The icon keeps copies, so the caller still owns and deletes its own color and mask. If the mask
// copy fails, the colour copy is deleted and the mask's error stays in hr. Two null handles make
// an icon with no bitmaps.
OLE_HANDLE CreateIconIndirect(OLE_HANDLE color, OLE_HANDLE mask, HRESULT* hr) {
  HRESULT dummy;
  if (!hr) hr = &dummy;
  Icon icon{0, 0};
  if (color && !(icon.color = CopyBitmap(color, hr))) return 0;
  if (mask && !(icon.mask = CopyBitmap(mask, hr))) {
    DeleteObject(icon.color);
    return 0;
  }
  *hr = S_OK;
  return Table().add(icon);
}

// Each call hands out fresh copies that the caller must delete; a copy that fails leaves 0 in its
// place while the call still returns true.
bool GetIconInfo(OLE_HANDLE icon, OLE_HANDLE* color, OLE_HANDLE* mask) {
  auto o = Table().find(icon);
  if (!o || !std::holds_alternative<Icon>(*o)) return false;
  auto& i = std::get<Icon>(*o);
  HRESULT hr;
  *color = i.color ? CopyBitmap(i.color, &hr) : 0;
  *mask = i.mask ? CopyBitmap(i.mask, &hr) : 0;
  return true;
}

// The icon's private bitmaps are deleted first, then its own entry.
bool DestroyIcon(OLE_HANDLE icon) {
  auto o = Table().find(icon);
  if (!o || !std::holds_alternative<Icon>(*o)) return false;
  auto& i = std::get<Icon>(*o);
  if (i.color) DeleteObject(i.color);
  if (i.mask) DeleteObject(i.mask);
  return Table().remove(icon) != nullptr;
}

OLE_HANDLE RegisterWindow(WindowSource source) { return Table().add(Window{std::move(source)}); }

bool UnregisterWindow(OLE_HANDLE window) {
  auto o = Table().find(window);
  if (!o || !std::holds_alternative<Window>(*o)) return false;
  return Table().remove(window) != nullptr;
}

OLE_HANDLE GetDesktopWindow() { return kDesktop; }

// Only the pointer is kept, so the caller must keep display alive until it is replaced;
// CaptureWindow copies from it under the same mutex.
void SetDisplay(WindowSource* display) {
  std::lock_guard g(g_displayMutex);
  g_display = display;
}

// The desktop handle reads the display set through SetDisplay; any other handle must be a
// registered window. The source is copied so its callbacks run with no lock held.
HRESULT CaptureWindow(OLE_HANDLE window, OLE_HANDLE* bitmap) {
  *bitmap = 0;
  WindowSource source;
  if (window == kDesktop) {
    std::lock_guard g(g_displayMutex);
    if (!g_display) return ORIN_E_NODISPLAY;
    source = *g_display;
  } else {
    auto o = Table().find(window);
    if (!o || !std::holds_alternative<Window>(*o)) return E_HANDLE;
    source = std::get<Window>(*o).source;
  }
  int32_t w = 0, h = 0;
  if (source.clientSize) source.clientSize(&w, &h);
  // Client sizes are taken as 16-bit values.
  w = static_cast<int16_t>(w);
  h = static_cast<int16_t>(h);
  // After the cast a width of 40000 reads as -25536 and is refused here, as is a source without
  // clientSize, which leaves 0 by 0.
  if (w < 1 || h < 1) return E_INVALIDARG;
  HRESULT hr;
  // The new bitmap starts zeroed, so a source without draw yields an all-zero capture; draw
  // receives the bottom-up rows and their stride.
  OLE_HANDLE b = CreateBitmap(w, h, 24, nullptr, false, &hr);
  if (!b) return hr;
  BitmapDesc d;
  GetBitmapDesc(b, &d);
  if (source.draw) source.draw(d.bits, w, h, d.stride);
  *bitmap = b;
  return S_OK;
}

// The same 96 on both axes, whatever the argument.
int32_t ScreenPixelsPerInch(bool) { return 96; }

}  // namespace orin
