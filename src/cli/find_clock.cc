/*
 * Looks for the deviation of each camera's clock by comparing photo times with the times of the
 * track's points. RunFindClock settles the zone and the track's format, loads the track, turns
 * each photo's time into UTC as if the clock were right, and hands times and camera names to
 * FindCameraClocks. TellFinding writes the result for one camera and returns its status, which
 * RunFindClock combines into the command's. Problems go to `err`, findings to `out`.
 */
#include "cli/find_clock.h"

#include <cstdio>
#include <exception>
#include <memory>
#include <optional>

#include "cli/cli_messages.h"
#include "exif_read/date_value.h"
#include "exif_read/photo_time.h"
#include "platform/path_text.h"
#include "platform/stream.h"
#include "run/camera_clock.h"
#include "run/camera_clocks.h"
#include "run/clock_finder.h"
#include "run/run_track.h"
#include "track/photo_track.h"
#include "track/track_file.h"
#include "track/track_log.h"

namespace viva {

namespace {

std::string RangeLine(const ClockRange& range, int photos) {
  char line[160];
  // snprintf cuts the line at the buffer's size rather than writing past it; the cast makes the
  // distance match %lld on every platform.
  std::snprintf(line, sizeof line, "%s .. %s\tmiddle %s\t%d of %d photos\tmedian distance %lld s",
                ClockText(range.lower).c_str(), ClockText(range.upper).c_str(),
                ClockText(range.middle).c_str(), range.enclosed, photos,
                static_cast<long long>(range.median_distance));
  return line;
}

// Writes the ranges of one finding and its verdict; 0 when it decides a deviation, else 1.
int TellFinding(const ClockFinding& finding, std::ostream& out) {
  // Also keeps front() below from being called on an empty list.
  if (finding.ranges.empty()) {
    out << "no camera clock deviation within ±14 hours places any of the " << finding.photos
        << " photos on the track\n";
    return 1;
  }
  for (const ClockRange& range : finding.ranges) out << RangeLine(range, finding.photos) << '\n';
  const ClockRange& best = finding.ranges.front();
  // The ranges are written even here, but no --clock value is offered.
  if (finding.undecidable) {
    out << "the track cannot decide: it places " << best.enclosed << " photos at any deviation from "
        << ClockText(best.lower) << " to " << ClockText(best.upper)
        << "; photograph the GPS's time display and give --sync PHOTO=YYYY-MM-DDTHH:MM:SS\n";
    return 1;
  }
  out << "best: --clock " << ClockText(best.middle);
  // A range of one single deviation needs no remark about its ends.
  if (best.lower != best.upper) {
    out << " (every deviation from " << ClockText(best.lower) << " to " << ClockText(best.upper)
        << " places as many photos)";
  }
  out << '\n';
  return 0;
}

}  // namespace

int RunFindClock(const FindClockRequest& request, std::ostream& out, std::ostream& err) {
  try {
    const std::optional<ZoneRules> zone = ParseZone(request.zone);
    if (!zone) {
      err << kProgram << "\"" << request.zone << "\" is no time zone\n";
      return 2;
    }
    // Built with a deviation of 0, so that what the finder reports is the clock's whole deviation
    // and not a remainder.
    const CameraClock clock(*zone, 0, {});

    // The track as a run loads it: a TRL log alone as one line, other files (and photos) segment
    // by segment, a photo never placed across the break between two.
    TrackFileFormat format = TrackFileFormat::kPhotos;
    int layout = request.layout;
    // A track made of photos keeps kPhotos and skips detection, as there is no log whose format or
    // record layout could be asked for.
    if (!NamesPhotos(request.track)) {
      format = DetectTrackFileFormat(request.track);
      // An unrecognised binary file is tried as a TRL log. A layout of 0 from PlausibleTrlLayout
      // means that none could be settled, and the command ends before loading anything.
      if (format == TrackFileFormat::kTrl || format == TrackFileFormat::kUnknownBinary) {
        format = TrackFileFormat::kTrl;
        layout = PlausibleTrlLayout(request.track, request.layout);
        if (layout == 0) {
          err << kProgram << "the record layout of " << PathText(request.track)
              << " cannot be told from its first records: give --layout 16 or --layout 20\n";
          return 2;
        }
      }
    }
    const RunTrack track =
        LoadRunTrack(request.track, format, layout, request.more_tracks, nullptr, request.use);
    // Notes from loading do not change the exit status.
    for (const std::string& note : track.track.notes) err << kProgram << note << '\n';
    const PointTimes point_times = track.Times();

    std::vector<int64_t> photo_utc;
    std::vector<std::string> cameras;
    for (const std::filesystem::path& photo : request.photos) {
      // The inner try costs an unreadable photo only its own place; the outer one would end the
      // whole search.
      try {
        const PhotoTime time = ReadPhotoTime(photo, request.photo_offset, request.date_fallback);
        if (time.shooting_time <= 0) {
          err << kProgram << PathText(photo) << ": no shooting time, left out\n";
          continue;
        }
        const int64_t camera = UnixSecondsOfDateValue(time.shooting_time);
        // photo_utc and cameras run in parallel: entry i of both is the same photo. Whatever
        // leaves a photo out must happen before the first push, or later photos would be paired
        // with the wrong camera.
        photo_utc.push_back(clock.ReadWithoutDeviation(camera, time.own_offset).utc);
        cameras.push_back(time.camera);
      } catch (const std::exception& e) {
        err << kProgram << e.what() << ", left out\n";
      }
    }

    // Each camera on its own: the photos of two bodies and a phone have clocks of their own.
    const std::vector<CameraClockFinding> found =
        FindCameraClocks(cameras, photo_utc, point_times, request.max_gap_seconds);
    // With no camera found, an empty finding takes the branch without ranges, so the user still
    // gets a verdict and the status is 1.
    if (found.empty()) return TellFinding(ClockFinding{}, out);
    int status = 0;
    for (const CameraClockFinding& camera : found) {
      if (found.size() > 1) {
        out << "camera " << CameraName(camera.camera) << ": " << camera.photos.size()
            << (camera.photos.size() == 1 ? " photo\n" : " photos\n");
      }
      // One camera without a decided deviation makes the status 1, whatever the others gave; the
      // loop goes on so that each camera is told.
      if (TellFinding(camera.finding, out) != 0) status = 1;
    }
    if (found.size() > 1) out << "each camera its own deviation: --clock auto\n";
    return status;
  } catch (const std::exception& e) {
    // A track that cannot be loaded ends here, with the same status 1 as a search that found
    // nothing; `err` tells the two apart.
    err << kProgram << e.what() << '\n';
    return 1;
  }
}

}  // namespace viva
