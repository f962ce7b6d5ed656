// Writing several matched photos at once. Each write runs on a worker thread while the run goes on
// placing the next photos; the run takes the outcomes back in the order in which it handed the
// writes over, and tells them to its user from its own thread. A write is the same as one made
// alone: its own temporary file, read back, flushed and put in place by itself; what changes is
// only that the copying and the waits for the disk of several photos overlap.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "exif_write/gps_writer.h"

namespace viva {

// What one write gave: its outcome, or the error it ended with, and the messages the writer asked
// to show on the way, to be shown by the run when it takes the outcome.
struct FinishedWrite {
  WriteOutcome outcome = WriteOutcome::kUnreadable;
  std::exception_ptr error;  // set: the write threw this instead of giving an outcome
  std::vector<std::string> messages;
};

class WritePool {
 public:
  using Writer = std::function<WriteOutcome(const PhotoWrite&)>;

  // `workers` threads (at least one) that call `writer`, which must allow calls from several
  // threads at once for different photos (WriteGpsToPhoto does).
  WritePool(Writer writer, int workers);
  // Writes handed over and not yet started are dropped, their photos left as they are; the ones
  // under way are waited for.
  ~WritePool();
  WritePool(const WritePool&) = delete;
  WritePool& operator=(const WritePool&) = delete;

  // Hands a write over. The messages the writer gives (PhotoWrite::messages) are kept for
  // FinishedWrite::messages.
  void Submit(PhotoWrite request);
  // How many writes were handed over and not yet taken back.
  size_t Pending() const { return order_.size(); }
  // Whether the oldest write not yet taken back has finished (TakeOldest() would not wait).
  bool OldestFinished();
  // Waits for the oldest write not yet taken back and returns what it gave. Only with Pending().
  FinishedWrite TakeOldest();

 private:
  struct Job {
    PhotoWrite request;
    FinishedWrite result;
    bool done = false;
  };

  void Work();

  Writer writer_;
  std::mutex mutex_;
  std::condition_variable work_;      // a job to start, or the pool stopping
  std::condition_variable finished_;  // the awaited job finished
  const Job* awaited_ = nullptr;       // the job TakeOldest waits for, if it waits
  std::deque<std::shared_ptr<Job>> waiting_;  // handed over, not started
  std::deque<std::shared_ptr<Job>> order_;    // handed over, not taken back (the run's thread only)
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace viva
