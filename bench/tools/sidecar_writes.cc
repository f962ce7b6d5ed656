// Tags RAW files through their XMP sidecars as a run writes them (WriteGpsToSidecar through the
// run's pool of writers), for scripts/bench-sidecars.sh to time beside exiftool. Each RAW file i
// receives a position of its own on a line north-east from 35 N 139 E, 40.5 m, at
// 2024-05-01 08:00 UTC + i seconds. Prints how many were tagged.
//
// Usage: viva_sidecar_writes [--overwrite] [--jobs N] RAW...
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "exif_write/sidecar_write.h"
#include "platform/file_services.h"
#include "platform/path_text.h"
#include "platform/stream.h"
#include "run/write_pool.h"

int main(int argc, char** argv) {
  bool overwrite = false;
  int jobs = 4;
  std::vector<const char*> raws;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--overwrite") == 0) {
      overwrite = true;
    } else if (std::strcmp(argv[i], "--jobs") == 0 && i + 1 < argc) {
      jobs = std::atoi(argv[++i]);
    } else {
      raws.push_back(argv[i]);
    }
  }
  viva::WritePool pool(viva::WriteGpsToSidecar, jobs);
  int tagged = 0;
  int failed = 0;
  const auto take = [&] {
    const viva::FinishedWrite done = pool.TakeOldest();
    if (done.error) ++failed;
    if (!done.error && done.outcome == viva::WriteOutcome::kTagged) ++tagged;
  };
  for (size_t i = 0; i < raws.size(); ++i) {
    viva::PhotoWrite request;
    request.photo = viva::PathFromText(raws[i]);
    request.SaveFolder = viva::FolderOf(request.photo);
    request.fix.FixTime = 1714550400 + static_cast<uint32_t>(i);
    request.fix.precise = viva::GpsFix::Precise{35.0 + i * 1e-5, 139.0 + i * 2e-5, 40.5, 0};
    request.TrackRecordSize = 16;
    request.OverwriteGps = overwrite;
    pool.Submit(std::move(request));
    while (pool.Pending() > static_cast<size_t>(2 * jobs)) take();
  }
  while (pool.Pending() > 0) take();
  std::printf("%d tagged, %d failed\n", tagged, failed);
  return failed == 0 ? 0 : 1;
}
