// Location history JSON on any bytes, read through a C stream as from a file.
#include <cstdio>

#include "fuzz/track_fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::FILE* file = fmemopen(const_cast<uint8_t*>(data), size, "rb");
  if (file == nullptr) return 0;
  try {
    viva::ParseLocationHistory(file, "fuzz.json", 0, [](const viva::TrackFix& fix) { viva::fuzz::CheckFix(fix); });
  } catch (const viva::TrackFileError&) {
  }
  std::fclose(file);
  return 0;
}
