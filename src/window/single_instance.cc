#include "window/single_instance.h"

#include <utility>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>

#include "platform/local_socket.h"
#include "platform/process.h"

namespace viva {

namespace {

// What a later start sends, and what the running instance answers once its window is in front.
constexpr char kRequest[] = "show\n";
constexpr char kAnswer[] = "shown\n";

}  // namespace

QString SingleInstance::DefaultKey() { return KeyFor(QDir::tempPath()); }

QString SingleInstance::KeyFor(const QString& temp_folder) {
  const QString name = QStringLiteral("TfrmMain-") + QString::fromStdString(CurrentUserKey());
#ifdef Q_OS_UNIX
  // A local socket's path must fit sockaddr_un::sun_path with its terminating zero; a longer one
  // cannot be listened on, and the hand-over would silently be lost.
  const qsizetype socket_path_room = static_cast<qsizetype>(LocalSocketPathRoom());
  const QString natural = QDir(temp_folder).absoluteFilePath(name);
  if (QFile::encodeName(natural).size() <= socket_path_room) return natural;
  // The temporary folder's path is too long: the socket goes into a short folder (the user's
  // runtime folder, else /tmp), under a name that still tells this temporary folder from any other,
  // so that starts with different temporary folders stay apart as they do with short ones.
  const QString tag = QString::fromLatin1(
      QCryptographicHash::hash(QFile::encodeName(QDir(temp_folder).absolutePath()),
                               QCryptographicHash::Sha256)
          .toHex()
          .left(16));
  for (const QString& base : {qEnvironmentVariable("XDG_RUNTIME_DIR"), QStringLiteral("/tmp")}) {
    if (base.isEmpty() || !QFileInfo(base).isDir()) continue;
    const QString shortened = QDir(base).absoluteFilePath(name + QLatin1Char('-') + tag);
    if (QFile::encodeName(shortened).size() <= socket_path_room) return shortened;
  }
#endif
  (void)temp_folder;
  return name;
}

SingleInstance::SingleInstance(QString key, QObject* parent)
    : QObject(parent), key_(std::move(key)) {}

SingleInstance::~SingleInstance() = default;

bool SingleInstance::HandOver(int timeout_ms, bool* answered) {
  if (answered) *answered = false;
  QLocalSocket socket;
  socket.connectToServer(key_);
  if (!socket.waitForConnected(timeout_ms)) return false;
  socket.write(kRequest);
  socket.waitForBytesWritten(timeout_ms);
  QByteArray reply;
  while (!reply.contains('\n') && socket.waitForReadyRead(timeout_ms)) reply += socket.readAll();
  if (answered) *answered = reply == kAnswer;
  socket.disconnectFromServer();
  return true;
}

bool SingleInstance::Listen(std::function<void()> bring_to_front) {
  bring_to_front_ = std::move(bring_to_front);
  server_ = new QLocalServer(this);
  server_->setSocketOptions(QLocalServer::UserAccessOption);
  if (!server_->listen(key_)) {
    // HandOver() found nobody, so the name is a leftover of an instance that ended abnormally.
    QLocalServer::removeServer(key_);
    if (!server_->listen(key_)) return false;
  }
  connect(server_, &QLocalServer::newConnection, this, &SingleInstance::Serve);
  return true;
}

SingleInstance::Start SingleInstance::HandOverOrListen(std::function<void()> bring_to_front,
                                                       int timeout_ms) {
  // The lock is named after the key, whose characters are those of a file name. A holder waits at
  // most three times the timeout in HandOver() (connect, send, answer); a holder that has ended
  // without freeing the lock is recognised by its process id and the lock taken over.
  QLockFile lock(QDir(QDir::tempPath()).filePath(QFileInfo(key_).fileName() +
                                                 QStringLiteral(".lock")));
  lock.tryLock(3 * timeout_ms + 1000);
  bool answered = false;
  if (HandOver(timeout_ms, &answered)) {
    return answered ? Start::kHandedOver : Start::kHandedOverUnheard;
  }
  return Listen(std::move(bring_to_front)) ? Start::kListening : Start::kAlone;
}

void SingleInstance::Serve() {
  while (QLocalSocket* socket = server_->nextPendingConnection()) {
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
      if (!socket->canReadLine()) return;
      const QByteArray request = socket->readLine();
      if (request == kRequest && bring_to_front_) bring_to_front_();
      socket->write(kAnswer);
      socket->flush();
      socket->disconnectFromServer();
    });
  }
}

}  // namespace viva
