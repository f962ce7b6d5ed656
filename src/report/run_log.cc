#include "report/run_log.h"

#include <algorithm>
#include <cmath>
#include <iterator>

#include "report/text_forms.h"

namespace viva {

bool DrawablePosition(double latitude, double longitude) {
  return std::isfinite(latitude) && std::isfinite(longitude) && std::fabs(latitude) <= 90 &&
         std::fabs(longitude) <= 180;
}

std::vector<TrackPoint> DrawableTrackPoints(const std::vector<TrackPoint>& points, size_t most) {
  const auto drawable = [](const TrackPoint& point) {
    return DrawablePosition(point.latitude, point.longitude);
  };
  // Two passes over the points instead of a copy of the drawable ones: a track of ten million
  // points would otherwise be held twice while only a few thousand of them are kept.
  const size_t count = static_cast<size_t>(std::count_if(points.begin(), points.end(), drawable));
  most = std::max<size_t>(most, 2);
  std::vector<TrackPoint> kept;
  kept.reserve(std::min(count, most));
  if (count <= most) {
    std::copy_if(points.begin(), points.end(), std::back_inserter(kept), drawable);
    return kept;
  }
  // The i-th kept point is the drawable point numbered i * last / (most - 1), the first and the
  // last included; the numbers only grow, so one walk finds them all.
  const size_t last = count - 1;
  size_t number = 0;  // of the next drawable point
  for (const TrackPoint& point : points) {
    if (kept.size() == most) break;
    if (!drawable(point)) continue;
    if (number == kept.size() * last / (most - 1)) kept.push_back(point);
    ++number;
  }
  return kept;
}

ReportRunSettings ReportSettingsOf(const Session& session, const RunSettings& settings,
                                   const std::filesystem::path& photo_folder) {
  ReportRunSettings shown;
  shown.photo_folder = photo_folder;
  shown.zone = settings.zone;
  // Between two sync photos the run draws a straight line: each one's deviation is shown.
  std::vector<ClockSyncPoint> sync = settings.sync;
  std::sort(sync.begin(), sync.end(), [](const ClockSyncPoint& a, const ClockSyncPoint& b) {
    return a.camera_utc < b.camera_utc;
  });
  for (size_t i = 0; i < sync.size(); ++i) {
    if (i > 0 && sync[i].camera_utc == sync[i - 1].camera_utc) continue;
    if (!shown.deviation.empty()) shown.deviation += ", ";
    shown.deviation += SignedClock(sync[i].camera_utc - sync[i].gps_utc);
  }
  if (settings.clock_auto) shown.deviation = "each camera's own, found from the track";
  if (shown.deviation.empty()) shown.deviation = SignedClock(DeviationSeconds(settings));
  if (!session.TrackPath.empty()) {
    shown.track_files.push_back(session.TrackPath);
    shown.track_files.insert(shown.track_files.end(), session.MoreTrackPaths.begin(),
                             session.MoreTrackPaths.end());
  }
  shown.photo_offset = settings.use_photo_offset;
  return shown;
}

void RunLog::BeginRun(ReportRunSettings settings) {
  runs_.push_back(ReportRun{std::move(settings), {}});
}

void RunLog::AddTrack(const std::filesystem::path& file, const std::vector<TrackPoint>& points,
                      size_t segment) {
  const auto known = std::find_if(tracks_.begin(), tracks_.end(), [&](const ReportTrack& track) {
    return track.file == file && track.segment == segment;
  });
  if (known != tracks_.end()) return;
  tracks_.push_back(
      ReportTrack{file, segment, points.size(), DrawableTrackPoints(points, kMostDrawnTrackPoints)});
}

void RunLog::SetSaveFolder(const std::filesystem::path& folder) {
  if (!runs_.empty()) runs_.back().settings.save_folder = folder;
}

void RunLog::AddPhoto(const PhotoRecord& record) {
  if (runs_.empty()) runs_.emplace_back();
  runs_.back().photos.push_back(record);
}

bool RunLog::dry_run() const {
  return !runs_.empty() && std::all_of(runs_.begin(), runs_.end(), [](const ReportRun& run) {
    return run.settings.dry_run;
  });
}

std::string OutcomeName(PhotoResult result) {
  switch (result) {
    case PhotoResult::kTagged: return "tagged";
    case PhotoResult::kNoShootingTime: return "no shooting time";
    case PhotoResult::kBeforeTrack: return "before track";
    case PhotoResult::kAfterTrack: return "after track";
    case PhotoResult::kNotEnclosed: return "not enclosed";
    case PhotoResult::kTooFarFromTrack: return "too far from track";
    case PhotoResult::kGpsComplete: return "GPS complete";
    case PhotoResult::kNotPlaced:
    case PhotoResult::kExifTooLarge:
    case PhotoResult::kMakerDataWouldChange: return "not placed";
    case PhotoResult::kUnreadable:
    case PhotoResult::kError: return "error";
    case PhotoResult::kNoGpsPosition: return "no GPS position";
    case PhotoResult::kNoPlaceName: return "no place name";
    case PhotoResult::kClockNotFound: return "clock not found";
  }
  return "error";
}

std::string OutcomeReason(const PhotoRecord& record) {
  if (!record.reason.empty()) return record.reason;
  switch (record.result) {
    case PhotoResult::kTagged: return record.by_hand ? kGivenByHandReason : std::string();
    case PhotoResult::kNoShootingTime: return "the photo has no Exif shooting time";
    case PhotoResult::kBeforeTrack: return "taken before the track's first point";
    case PhotoResult::kAfterTrack: return "taken after the track's last point";
    case PhotoResult::kNotEnclosed: return "no track points on both sides of its time";
    case PhotoResult::kTooFarFromTrack:
      return "more than 300 seconds from the nearest track point";
    case PhotoResult::kGpsComplete: return "its GPS information is complete and was kept";
    case PhotoResult::kNotPlaced: return "the tagged photo could not be put in its place";
    case PhotoResult::kUnreadable: return "the photo could not be read for its GPS information";
    case PhotoResult::kExifTooLarge: return "its Exif segment would grow past 65535 bytes";
    case PhotoResult::kMakerDataWouldChange: return "the rewrite would change its maker data";
    case PhotoResult::kError: return "an error while reading or writing the photo";
    case PhotoResult::kNoGpsPosition: return "the photo holds no GPS position to name";
    case PhotoResult::kNoPlaceName: return "no town, region or country lies at its position";
    case PhotoResult::kClockNotFound: return "its camera's clock cannot be found from the track";
  }
  return {};
}

}  // namespace viva
