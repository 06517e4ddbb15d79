#pragma once
// The pictures of the room, drawn as vector shapes so they stay crisp at any device pixel ratio.
#include <QPainter>
#include <QRectF>
#include <QString>

namespace fotheron::art {

void Bookshelf(QPainter& p, const QRectF& r);
void TrashCan(QPainter& p, const QRectF& r);
void ShoeboxBox(QPainter& p, const QRectF& r);
void Envelope(QPainter& p, const QRectF& r);
// A turned page corner at the bottom of a page; pointing left or right.
void PageCorner(QPainter& p, const QRectF& r, bool left);
void CloseMark(QPainter& p, const QRectF& r);
// A bent corner wear mark folding the top-left (or top-right) corner.
void BentCorner(QPainter& p, const QRectF& r, bool left);
void TornCorner(QPainter& p, const QRectF& r);
// Stands in for a picture that could not be loaded.
void MissingPicture(QPainter& p, const QRectF& r);
// Tiles a picture from the top-left corner at its natural size.
void Tile(QPainter& p, const QRectF& area, const QPixmap& pm);
// The background used when a cover picture is missing.
void PlainCover(QPainter& p, const QRectF& area);

}  // namespace fotheron::art
