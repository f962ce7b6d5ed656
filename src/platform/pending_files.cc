#include "platform/pending_files.h"

#include <algorithm>
#include <mutex>
#include <shared_mutex>
#include <system_error>
#include <thread>
#include <vector>

#ifndef _WIN32
#include <pthread.h>
#include <signal.h>
#include <unistd.h>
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

#ifdef _WIN32

void RemovePendingFilesWhenInterrupted() {}

#else

void RemovePendingFilesWhenInterrupted() {
  sigset_t signals;
  ::sigemptyset(&signals);
  ::sigaddset(&signals, SIGINT);
  ::sigaddset(&signals, SIGTERM);
  ::sigaddset(&signals, SIGHUP);
  if (::pthread_sigmask(SIG_BLOCK, &signals, nullptr) != 0) return;
  try {
    std::thread([signals] {
      int signal_number = 0;
      while (::sigwait(&signals, &signal_number) != 0) {
      }
      // Held to the end: no file is created from here on.
      std::unique_lock<std::shared_mutex> no_more(CreationGate());
      {
        std::lock_guard<std::mutex> lock(PendingLock());
        // A file that took its name a moment ago is no longer there under this one: nothing is
        // removed then.
        for (const std::filesystem::path& file : Pending()) ::unlink(file.c_str());
      }
      // The program ends as the signal would have ended it, so that a shell or a script sees it
      // interrupted.
      ::signal(signal_number, SIG_DFL);
      sigset_t this_one;
      ::sigemptyset(&this_one);
      ::sigaddset(&this_one, signal_number);
      ::pthread_sigmask(SIG_UNBLOCK, &this_one, nullptr);
      ::raise(signal_number);
      ::_exit(128 + signal_number);
    }).detach();
  } catch (const std::system_error&) {
    ::pthread_sigmask(SIG_UNBLOCK, &signals, nullptr);  // no thread: the signals end it as before
  }
}

#endif

}  // namespace viva
