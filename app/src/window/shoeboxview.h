#pragma once
// The shoebox view: the shoebox under the shelf opens and closes the view of its packages. This
// room shows and hides the packages with the view, keeps the shoebox's squares at the number of
// packages and stores the captions typed on packages. Created by the window, which hands it the
// shoebox, the view's background and its close mark.
#include <QObject>

namespace fotheron {

class Element;
class Package;
class PaintedElement;
class PhotoCollection;
class Shoebox;

class ShoeboxView : public QObject {
  Q_OBJECT
 public:
  ShoeboxView(PhotoCollection& collection, Shoebox* shoebox, Element* contents, PaintedElement* closeMark,
              QObject* parent = nullptr);

  // A click on the shoebox: opens the view, or closes it when open.
  void toggleShoebox();
  void closeShoeboxView();
  bool isOpen() const;
  // Return on package i: it goes into the open album, as a drop on that album would put it.
  void putIntoOpenAlbum(int i);

 private:
  void wirePackage(int i, Package* p);

  PhotoCollection& c_;
  Shoebox* shoebox_;
  Element* contents_;
  PaintedElement* closeMark_;
};

}  // namespace fotheron
