#pragma once
// The room is designed in twips at 15 twips to a pixel, and shown at any size: the window scales
// it uniformly. The scale lives on the room widget; everything placed in it in twips converts
// through the scale of the room it lies in. Stored places and hit tests never see pixels.
#include <QWidget>
#include "base/twips.h"

namespace fotheron {

// Device-independent pixels per design pixel for the room w lies in (1 outside any room).
double RoomScale(const QWidget* w);
// Sets the scale of a room and places everything in it again.
void SetRoomScale(QWidget* room, double scale);

QRect ToPixels(const TwipsRect& r, double scale);
inline double PixelsToTwipsAt(double pixels, double scale) { return pixels * kTwipsPerPixel / scale; }

// Places a plain widget (a button, a caption box, a slide show) at a twips rectangle of its
// parent and keeps the rectangle, so that a new scale places it again. fontPixels, when not 0, is
// the design size of its font, which scales with the room.
void PlaceTw(QWidget* w, const TwipsRect& r, int fontPixels = 0);

}  // namespace fotheron
