#pragma once
// The window layout is kept in twips (1/1440 inch); Qt works in logical pixels at 96 dpi, so one
// pixel is 15 twips. Conversions happen only where a widget is placed or an event arrives.
#include <QPoint>
#include <QRect>
#include <cmath>

namespace fotheron {

constexpr double kTwipsPerPixel = 15.0;

inline int TwipsToPixels(double twips) { return static_cast<int>(std::lround(twips / kTwipsPerPixel)); }
inline double PixelsToTwips(double pixels) { return pixels * kTwipsPerPixel; }

// A rectangle in twips, as the layout tables give it.
struct TwipsRect {
  double left = 0, top = 0, width = 0, height = 0;
  QRect toPixels() const {
    return QRect(TwipsToPixels(left), TwipsToPixels(top), TwipsToPixels(width), TwipsToPixels(height));
  }
};

}  // namespace fotheron
