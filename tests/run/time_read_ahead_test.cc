#include "run/time_read_ahead.h"

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>

#include <gtest/gtest.h>

namespace viva {
namespace {

namespace fs = std::filesystem;

fs::path PathOf(size_t i) { return fs::path("folder") / ("p" + std::to_string(i) + ".jpg"); }

// A reader that gives each photo a time of its own number, fails on every seventh, takes a little
// longer on some, and keeps count of what it was asked and how far ahead of the taker it got.
struct CountingReader {
  std::mutex mutex;
  std::multiset<std::string> asked;
  std::atomic<size_t> taken{0};
  std::atomic<size_t> furthest_ahead{0};

  PhotoTime Read(const fs::path& path) {
    const std::string name = path.filename().string();
    const size_t i = std::stoul(name.substr(1));
    {
      const std::lock_guard<std::mutex> lock(mutex);
      asked.insert(path.string());
    }
    const size_t ahead = i - std::min(i, taken.load());
    size_t before = furthest_ahead.load();
    while (ahead > before && !furthest_ahead.compare_exchange_weak(before, ahead)) {
    }
    if (i % 5 == 0) std::this_thread::sleep_for(std::chrono::microseconds(300));
    if (i % 7 == 3) throw std::runtime_error("unreadable " + name);
    PhotoTime time;
    time.shooting_time = static_cast<double>(i);
    time.time_source = path.parent_path().string();
    return time;
  }
};

// Every photo's reading comes back at its turn, errors included, each photo read once, and never
// more than the window ahead of the photo taken.
TEST(TimeReadAhead, GivesEachReadingAtItsTurnWithinTheWindow) {
  for (int threads : {1, 2, 4}) {
    SCOPED_TRACE(threads);
    CountingReader reader;
    const size_t count = 150;
    {
      TimeReadAhead ahead([&reader](const fs::path& p) { return reader.Read(p); }, PathOf, count,
                          threads);
      for (size_t i = 0; i < count; ++i) {
        if (i % 7 == 3) {
          try {
            ahead.Take(i, PathOf(i));
            ADD_FAILURE() << "no error for photo " << i;
          } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), "unreadable p" + std::to_string(i) + ".jpg");
          }
        } else {
          const PhotoTime time = ahead.Take(i, PathOf(i));
          EXPECT_EQ(time.shooting_time, static_cast<double>(i));
        }
        reader.taken = i + 1;
      }
    }
    EXPECT_EQ(reader.asked.size(), count);
    for (size_t i = 0; i < count; ++i) EXPECT_EQ(reader.asked.count(PathOf(i).string()), 1u) << i;
    EXPECT_LE(reader.furthest_ahead.load(), TimeReadAhead::kWindow);
  }
}

// A photo whose folder changed before its turn is read again where it is now, on the taker's
// thread; the photos after it keep their readings.
TEST(TimeReadAhead, ReadsAPhotoAgainWhenItsFolderChanged) {
  CountingReader reader;
  TimeReadAhead ahead([&reader](const fs::path& p) { return reader.Read(p); }, PathOf, 10, 2);
  EXPECT_EQ(ahead.Take(0, PathOf(0)).time_source, "folder");
  const PhotoTime moved = ahead.Take(1, fs::path("other") / "p1.jpg");
  EXPECT_EQ(moved.time_source, "other");
  EXPECT_EQ(moved.shooting_time, 1.0);
  EXPECT_EQ(ahead.Take(2, PathOf(2)).time_source, "folder");
  const std::lock_guard<std::mutex> lock(reader.mutex);
  EXPECT_EQ(reader.asked.count((fs::path("other") / "p1.jpg").string()), 1u);
}

// A run that stops early ends the read-ahead at once: what is under way finishes, nothing further
// is started, and nothing is left waiting.
TEST(TimeReadAhead, StopsWhenTheRunEndsEarly) {
  CountingReader reader;
  const size_t count = 10000;
  {
    TimeReadAhead ahead([&reader](const fs::path& p) { return reader.Read(p); }, PathOf, count, 3);
    EXPECT_EQ(ahead.Take(0, PathOf(0)).shooting_time, 0.0);
  }
  const std::lock_guard<std::mutex> lock(reader.mutex);
  EXPECT_LE(reader.asked.size(), 1 + TimeReadAhead::kWindow);
}

}  // namespace
}  // namespace viva
