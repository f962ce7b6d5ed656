// Tagging one large photo beside copying the same file. The rewrite rebuilds only the Exif segment
// and streams the rest of the photo (its image data, megabytes) in large blocks, so it should cost
// little more than a plain copy.
//
// The photo: a sample camera photo with its thumbnail, padded behind its image data to 8 MB.
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

#include <benchmark/benchmark.h>

#include "exif_read/shooting_time.h"
#include "exif_write/exif_rewrite.h"
#include "exif_write/gps_writer.h"
#include "platform/file_services.h"
#include "platform/stream.h"

namespace {

namespace fs = std::filesystem;

constexpr size_t kPhotoSize = 8 << 20;

struct LargePhoto {
  fs::path folder;  // holds the photo; removed at exit
  fs::path photo;
  fs::path in_place;  // a copy that the in-place writes replace again and again
  int32_t ExifBase = 0;
  std::string error;

  LargePhoto() {
    const fs::path sample = fs::path(VIVA_CORPUS_DIR) / "Canon_40D.jpg";
    std::ifstream in(sample, std::ios::binary);
    if (!in) {
      error = "sample photo not found: " + sample.string();
      return;
    }
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), {});
    std::mt19937 random(1);
    while (bytes.size() < kPhotoSize) bytes.push_back(static_cast<char>(random()));
    folder = fs::temp_directory_path() / ("viva-rewrite-bench-" + std::to_string(::getpid()));
    fs::create_directories(folder / "save");
    photo = folder / "large.jpg";
    std::ofstream(photo, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    in_place = folder / "in_place.jpg";
    fs::copy_file(photo, in_place);
    viva::ExifHeader header;
    if (viva::ReadShootingTime(photo, header) == 0) error = "the sample photo has no shooting time";
    ExifBase = header.ExifBase;
  }
  ~LargePhoto() {
    std::error_code ignored;
    fs::remove_all(folder, ignored);
  }

  viva::PhotoWrite Request() const {
    viva::PhotoWrite request;
    request.photo = photo;
    request.ExifBase = ExifBase;
    request.fix.FixTime = 1262351109;
    request.fix.FixLatitude = -33.8568f;
    request.fix.FixLongitude = 139.7454f;
    request.fix.FixAltitude = -12.345f;
    request.fix.FixSpeed = 45.6f;
    request.TrackRecordSize = 20;
    request.SaveFolder = folder / "save";
    return request;
  }
};

const LargePhoto& Photo() {
  static const LargePhoto photo;
  return photo;
}

bool Ready(benchmark::State& state) {
  if (!Photo().error.empty()) {
    state.SkipWithError(Photo().error.c_str());
    return false;
  }
  return true;
}

// The file system's own copy of the photo.
void BM_CopyFile(benchmark::State& state) {
  if (!Ready(state)) return;
  const fs::path copy = Photo().folder / "save" / "copy.jpg";
  for (auto _ : state) {
    fs::copy_file(Photo().photo, copy, fs::copy_options::overwrite_existing);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kPhotoSize));
}
BENCHMARK(BM_CopyFile)->Unit(benchmark::kMillisecond);

// The same copy pushed to the disk, as placement does with a rewritten photo before it replaces the
// photo (a copy into another save folder is not pushed).
void BM_CopyFileAndSync(benchmark::State& state) {
  if (!Ready(state)) return;
  const fs::path copy = Photo().folder / "save" / "copy.jpg";
  for (auto _ : state) {
    fs::copy_file(Photo().photo, copy, fs::copy_options::overwrite_existing);
    if (!viva::SystemFileServices().SyncFile(copy)) state.SkipWithError("cannot sync");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kPhotoSize));
}
BENCHMARK(BM_CopyFileAndSync)->Unit(benchmark::kMillisecond);

// A copy through viva's streams: open, CopyBytes of the whole photo, flush, close.
void BM_CopyThroughStreams(benchmark::State& state) {
  if (!Ready(state)) return;
  const fs::path copy = Photo().folder / "save" / "copy.jpg";
  for (auto _ : state) {
    auto source = viva::OpenForRead(Photo().photo);
    auto target = viva::CreateForWrite(copy);
    viva::CopyBytes(*source, *target, source->Size());
    target->Flush();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kPhotoSize));
}
BENCHMARK(BM_CopyThroughStreams)->Unit(benchmark::kMillisecond);

// The rewrite alone on two file streams: pre-scan, rebuilt Exif segment, the rest copied.
void BM_RewriteExif(benchmark::State& state) {
  if (!Ready(state)) return;
  const fs::path output = Photo().folder / "save" / "rewritten.jpg";
  const viva::PhotoWrite request = Photo().Request();
  for (auto _ : state) {
    auto source = viva::OpenForRead(Photo().photo);
    auto target = viva::CreateForWrite(output);
    const viva::ExifRewriteResult result = viva::RewritePhotoExif(*source, *target, request);
    target->Flush();
    if (result != viva::ExifRewriteResult::kRewritten) state.SkipWithError("not rewritten");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kPhotoSize));
}
BENCHMARK(BM_RewriteExif)->Unit(benchmark::kMillisecond);

// The whole write as the run does it: the rewrite into a temporary file in the save folder, flushed
// to the disk and renamed over the previous result.
void BM_WriteGpsToPhoto(benchmark::State& state) {
  if (!Ready(state)) return;
  const viva::PhotoWrite request = Photo().Request();
  for (auto _ : state) {
    if (viva::WriteGpsToPhoto(request) != viva::WriteOutcome::kTagged) state.SkipWithError("not tagged");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kPhotoSize));
}
BENCHMARK(BM_WriteGpsToPhoto)->Unit(benchmark::kMillisecond);

// The write that replaces the photo in its own folder: the rewrite, the flush of the result to the
// disk, and the rename over the photo. Its GPS tags are overwritten from the second time on.
void BM_WriteGpsToPhotoInPlace(benchmark::State& state) {
  if (!Ready(state)) return;
  viva::PhotoWrite request = Photo().Request();
  request.photo = Photo().in_place;
  request.SaveFolder = Photo().folder;
  request.OverwriteGps = true;
  for (auto _ : state) {
    if (viva::WriteGpsToPhoto(request) != viva::WriteOutcome::kTagged) state.SkipWithError("not tagged");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kPhotoSize));
}
BENCHMARK(BM_WriteGpsToPhotoInPlace)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
