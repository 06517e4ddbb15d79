/*
 * Registers component server modules found beside the program when their probe class cannot be
 * created, and reports each module registered or refused. ServerFolders gives the search order
 * that Find walks, with the first match winning.
 */
#include "program/autoregister.h"

#include <QDir>
#include <QFileInfo>

#ifdef FOTHERON_HAVE_ORINDICT
#include "orin/registry.h"
#endif

namespace fotheron {

QStringList ServerFolders(const QString& programDir) {
  QStringList folders;
  const QDir bin(programDir);
#ifdef FOTHERON_LIBDIR_FROM_BINDIR
  folders << QDir::cleanPath(bin.filePath(QStringLiteral(FOTHERON_LIBDIR_FROM_BINDIR)));
#endif
  const QString lib = QDir::cleanPath(bin.filePath(QStringLiteral("../lib")));
  // cleanPath lets this comparison drop ../lib when the build's library folder names the same
  // place.
  if (!folders.contains(lib)) folders << lib;
  return folders;
}

#ifdef FOTHERON_HAVE_ORINDICT
namespace {

struct Server {
  const char16_t* probe;  // a class the server provides
  QStringList modules;    // registered together, dependencies first
};

bool Works(const char16_t* progId) {
  orin::ComPtr<orin::IUnknown> object;
  return orin::SUCCEEDED(orin::CreateObject(progId, &object)) && object;
}

QString Find(const QStringList& folders, const QString& module) {
  for (const QString& folder : folders) {
    const QString path = QDir(folder).filePath(module);
    // The canonical path resolves links, so the registry gets the real file.
    if (QFileInfo::exists(path)) return QFileInfo(path).canonicalFilePath();
  }
  return QString();
}

}  // namespace

AutoRegistration RegisterMissingServers(const QString& programDir) {
  AutoRegistration result;
  // The dictionary's shared form needs the peer component, so the two go together.
  const Server servers[] = {
      {u"ORINCORE.OrinPicture", {QStringLiteral("liborincore.so")}},
      {u"ORINDICT.OrinDictionary", {QStringLiteral("liborinpeer.so"), QStringLiteral("liborindict.so")}},
  };
  const QStringList folders = ServerFolders(programDir);
  for (const Server& s : servers) {
    // A server whose probe already works is skipped along with all its modules.
    if (Works(s.probe)) continue;
    for (const QString& module : s.modules) {
      const QString path = Find(folders, module);
      // A module found in no folder is skipped silently and counted neither as registered nor as
      // failed.
      if (path.isEmpty()) continue;
      const orin::HRESULT hr = orin::RegisterServer(path.toStdString());
      if (orin::SUCCEEDED(hr))
        result.registered << path;
      else
        result.failed << path + QStringLiteral(": ") + QString::fromStdString(orin::RegistryErrorText());
    }
  }
  return result;
}
#else
// Without dictionary support nothing is registered and both lists stay empty.
AutoRegistration RegisterMissingServers(const QString&) { return {}; }
#endif

}  // namespace fotheron
