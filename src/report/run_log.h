// What a run's reports show: the settings of each run, the track points it loaded and every
// photo's record, gathered while the runs go and written afterwards as a map report
// (map_report.h) or as records for scripts (photo_records.h). One RunLog covers a whole command,
// however many runs (photo folders) it makes.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

#include "run/batch_run.h"
#include "track/track_log.h"

namespace viva {

// The most points of one track that a report draws; longer tracks are thinned evenly.
constexpr size_t kMostDrawnTrackPoints = 20000;

// The settings of one run, as its user gave them (texts for people, not for parsing).
struct ReportRunSettings {
  std::filesystem::path photo_folder;
  std::string zone;       // the zone as the run used it ("+9:00", " 0", ...)
  std::string deviation;  // the camera clock's deviation ("+0:00:00", "-1:02:03")
  std::vector<std::filesystem::path> track_files;
  std::filesystem::path save_folder;  // empty when the run writes nothing
  bool dry_run = false;
  // A photo's own recorded offset was read in the zone's place (viva-cli --photo-offset).
  bool photo_offset = false;
};

// The settings that a run of `session` and `settings` over the photos of `photo_folder` shows: the
// zone, the deviation (each sync photo's, in camera time order, joined by ", ", when the settings
// hold sync photos; else the sign and fields' own), the track files, and whether the photos' own
// offsets were read. The save folder and a dry run are the caller's to add.
ReportRunSettings ReportSettingsOf(const Session& session, const RunSettings& settings,
                                   const std::filesystem::path& photo_folder);

// A track as a report draws it: one segment of a file.
struct ReportTrack {
  std::filesystem::path file;
  size_t segment = 0;              // its number among the file's segments
  size_t loaded_points = 0;        // as the run loaded them
  std::vector<TrackPoint> points;  // drawable points only, at most kMostDrawnTrackPoints
};

struct ReportRun {
  ReportRunSettings settings;
  std::vector<PhotoRecord> photos;  // in the order the run settled them
};

class RunLog {
 public:
  // A new run begins; the photos and tracks that follow belong to it.
  void BeginRun(ReportRunSettings settings);
  // A track that a run loaded. Each file is kept once, however many runs load it. Keeps only the
  // points a map can draw (finite, latitude within ±90 and longitude within ±180 degrees) and, of
  // more than kMostDrawnTrackPoints of them, that many evenly spread, the first and last included.
  // `segment` numbers the file's segments (0 for the first): each is a line of its own, kept once.
  void AddTrack(const std::filesystem::path& file, const std::vector<TrackPoint>& points,
                size_t segment = 0);
  // The save folder of the last run begun, once the run has settled it (a run may create it).
  void SetSaveFolder(const std::filesystem::path& folder);
  // A photo's record; it belongs to the last run begun (a run is begun for it when none was).
  void AddPhoto(const PhotoRecord& record);

  const std::vector<ReportRun>& runs() const { return runs_; }
  const std::vector<ReportTrack>& tracks() const { return tracks_; }
  bool dry_run() const;  // every run was a dry run (and there was one)

 private:
  std::vector<ReportRun> runs_;
  std::vector<ReportTrack> tracks_;
};

// The points a map can draw, thinned to at most `most` (2 or more) as RunLog::AddTrack keeps them.
std::vector<TrackPoint> DrawableTrackPoints(const std::vector<TrackPoint>& points, size_t most);

// True when a position can be drawn: finite, latitude within ±90, longitude within ±180.
bool DrawablePosition(double latitude, double longitude);

// A photo's outcome in English for records and scripts: "tagged", "no shooting time",
// "before track", "after track", "not enclosed", "too far from track", "GPS complete",
// "not placed", "error", "no GPS position" or "no place name".
std::string OutcomeName(PhotoResult result);

// Why a photo was not tagged, for people: the record's reason, or what its outcome says when the
// record has none (English). A photo tagged at a position given by hand: kGivenByHandReason.
std::string OutcomeReason(const PhotoRecord& record);
inline constexpr char kGivenByHandReason[] = "position given by hand";

}  // namespace viva
