// The batch run: reads the selected photos' shooting times, orders them by UTC time, loads the
// track log, matches each photo to the two track points around it and hands the matched photos,
// with their interpolated positions, to the writer.
//
// The run talks to its user only through RunUi (run_ui.h), which the window and the command-line
// tool implement and tests script. Errors (a photo or track that cannot be read, a date that does not
// parse, the writer's errors) end the run and pass to the caller after the cursor and the progress
// bar have been restored.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "exif_write/gps_writer.h"
#include "places/place_index.h"
#include "platform/path_list.h"
#include "run/camera_clock.h"
#include "run/clock_finder.h"
#include "run/run_track.h"
#include "run/run_ui.h"
#include "run/time_zones.h"
#include "track/track_file.h"
#include "track/track_log.h"

namespace viva {

// What lives while the window is open, shared by its handlers and the run.
struct Session {
  std::filesystem::path TrackPath;   // the chosen track log; empty when none
  int TrackRecordSize = 0;           // 16 or 20; 0 until a layout has been settled
  // What ChooseTrackLog found TrackPath to be. A TRL log alone runs exactly as it always did;
  // any other format, or further files, load through LoadTrackFiles, segments kept apart.
  TrackFileFormat TrackFormat = TrackFileFormat::kTrl;
  std::vector<std::filesystem::path> MoreTrackPaths;  // further track files merged by time
  // A photo is matched within this many seconds of one of its two enclosing track points.
  uint32_t MaxGapSeconds = kDefaultMaxGapSeconds;
  // Extrapolation, directions and poor fixes: none unless set (viva-cli's options).
  TrackUse track_use;
  std::filesystem::path SaveFolder;  // empty until chosen or created by a run
  bool run_active = false;           // a run is under way (a second one does not start)
  // The position handed to the writer, set by a run for each matched photo right before the call.
  // It outlives the run: FixSpeed is set only from TRL20 tracks, so a TRL16 run hands over the
  // speed of the last TRL20 photo (0 before any), which the writer does not write for TRL16.
  GpsFix fix;
};

// A position given by hand for one selected photo (dropped on the map window's map, or named by
// viva-cli --positions): the run writes it instead of matching the photo to the track.
struct GivenPosition {
  size_t place = 0;      // the photo's place in RunSettings::selected_names
  double latitude = 0;   // degrees, north positive
  double longitude = 0;  // degrees, east positive
  std::optional<double> altitude;  // metres; none: no altitude tags are written
};

// The values that a run takes once, at its start.
struct RunSettings {
  // The time zone entry's text ("+9:00", " 0", "-3:30", or typed), "local", or a zone name of the
  // tz database ("Europe/Berlin"): whatever ParseZone accepts; or kZoneAuto ("auto", zone_auto.h):
  // each photo is read with the zone where the track places it (needs `places`).
  std::string zone;
  int deviation_sign = 0;      // 0: "＋" (the camera clock ran ahead); anything else: "－"
  int deviation_hours = 0;     // 0 to 24
  int deviation_minutes = 0;   // 0 to 59
  int deviation_seconds = 0;   // 0 to 59
  // The selected files in the list's order. The run reads each one's file name in the folder that
  // ui.PhotoFolder() names: the window gives names; viva-cli gives the photos of one folder as
  // the command line named them, and so keeps no second list of their names.
  PathList selected_names;
  // A photo's own offset (Exif OffsetTimeOriginal, else OffsetTime) takes the zone's place.
  bool use_photo_offset = false;
  // Photos without DateTimeOriginal take their time from XMP or IPTC (ReadPhotoTime).
  bool date_fallback = false;
  // Each camera's clock deviation is found from the track (FindCameraClocks) once it is loaded,
  // and given to its photos; the deviation fields and sync points are not used. A camera whose
  // deviation the track does not decide has its photos told kClockNotFound, untagged.
  bool clock_auto = false;
  // Readings of the GPS's time display; when there are any, they give the deviation (with the
  // drift between them) and the deviation fields above are not used. Each camera_utc is the sync
  // photo's camera time read as the run reads its photos (zone, or the photo's own offset with
  // use_photo_offset), before any deviation.
  std::vector<ClockSyncPoint> sync;
  // How many matched photos are written at once. 1: one after the other, each photo's request
  // gathered (the options, the save folder) right before its write, so that a change the user
  // makes while the run waits reaches the next photo. More: the writes of that many photos overlap
  // (the writer is then called from worker threads and must allow it); the requests are gathered
  // when a photo is handed over, and the outcomes are still told in time order, from the run's
  // thread, with the writer's messages. More also reads the shooting times ahead on as many
  // threads (TimeReadAhead), each photo still told at its turn.
  int concurrent_writes = 1;
  // Photos placed by hand, in any order (of two for one place, the last counts). Such a photo is
  // read and dated as any other, then written at its position, never matched to the track, and its
  // GPS tags are replaced whatever OverwriteGps says (the user has said where it was taken). A run
  // with given positions needs no track: then only those photos can be placed.
  std::vector<GivenPosition> given_positions;
  // The place data, for place names and for the zone from the place; null when neither is used.
  std::shared_ptr<const PlaceIndex> places;
  // Set: each photo handed to the writer also receives the names of the place where it is placed,
  // in this language (PhotoWrite::place; none for a place without any name, at sea), and its record
  // tells them. REQUIRES `places`.
  std::optional<PlaceLanguage> place_language;
};

// Writes one matched photo; the real one is WriteGpsToPhoto, tests record the requests.
using PhotoWriter = std::function<WriteOutcome(const PhotoWrite&)>;

// How a run ended.
enum class RunEnd {
  kNotStarted,        // no track log, no selection, or a run already under way
  kBadSettings,       // a zone text that is no zone (message shown)
  kNoShootingTime,    // "画像に撮影（画像生成）日時がありません"
  kAllAfterTrack,     // "画像日時が新しいのでマッチしません"
  kAllBeforeTrack,    // "画像日時が古いのでマッチしません"
  kNoSaveFolder,      // "保存用フォルダが作成できませんでした。"
  kEmptyTrack,        // the track log holds no complete record (message shown)
  kFinished,          // the final message was shown
};

struct RunReport {
  RunEnd end = RunEnd::kNotStarted;
  int selected = 0;  // the first number of the final message
  int tagged = 0;    // the second
};

// The folder that a run creates inside the photos' folder when no save folder is chosen.
constexpr char kDefaultSaveFolderName[] = "VAZIder";

// The camera clock's deviation that the settings' sign and fields give: seconds it ran ahead
// (negative: behind). REQUIRES: the fields are within their ranges (RunOffset checks them).
int32_t DeviationSeconds(const RunSettings& settings);

// The seconds to subtract from a camera time to reach UTC: the zone's seconds plus the deviation
// when deviation_sign is 0, minus it otherwise. Empty when the zone text is no zone (ZoneSeconds)
// or a deviation lies outside hours 0 to 24, minutes and seconds 0 to 59.
std::optional<int32_t> RunOffset(const RunSettings& settings);

// The camera clock of a run's settings: ParseZone(settings.zone) and the deviation fields or the
// sync points. Empty when the zone is no zone or a deviation field lies outside its
// range; throws RangeError for sync points that contradict each other.
std::optional<CameraClock> RunClock(const RunSettings& settings);

// The run of the run button. Does nothing, and shows nothing, when session.TrackPath is empty (and
// no position is given by hand), nothing is selected, or session.run_active is set. A zone or deviation that RunClock rejects,
// and contradictory sync points, show a message and end the run before it starts (kBadSettings).
// Otherwise: reads each photo's shooting time (the folder from ui.PhotoFolder() per photo; with the
// photo's own offset and the XMP or IPTC time as the settings ask) and turns it into UTC through
// the run's CameraClock, each photo with the offset in force at its own time; loads the track from
// session.TrackPath with session.TrackRecordSize, may create "VAZIder" in the photos' folder and
// store it in session.SaveFolder, sets session.fix and calls `writer` for each matched photo,
// and ends with one message (its RunEnd). When dated photos were left off the track and the zone
// shifted by whole hours would match clearly more of them (CheckWholeHours), a second message says
// so after that one; when the track's times moved 1024 weeks later would match them
// (CheckWeekRollover: a receiver past a GPS week-number rollover), a message says that (after the
// final message, and after the messages that all photos lie before or after the track); and when
// the track places some camera's photos clearly better with another clock deviation
// (FindCameraClocks), a message names each such camera with its deviation. With clock_auto, the
// final message is followed by one that names each camera with the deviation its photos were
// given, or why none was. Photos are only read here; only `writer` writes.
// Errors of the photos, the track or the writer pass to the caller after the normal cursor has
// been shown and the bar hidden; photos written before stay written. Every end frees
// session.run_active.
RunReport RunBatch(Session& session, const RunSettings& settings, RunUi& ui,
                   const PhotoWriter& writer);

}  // namespace viva
