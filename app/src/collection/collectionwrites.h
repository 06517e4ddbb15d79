#pragma once

#include <QString>
#include <functional>

// What the collection's own source files share; nothing outside the collection includes it.

namespace fotheron {

class AlbumDatabase;

// The hint asking for an open album; the collection notes whether it was the last thing said.
extern const QString kOpenAlbumHint;

// Runs writes as one transaction: all of them land or none.
bool InOneTransaction(AlbumDatabase* db, const std::function<bool()>& writes);

}  // namespace fotheron
