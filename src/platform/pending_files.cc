#include "platform/pending_files.h"

#include <algorithm>
#include <mutex>
#include <shared_mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/file_system.h"

#ifdef _WIN32
#include "platform/windows_api.h"
#else
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace viva {

namespace {

// These live as long as the process, never destroyed: a signal may come while the program ends.

// Creations hold the gate shared, so that writers create their files side by side; the removal on
// an interruption holds it alone, so that every creation under way has ended (and its file is
// noted) before the removal begins, and none begins after it.
std::shared_mutex& CreationGate() {
  static std::shared_mutex* const gate = new std::shared_mutex;
  return *gate;
}

std::mutex& PendingLock() {
  static std::mutex* const lock = new std::mutex;
  return *lock;
}

// One file a writer at most: a short list.
std::vector<std::filesystem::path>& Pending() {
  static std::vector<std::filesystem::path>* const pending = new std::vector<std::filesystem::path>;
  return *pending;
}

}  // namespace

std::unique_ptr<Stream> CreatePendingFile(const std::filesystem::path& path) {
  std::shared_lock<std::shared_mutex> creating(CreationGate());
  std::unique_ptr<Stream> stream = CreateNewForWrite(path);
  if (stream) {
    std::lock_guard<std::mutex> lock(PendingLock());
    Pending().push_back(path);
  }
  return stream;
}

void ForgetPendingFile(const std::filesystem::path& path) {
  std::lock_guard<std::mutex> lock(PendingLock());
  std::vector<std::filesystem::path>& pending = Pending();
  const auto found = std::find(pending.begin(), pending.end(), path);
  if (found == pending.end()) return;
  *found = std::move(pending.back());
  pending.pop_back();
}

namespace {

// Removes every pending file; none is pending afterwards. REQUIRES: the creation gate is held alone.
void RemoveEveryPendingFile() {
  std::lock_guard<std::mutex> lock(PendingLock());
  // A file that took its name a moment ago is no longer there under this one: nothing is removed
  // then.
  for (const std::filesystem::path& file : Pending()) {
#ifdef _WIN32
    // The file was created with leave to delete it while it is open (CreateNewForWrite): it goes
    // now, or when the last handle to it closes, as the program ends.
    ::DeleteFileW(SystemPath(file).c_str());
#else
    ::unlink(file.c_str());
#endif
  }
  Pending().clear();
}

}  // namespace

void RemovePendingFiles() {
  std::unique_lock<std::shared_mutex> no_creation(CreationGate());
  RemoveEveryPendingFile();
}

#ifdef _WIN32

namespace {

BOOL WINAPI RemovePendingFilesOnConsoleEvent(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT: {
      // Held to the end: no file is created from here on.
      CreationGate().lock();
      RemoveEveryPendingFile();
      return FALSE;  // the next handler, Windows' own, ends the program
    }
    default:
      return FALSE;
  }
}

}  // namespace

void RemovePendingFilesWhenInterrupted(bool) {
  ::SetConsoleCtrlHandler(RemovePendingFilesOnConsoleEvent, TRUE);
}

#else

namespace {

// The signal handler's only work: the signal's number down a pipe, to the thread that removes the
// pending files (a handler may not take locks or allocate).
int interruption_pipe[2] = {-1, -1};

extern "C" void NoteInterruption(int signal_number) {
  const int saved = errno;
  const unsigned char number = static_cast<unsigned char>(signal_number);
  (void)!::write(interruption_pipe[1], &number, 1);
  errno = saved;
}

}  // namespace

void RemovePendingFilesWhenInterrupted(bool broken_pipe) {
  if (::pipe2(interruption_pipe, O_CLOEXEC) != 0) return;
  try {
    std::thread([] {
      unsigned char number = 0;
      while (::read(interruption_pipe[0], &number, 1) != 1) {
        if (errno != EINTR) return;
      }
      // Held to the end: no file is created from here on.
      CreationGate().lock();
      RemoveEveryPendingFile();
      // The program ends as the signal would have ended it, so that a shell or a script sees it
      // interrupted.
      ::signal(number, SIG_DFL);
      ::raise(number);
      ::_exit(128 + number);
    }).detach();
  } catch (const std::system_error&) {
    return;  // no thread: the signals end the program as before
  }
  struct sigaction action {};
  action.sa_handler = NoteInterruption;
  ::sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (const int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) {
    if (signal_number == SIGPIPE && !broken_pipe) continue;
    struct sigaction before {};
    // A signal that the program was started to ignore (nohup, a shell's background job) stays so.
    if (::sigaction(signal_number, nullptr, &before) == 0 && before.sa_handler == SIG_IGN) continue;
    ::sigaction(signal_number, &action, nullptr);
  }
}

#endif

}  // namespace viva
