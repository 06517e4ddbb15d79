#include "program/singleinstance.h"

#include <QCryptographicHash>
#include <QDataStream>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QThread>
#include <cstdio>

namespace fotheron {

namespace {

// How long a later start keeps trying: the first program may still be between taking the lock
// and listening, or busy loading a large collection before it reads the request.
constexpr int kConnectTryMs = 20000;
constexpr int kAnswerWaitMs = 30000;

// The database's path with links resolved, also for a file not created yet.
QString CanonicalDatabasePath(const QString& databasePath) {
  const QFileInfo fi(databasePath);
  const QString folder = QFileInfo(fi.absolutePath()).canonicalFilePath();
  if (folder.isEmpty()) return QDir::cleanPath(fi.absoluteFilePath());
  return QDir(folder).filePath(fi.fileName());
}

}  // namespace

SingleInstance::SingleInstance(QObject* parent) : QObject(parent) {}

SingleInstance::~SingleInstance() = default;

QString SingleInstance::lockPathOf(const QString& databasePath) { return databasePath + QStringLiteral(".lock"); }

QString SingleInstance::serverNameOf(const QString& databasePath) {
  const QByteArray hash =
      QCryptographicHash::hash(CanonicalDatabasePath(databasePath).toUtf8(), QCryptographicHash::Sha256).toHex();
  return QStringLiteral("fotheron-") + QString::fromLatin1(hash.left(24));
}

SingleInstance::Outcome SingleInstance::claim(const QString& databasePath, const QString& folder) {
  const QString name = serverNameOf(databasePath);
  lock_ = std::make_unique<QLockFile>(lockPathOf(databasePath));
  // Held for the program's life, so never stale by age; only a lock whose process is gone is.
  lock_->setStaleLockTime(0);
  const QDeadlineTimer deadline(kConnectTryMs);
  for (;;) {
    if (lock_->tryLock(0)) {
      listen(name);
      return Outcome::First;
    }
    if (lock_->error() != QLockFile::LockFailedError) {
      // No lock can be made here (a folder we may not write): nothing to share, nothing to guard.
      lock_.reset();
      return Outcome::First;
    }
    QLocalSocket socket;
    socket.connectToServer(name);
    if (socket.waitForConnected(1000)) {
      QByteArray request;
      {
        QDataStream out(&request, QIODevice::WriteOnly);
        out << folder;
      }
      socket.write(request);
      // Once connected the request is sent exactly once: no answer is a failure, not a retry.
      if (socket.waitForBytesWritten(kAnswerWaitMs) &&
          (socket.bytesAvailable() > 0 || socket.waitForReadyRead(kAnswerWaitMs)))
        return Outcome::HandedOver;
      error_ = QStringLiteral("The Fotheron already running on this album database does not answer.");
      return Outcome::Failed;
    }
    if (deadline.hasExpired()) {
      error_ = QStringLiteral("The album database is in use by another Fotheron that cannot be reached.");
      return Outcome::Failed;
    }
    QThread::msleep(100);
  }
}

void SingleInstance::listen(const QString& name) {
  server_ = new QLocalServer(this);
  server_->setSocketOptions(QLocalServer::UserAccessOption);
  // A socket file left by a killed program: we hold the lock, so nobody listens on it.
  QLocalServer::removeServer(name);
  if (!server_->listen(name)) {
    std::fprintf(stderr, "fotheron: cannot listen for later starts: %s\n", qPrintable(server_->errorString()));
    return;
  }
  connect(server_, &QLocalServer::newConnection, this, [this] {
    while (QLocalSocket* socket = server_->nextPendingConnection()) {
      connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
      connect(socket, &QLocalSocket::readyRead, this, [this, socket] { readRequest(socket); });
      readRequest(socket);
    }
  });
}

void SingleInstance::readRequest(QLocalSocket* socket) {
  QDataStream in(socket);
  in.startTransaction();
  QString folder;
  in >> folder;
  if (!in.commitTransaction()) return;  // more to come
  // Answer first: the later start may end while the request is carried out.
  socket->write("1");
  socket->flush();
  Q_EMIT requested(folder);
}

}  // namespace fotheron
