#include "run/time_read_ahead.h"

#include <algorithm>
#include <utility>

namespace viva {

TimeReadAhead::TimeReadAhead(Reader reader, PathOf path_of, size_t count, int threads)
    : reader_(std::move(reader)), path_of_(std::move(path_of)), count_(count), slots_(kWindow) {
  // The caller's thread reads too (in Take), so one fewer of its own; never more than photos.
  const size_t own = static_cast<size_t>(std::max(2, threads) - 1);
  const size_t wanted = std::min(own, std::max<size_t>(count, 1));
  threads_.reserve(wanted);
  for (size_t i = 0; i < wanted; ++i) threads_.emplace_back([this] { Work(); });
}

TimeReadAhead::~TimeReadAhead() {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  room_.notify_all();
  for (std::thread& thread : threads_) thread.join();
}

void TimeReadAhead::Work() {
  for (;;) {
    size_t i;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      room_.wait(lock, [this] { return stopping_ || next_ >= count_ || next_ < taken_ + kWindow; });
      if (stopping_ || next_ >= count_) return;
      i = next_++;
    }
    Read(i);
  }
}

void TimeReadAhead::Read(size_t i) {
  // The slot is this thread's alone until `done` is set under the lock: the window keeps photo
  // i + kWindow from being started before photo i is taken.
  Slot& slot = slots_[i % kWindow];
  slot.time.reset();
  slot.error = nullptr;
  try {
    slot.path = path_of_(i);
    slot.time = reader_(slot.path);
  } catch (...) {
    slot.error = std::current_exception();
  }
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    slot.done = true;
  }
  done_.notify_all();
}

PhotoTime TimeReadAhead::Take(size_t i, const std::filesystem::path& path) {
  Slot& slot = slots_[i % kWindow];
  for (;;) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (slot.done) break;
    // Photo i is under way: rather than wait for it, this thread reads the next one not started.
    if (next_ < count_ && next_ < taken_ + kWindow) {
      const size_t next = next_++;
      lock.unlock();
      Read(next);
      continue;
    }
    done_.wait(lock, [&slot] { return slot.done; });
    break;
  }
  std::optional<PhotoTime> time = std::move(slot.time);
  std::exception_ptr error = std::move(slot.error);
  const bool same_path = slot.path == path;
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    slot.done = false;
    taken_ = i + 1;
  }
  room_.notify_all();
  if (!same_path) return reader_(path);
  if (error) std::rethrow_exception(error);
  return std::move(*time);
}

}  // namespace viva
