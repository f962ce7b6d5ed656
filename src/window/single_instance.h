// One viva window per user: the first start listens on a local socket named after the main
// window's class and the user; a later start finds it, asks it to come to the front and ends
// without a window of its own.
#pragma once

#include <functional>

#include <QObject>
#include <QString>

class QLocalServer;

namespace viva {

class SingleInstance : public QObject {
  Q_OBJECT

 public:
  // KeyFor() the temporary folder (TMPDIR on Unix), so that a test can give each run its own.
  static QString DefaultKey();
  // "TfrmMain-" followed by the user (the user id on Unix, the user name on Windows). On Unix the
  // full path of the socket in `temp_folder`; when that path is too long for a local socket, a
  // path in the user's runtime folder (XDG_RUNTIME_DIR) or /tmp whose name also holds a digest
  // of `temp_folder`.
  static QString KeyFor(const QString& temp_folder);

  explicit SingleInstance(QString key, QObject* parent = nullptr);
  ~SingleInstance() override;

  // Asks a running instance to restore its window and come to the front. Returns true when an
  // instance listens under the key (this process should then end), whether or not it answered
  // within `timeout_ms`; `answered` tells which. Never starts listening itself.
  bool HandOver(int timeout_ms = 3000, bool* answered = nullptr);

  // Starts listening under the key (replacing a socket that a crashed instance left behind).
  // `bring_to_front` runs on the window thread for every later start. Returns false when the
  // socket cannot be made; the program then runs without the hand-over.
  bool Listen(std::function<void()> bring_to_front);

  // What a start found.
  enum class Start {
    kHandedOver,         // an instance runs and has come to the front: end
    kHandedOverUnheard,  // an instance holds the name but did not answer in time: end
    kListening,          // none runs: this one listens now
    kAlone,              // none runs, and the socket could not be made: run without the hand-over
  };
  // HandOver() and, when nobody listens, Listen(), one start at a time: a lock file beside the
  // socket (in the temporary folder) is held from the one to the other. Starts at the same moment
  // (a double click on the program's icon) would otherwise all find nobody and each listen in turn,
  // the later taking the name from the earlier, leaving several windows. When the lock cannot be
  // had (no temporary folder to write in, a holder that hangs), the start goes on without it.
  Start HandOverOrListen(std::function<void()> bring_to_front, int timeout_ms = 3000);

 private:
  void Serve();

  QString key_;
  QLocalServer* server_ = nullptr;
  std::function<void()> bring_to_front_;
};

}  // namespace viva
