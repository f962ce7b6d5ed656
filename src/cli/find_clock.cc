#include "cli/find_clock.h"

#include <cstdio>
#include <exception>
#include <memory>
#include <optional>

#include "cli/cli_messages.h"
#include "exif_read/date_value.h"
#include "exif_read/photo_time.h"
#include "platform/stream.h"
#include "run/camera_clock.h"
#include "run/clock_finder.h"
#include "track/track_file.h"
#include "track/track_log.h"

namespace viva {

namespace {

std::string RangeLine(const ClockRange& range, int photos) {
  char line[160];
  std::snprintf(line, sizeof line, "%s .. %s\tmiddle %s\t%d of %d photos\tmedian distance %lld s",
                ClockText(range.lower).c_str(), ClockText(range.upper).c_str(),
                ClockText(range.middle).c_str(), range.enclosed, photos,
                static_cast<long long>(range.median_distance));
  return line;
}

}  // namespace

int RunFindClock(const FindClockRequest& request, std::ostream& out, std::ostream& err) {
  try {
    const std::optional<ZoneRules> zone = ParseZone(request.zone);
    if (!zone) {
      err << kProgram << "\"" << request.zone << "\" is no time zone\n";
      return 2;
    }
    const CameraClock clock(*zone, 0, {});

    // The track's times as the run walks them: a TRL log alone as one line, other files segment by
    // segment, with a break before each (a photo is never placed across one).
    std::vector<TrackPoint> points;
    LoadedTrack track;
    PointTimes point_times = TimesOf(points);
    if (request.more_tracks.empty() &&
        DetectTrackFileFormat(request.track) == TrackFileFormat::kTrl) {
      int layout = request.layout;
      if (layout == 0) {
        const std::unique_ptr<Stream> track = OpenForRead(request.track);
        layout = DetectTrackFormat(*track).TrackRecordSize;
      }
      if (layout == 0) {
        err << kProgram << "the record layout of " << PathText(request.track)
            << " cannot be told from its first records: give --layout 16 or --layout 20\n";
        return 2;
      }
      points = LoadTrackLog(request.track, layout);
    } else {
      // Every file given, as a run merges them. Only the times count here.
      std::vector<std::filesystem::path> paths = {request.track};
      paths.insert(paths.end(), request.more_tracks.begin(), request.more_tracks.end());
      TrackLoadOptions options;
      options.trl_record_size = request.layout;
      track = LoadTrackFiles(paths, options);
      point_times = [&track](const std::function<bool(double)>& visit) {
        for (const TrackSegment& segment : track.segments) {
          if (!visit(kSegmentBreak)) return false;
          for (size_t i = segment.begin; i < segment.end; ++i) {
            if (!visit(track.points[i].time)) return false;
          }
        }
        return true;
      };
    }

    std::vector<int64_t> photo_utc;
    for (const std::filesystem::path& photo : request.photos) {
      try {
        const PhotoTime time = ReadPhotoTime(photo, request.photo_offset, request.date_fallback);
        if (time.shooting_time <= 0) {
          err << kProgram << PathText(photo) << ": no shooting time, left out\n";
          continue;
        }
        const int64_t camera = UnixSecondsOfDateValue(time.shooting_time);
        photo_utc.push_back(clock.ReadWithoutDeviation(camera, time.own_offset).utc);
      } catch (const std::exception& e) {
        err << kProgram << e.what() << ", left out\n";
      }
    }

    const ClockFinding finding = FindClock(photo_utc, point_times, request.max_gap_seconds);
    if (finding.ranges.empty()) {
      out << "no camera clock deviation within ±14 hours places any of the " << finding.photos
          << " photos on the track\n";
      return 1;
    }
    for (const ClockRange& range : finding.ranges) out << RangeLine(range, finding.photos) << '\n';
    const ClockRange& best = finding.ranges.front();
    if (finding.undecidable) {
      out << "the track cannot decide: it places " << best.enclosed << " photos at any deviation from "
          << ClockText(best.lower) << " to " << ClockText(best.upper)
          << "; photograph the GPS's time display and give --sync PHOTO=YYYY-MM-DDTHH:MM:SS\n";
      return 1;
    }
    out << "best: --clock " << ClockText(best.middle);
    if (best.lower != best.upper) {
      out << " (every deviation from " << ClockText(best.lower) << " to " << ClockText(best.upper)
          << " places as many photos)";
    }
    out << '\n';
    return 0;
  } catch (const std::exception& e) {
    err << kProgram << e.what() << '\n';
    return 1;
  }
}

}  // namespace viva
