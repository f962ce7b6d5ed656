// Reading the shooting times of a run's photos ahead of the run, on threads of its own. The run
// still takes the readings one by one, in the order of the names, and tells each photo from its own
// thread as before; what overlaps is only the opening and reading of the next few photos, which on
// a slow disk or a network share is mostly waiting.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <exception>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "exif_read/photo_time.h"

namespace viva {

class TimeReadAhead {
 public:
  using Reader = std::function<PhotoTime(const std::filesystem::path&)>;
  using PathOf = std::function<std::filesystem::path(size_t)>;

  // Reads photos 0 .. count - 1, photo i at path_of(i), with `reader`, on `threads` threads in
  // all: the caller's, in Take() while the photo it takes is still being read, and threads - 1 of
  // its own (at least one). At most kWindow photos ahead of the last one taken. Both functions are
  // called from several threads at once.
  TimeReadAhead(Reader reader, PathOf path_of, size_t count, int threads);
  // Readings under way are waited for (each is one photo's), the others not started.
  ~TimeReadAhead();
  TimeReadAhead(const TimeReadAhead&) = delete;
  TimeReadAhead& operator=(const TimeReadAhead&) = delete;

  // Photo i's reading: i counts up from 0, one step each call. `path` is where the photo is now;
  // when it is not the path read ahead (the folder was changed meanwhile), it is read again here.
  // Rethrows what the reader threw. Until photo i's reading is there, the calling thread reads the
  // next photos not yet started, and waits only when there are none.
  PhotoTime Take(size_t i, const std::filesystem::path& path);

  // How many photos are read ahead at most: their readings are small, and the rest of the run
  // waits for none of them.
  static constexpr size_t kWindow = 32;

 private:
  struct Slot {
    bool done = false;
    std::filesystem::path path;
    std::optional<PhotoTime> time;
    std::exception_ptr error;
  };

  void Work();
  void Read(size_t i);  // photo i into its slot, on the calling thread

  Reader reader_;
  PathOf path_of_;
  size_t count_;
  std::mutex mutex_;
  std::condition_variable room_;  // the window moved on, or stopping
  std::condition_variable done_;  // a reading finished
  std::vector<Slot> slots_;       // photo i in slots_[i % kWindow]
  size_t next_ = 0;               // the next photo to start reading
  size_t taken_ = 0;              // photos taken so far
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace viva
