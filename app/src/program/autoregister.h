#pragma once
// First start of an installed program: the component servers installed beside it are
// registered for the user when the class registry does not know them (or names a module that
// no longer loads), so nobody has to run orin-regsvr by hand. A server already registered and
// working is left alone.
#include <QString>
#include <QStringList>

namespace fotheron {

struct AutoRegistration {
  QStringList registered;  // modules registered now
  QStringList failed;      // modules found but refused, with the reason
};

// Looks for the servers in the library folders that belong to programDir (../lib beside a
// bin folder, and the folder the build installs libraries to).
AutoRegistration RegisterMissingServers(const QString& programDir);

// The folders searched, in order.
QStringList ServerFolders(const QString& programDir);

}  // namespace fotheron
