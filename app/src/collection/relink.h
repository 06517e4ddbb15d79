#pragma once
// Photos whose folder was moved or renamed: the user names the folder they were in and where it
// is now, once, and every photo of the collection that was under the old folder and is found at
// the same place under the new one is relinked, thumbnail too, in one transaction.
#include <QString>

namespace fotheron {

class AlbumDatabase;

struct RelinkResult {
  int relinked = 0;    // photos whose rows now name the new place
  int thumbnails = 0;  // of them, with their thumbnail found there as well
  int missing = 0;     // not found under the new folder either
  int different = 0;   // a file of the same name whose bytes are not the photo's (left alone)
  QString error;       // the database refused: nothing changed
};

// Rows whose photo file still exists where they say are left as they are. A photo whose content
// hash the import kept is relinked only to a file with the same bytes.
RelinkResult RelinkFolder(AlbumDatabase& db, const QString& oldFolder, const QString& newFolder);

}  // namespace fotheron
