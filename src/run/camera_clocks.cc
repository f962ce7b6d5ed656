/*
 * Sorts photos into cameras by their camera text, has FindClock judge each group against the same
 * track, and turns each finding into a deviation or a reason for having none. Photos are kept as
 * indices into the caller's parallel lists.
 */
#include "run/camera_clocks.h"

#include <map>

namespace viva {

std::optional<int32_t> CameraClockFinding::Deviation() const {
  // FindClock puts the best range first, so only the front one counts.
  if (finding.ranges.empty() || finding.undecidable) return std::nullopt;
  return finding.ranges.front().middle;
}

std::string CameraClockFinding::Undecided() const {
  const std::string photos_text =
      photos.size() == 1 ? std::string("its photo") : "its " + std::to_string(photos.size()) + " photos";
  // Tested before the front range is read below, since an empty list has none.
  if (finding.ranges.empty()) {
    return "no clock deviation within ±14 hours places " +
           std::string(photos.size() == 1 ? "its photo" : "any of " + photos_text) + " on the track";
  }
  if (!finding.undecidable) return {};
  const ClockRange& best = finding.ranges.front();
  return "the track places " + photos_text + " at any deviation from " + ClockText(best.lower) +
         " to " + ClockText(best.upper);
}

std::string CameraName(const std::string& camera) {
  return camera.empty() ? std::string("a camera without make or model") : camera;
}

std::vector<CameraClockFinding> FindCameraClocks(const std::vector<std::string>& cameras,
                                                 const std::vector<int64_t>& photo_utc,
                                                 const PointTimes& point_times,
                                                 uint32_t max_gap_seconds) {
  std::vector<CameraClockFinding> found;
  std::map<std::string, size_t> camera_numbers;
  for (size_t i = 0; i < cameras.size(); ++i) {
    // found.size() is the index the new entry is about to get; for a known camera emplace changes
    // nothing and returns its old index. Cameras A, B, A give A photos 0 and 2.
    const auto [where, added] = camera_numbers.emplace(cameras[i], found.size());
    if (added) found.push_back(CameraClockFinding{cameras[i], {}, {}});
    found[where->second].photos.push_back(i);
  }
  for (CameraClockFinding& camera : found) {
    std::vector<int64_t> times;
    times.reserve(camera.photos.size());
    for (const size_t i : camera.photos) times.push_back(photo_utc[i]);
    // The track is walked afresh for each camera, so point_times must be repeatable.
    camera.finding = FindClock(times, point_times, max_gap_seconds);
  }
  return found;
}

}  // namespace viva
