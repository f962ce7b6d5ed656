/*
 * Expands the sources into a list of photos, reads each into a fix or counts why it gives none,
 * then sorts the fixes by time and cuts them into segments at long gaps. Reading goes through the
 * photo's header first, since the GPS data is located from it. The track is changed only once at
 * least one point is known, so a throw from here leaves it as it was.
 */
#include "track/photo_track.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>
#include <string>

#include "exif_read/date_value.h"
#include "exif_read/photo_gps.h"
#include "exif_read/photo_names.h"
#include "exif_read/photo_time.h"
#include "platform/errors.h"
#include "platform/file_system.h"
#include "platform/path_text.h"
#include "platform/stream.h"

namespace viva {

namespace {

// The photos that `sources` names, in their order; a folder's by name.
std::vector<std::filesystem::path> PhotosOf(const std::vector<std::filesystem::path>& sources) {
  std::vector<std::filesystem::path> photos;
  for (const std::filesystem::path& source : sources) {
    if (!IsFolder(source)) {
      photos.push_back(source);
      continue;
    }
    std::vector<std::filesystem::path> names;
    std::string why;
    const bool listed = ListFolder(
        source,
        [&names](const FolderEntry& entry) {
          if (entry.kind == PathKind::kFile && IsPhotoName(entry.name)) names.push_back(entry.name);
        },
        why);
    if (!listed) throw OpenError(PathText(source) + ": the folder cannot be listed: " + why);
    // Each folder is sorted by itself, so the order of the sources stays. It matters for photos of
    // equal time: FinishTrack keeps the first of them in a segment.
    std::sort(names.begin(), names.end());
    for (const std::filesystem::path& name : names) photos.push_back(source / name);
  }
  return photos;
}

// What one photo gives the track.
enum class PhotoPoint { kPoint, kNoPosition, kNoTime };

// `fix` is complete only for kPoint. The position is judged before the time, so a photo lacking
// both counts as one without a position.
PhotoPoint ReadPoint(const std::filesystem::path& photo, TrackFix& fix) {
  const std::unique_ptr<Stream> stream = OpenForRead(photo);
  PhotoTime time;
  try {
    time = ReadPhotoTime(*stream, /*want_offset=*/true, /*want_fallback=*/false);
  } catch (const UnreadableDateError&) {
    // The header was found on the way to the date; the GPS time may still serve.
  }
  if (time.header.ExifBase <= 0) return PhotoPoint::kNoPosition;
  const PhotoGps gps = ReadPhotoGps(*stream, static_cast<uint64_t>(time.header.ExifBase));
  // Only both coordinates at exactly zero count as no position; latitude 0 with longitude 6.5 is a
  // point on the equator.
  if (!gps.latitude || !gps.longitude || std::fabs(*gps.latitude) > 90 ||
      std::fabs(*gps.longitude) > 180 || (*gps.latitude == 0 && *gps.longitude == 0)) {
    return PhotoPoint::kNoPosition;
  }
  if (gps.utc) {
    fix.time = *gps.utc;
  } else if (time.shooting_time > 0 && time.own_offset) {
    // Local time less its offset is UTC: 14:00 at +02:00 (7200 seconds) gives 12:00.
    fix.time = static_cast<double>(UnixSecondsOfDateValue(time.shooting_time) - *time.own_offset);
  } else {
    return PhotoPoint::kNoTime;
  }
  fix.latitude = *gps.latitude;
  fix.longitude = *gps.longitude;
  fix.altitude = gps.altitude;
  fix.speed = gps.speed;
  if (gps.track) fix.course = static_cast<float>(*gps.track);
  return PhotoPoint::kPoint;
}

}  // namespace

void AppendPhotoTrack(const std::vector<std::filesystem::path>& sources, LoadedTrack& track) {
  const std::string name = sources.empty() ? std::string() : PathText(sources.front());
  const std::vector<std::filesystem::path> photos = PhotosOf(sources);
  std::vector<TrackFix> points;
  uint64_t without_position = 0;
  uint64_t without_time = 0;
  for (const std::filesystem::path& photo : photos) {
    // A new fix for each photo: the course is set only when the photo has one, so a reused fix
    // would carry over an earlier photo's.
    TrackFix fix;
    switch (ReadPoint(photo, fix)) {
      case PhotoPoint::kPoint: points.push_back(fix); break;
      case PhotoPoint::kNoPosition: ++without_position; break;
      case PhotoPoint::kNoTime: ++without_time; break;
    }
  }
  const std::string counted =
      photos.size() == 1 ? std::string("1 photo") : std::to_string(photos.size()) + " photos";
  if (points.empty()) {
    throw TrackFileError(name + ": " + counted + " given as a track, and none holds a GPS position" +
                         (without_time > 0 ? " with the time of it (GPSDateStamp and GPSTimeStamp, or "
                                             "a recorded offset of its shooting time)"
                                           : std::string()));
  }
  if (without_time > 0) {
    track.notes.push_back(name + ": " + std::to_string(without_time) + " of " + counted +
                          " with a GPS position but no time of it (neither GPSDateStamp and "
                          "GPSTimeStamp nor a recorded offset of the shooting time) left out");
  }
  std::stable_sort(points.begin(), points.end(),
                   [](const TrackFix& a, const TrackFix& b) { return a.time < b.time; });
  // Each gap is measured from the point before, not from the segment's start. With segment_count
  // at 3 and times 0, 1800, 5400 and 9001, the first three points are in segment 3 (a gap of
  // exactly 3600 does not split), the last is in 4, and the count ends at 5.
  uint32_t segment = track.segment_count++;
  for (size_t i = 0; i < points.size(); ++i) {
    if (i > 0 && points[i].time - points[i - 1].time > kPhotoTrackGapSeconds) {
      segment = track.segment_count++;
    }
    points[i].segment = segment;
    track.points.push_back(points[i]);
  }
}

}  // namespace viva
