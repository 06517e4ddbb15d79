#pragma once
// One program per database. The first start on a database holds a lock file beside it for its
// whole life and listens on a local socket named after the database's canonical path; a later
// start on the same database finds the lock taken, hands its request (a folder to import, or
// nothing) to the running program over the socket and ends. Called by main() before the database
// is opened; the running window answers requests() (raise itself, import the folder).
//
// A lock left by a program that was killed does not count: the lock file records the owner's
// process id, and a lock whose process is gone is taken over.
#include <QLockFile>
#include <QObject>
#include <memory>

class QLocalServer;
class QLocalSocket;

namespace fotheron {

class SingleInstance : public QObject {
  Q_OBJECT
 public:
  enum class Outcome {
    First,       // this program holds the database; requests from later starts arrive as signals
    HandedOver,  // another program holds it and took the request: this one should end
    Failed,      // another program holds it but did not answer (error() says why)
  };

  explicit SingleInstance(QObject* parent = nullptr);
  ~SingleInstance() override;

  // Takes the database for this program, or hands folder (may be empty) to the program that has
  // it. A lock that cannot be made at all (a read-only folder) is First without a lock: the
  // database's own open decides then.
  Outcome claim(const QString& databasePath, const QString& folder);
  QString error() const { return error_; }

  // The lock file and the socket name of a database (tests look at both).
  static QString lockPathOf(const QString& databasePath);
  static QString serverNameOf(const QString& databasePath);

 Q_SIGNALS:
  // A later start asked for this: show the window, and import folder when it is not empty.
  void requested(const QString& folder);

 private:
  void listen(const QString& name);
  void readRequest(QLocalSocket* socket);

  std::unique_ptr<QLockFile> lock_;
  QLocalServer* server_ = nullptr;
  QString error_;
};

}  // namespace fotheron
