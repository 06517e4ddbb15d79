#pragma once
// The shelf: the albums standing on it and the "New Album" command. It stores the captions typed
// on albums, opens an album on a double click (through openRequested, which the window wires to
// the open album) and asks for the cover file of a new album. Created by the window.
#include <QObject>
#include <functional>

class QWidget;

namespace fotheron {

class AlbumOnShelf;
class PhotoCollection;

class Shelf : public QObject {
  Q_OBJECT
 public:
  // The file dialog of "New Album": returns the chosen file, or an empty text when cancelled.
  using FileChooser = std::function<QString(QWidget* parent, const QString& title, const QString& filter)>;

  // dialogParent is the window the file dialog belongs to.
  Shelf(PhotoCollection& collection, QWidget* dialogParent, QObject* parent = nullptr);

  // "New Album": the file dialog, then the new album on the shelf.
  void newAlbum();

  void setFileChooser(FileChooser chooser) { chooseFile_ = std::move(chooser); }
  static QString DefaultFileChooser(QWidget* parent, const QString& title, const QString& filter);

 Q_SIGNALS:
  // A double click on album i, or Return while it has the keyboard.
  void openRequested(int i);

 private:
  void wireAlbum(int i, AlbumOnShelf* a);

  PhotoCollection& c_;
  QWidget* dialogParent_;
  FileChooser chooseFile_;
};

}  // namespace fotheron
