// Phase 1 of a run over the sample photos: the shooting time of every photo, and how much of each
// photo that takes. The reader should touch only the first segments and the IFDs on the way to
// DateTimeOriginal, whatever the photo's size.
#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "exif_read/shooting_time.h"
#include "platform/errors.h"
#include "platform/stream.h"

namespace {

namespace fs = std::filesystem;

std::vector<fs::path> CorpusPhotos() {
  std::vector<fs::path> photos;
  std::error_code ec;
  const fs::path dir = VIVA_CORPUS_DIR;
  if (!fs::is_directory(dir, ec)) return photos;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    if (!entry.is_regular_file()) continue;
    std::string ext = entry.path().extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    if (ext == ".jpg" || ext == ".jpeg") photos.push_back(entry.path());
  }
  std::sort(photos.begin(), photos.end());
  return photos;
}

// Bytes this process has had from read system calls so far (Linux), or 0 where unknown.
uint64_t ProcessReadBytes() {
  std::ifstream io("/proc/self/io");
  std::string key;
  uint64_t value;
  while (io >> key >> value) {
    if (key == "rchar:") return value;
  }
  return 0;
}

// Passes every call to the photo's file stream and counts what the reader asks of it.
class CountingStream : public viva::Stream {
 public:
  explicit CountingStream(std::unique_ptr<viva::Stream> file) : file_(std::move(file)) {}
  size_t Read(void* dst, size_t n) override {
    const size_t got = file_->Read(dst, n);
    ++read_calls_;
    bytes_read_ += got;
    largest_read_ = std::max<uint64_t>(largest_read_, n);
    furthest_ = std::max(furthest_, file_->Position());
    return got;
  }
  void Write(const void* src, size_t n) override { file_->Write(src, n); }
  void Seek(uint64_t position) override { file_->Seek(position); }
  uint64_t Position() const override { return file_->Position(); }
  uint64_t Size() const override { return file_->Size(); }
  std::string Name() const override { return file_->Name(); }

  uint64_t read_calls_ = 0;
  uint64_t bytes_read_ = 0;
  uint64_t largest_read_ = 0;
  uint64_t furthest_ = 0;

 private:
  std::unique_ptr<viva::Stream> file_;
};

double ReadOne(viva::Stream& photo, viva::ExifHeader& header) {
  try {
    return viva::ReadShootingTime(photo, header);
  } catch (const viva::ConvertError&) {
    return 0;  // the run would stop here; the benchmark goes on with the next photo
  }
}

// Phase 1 as the run does it: open each photo by its path, read its shooting time, release it.
void BM_Phase1(benchmark::State& state) {
  const std::vector<fs::path> photos = CorpusPhotos();
  if (photos.empty()) {
    state.SkipWithError("sample photos not found at " VIVA_CORPUS_DIR);
    return;
  }
  uint64_t dated = 0;
  const uint64_t os_bytes_before = ProcessReadBytes();
  for (auto _ : state) {
    dated = 0;
    for (const fs::path& photo : photos) {
      viva::ExifHeader header;
      double value = 0;
      try {
        value = viva::ReadShootingTime(photo, header);
      } catch (const viva::ConvertError&) {
      }
      benchmark::DoNotOptimize(value);
      if (value != 0) ++dated;
    }
  }
  const double reads = static_cast<double>(state.iterations()) * static_cast<double>(photos.size());
  state.counters["photos"] = static_cast<double>(photos.size());
  state.counters["dated"] = static_cast<double>(dated);
  state.counters["photos_per_s"] = benchmark::Counter(static_cast<double>(photos.size()),
                                                      benchmark::Counter::kIsIterationInvariantRate);
  // What the buffered file stream fetched from the file system per photo (one buffer fill).
  state.counters["os_bytes_per_photo"] =
      static_cast<double>(ProcessReadBytes() - os_bytes_before) / reads;
}
BENCHMARK(BM_Phase1)->Unit(benchmark::kMillisecond);

// The same, counting what the reader itself asks of each photo's stream.
void BM_Phase1BytesPerPhoto(benchmark::State& state) {
  const std::vector<fs::path> photos = CorpusPhotos();
  if (photos.empty()) {
    state.SkipWithError("sample photos not found at " VIVA_CORPUS_DIR);
    return;
  }
  uint64_t bytes = 0, calls = 0, furthest = 0, most_bytes = 0, furthest_max = 0, largest_read = 0;
  uint64_t file_bytes = 0;
  for (auto _ : state) {
    for (const fs::path& photo : photos) {
      CountingStream stream(viva::OpenForRead(photo));
      viva::ExifHeader header;
      benchmark::DoNotOptimize(ReadOne(stream, header));
      bytes += stream.bytes_read_;
      calls += stream.read_calls_;
      furthest += stream.furthest_;
      file_bytes += stream.Size();
      most_bytes = std::max(most_bytes, stream.bytes_read_);
      furthest_max = std::max(furthest_max, stream.furthest_);
      largest_read = std::max(largest_read, stream.largest_read_);
    }
  }
  const double reads = static_cast<double>(state.iterations()) * static_cast<double>(photos.size());
  state.counters["reader_bytes_per_photo"] = static_cast<double>(bytes) / reads;
  state.counters["reader_bytes_max"] = static_cast<double>(most_bytes);
  state.counters["read_calls_per_photo"] = static_cast<double>(calls) / reads;
  state.counters["largest_read"] = static_cast<double>(largest_read);
  state.counters["furthest_byte_per_photo"] = static_cast<double>(furthest) / reads;
  state.counters["furthest_byte_max"] = static_cast<double>(furthest_max);
  state.counters["file_bytes_per_photo"] = static_cast<double>(file_bytes) / reads;
}
BENCHMARK(BM_Phase1BytesPerPhoto)->Unit(benchmark::kMillisecond);

// One camera photo padded behind its image data to 50 MB: the shooting time costs what it costs in
// the small photo, as only the first segments are read.
void BM_ShootingTimeOfOnePhoto(benchmark::State& state) {
  const fs::path sample = fs::path(VIVA_CORPUS_DIR) / "Canon_40D.jpg";
  std::ifstream in(sample, std::ios::binary);
  if (!in) {
    state.SkipWithError("sample photo not found");
    return;
  }
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), {});
  bytes.resize(static_cast<size_t>(state.range(0)) << 20, '\x5A');
  const fs::path photo = fs::temp_directory_path() /
                         ("viva-shooting-time-bench-" + std::to_string(state.range(0)) + ".jpg");
  std::ofstream(photo, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  for (auto _ : state) {
    viva::ExifHeader header;
    benchmark::DoNotOptimize(viva::ReadShootingTime(photo, header));
  }
  std::error_code ignored;
  fs::remove(photo, ignored);
}
BENCHMARK(BM_ShootingTimeOfOnePhoto)->Arg(1)->Arg(50)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
