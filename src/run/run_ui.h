// The user's side of a run: what the run tells and asks its user, and what it tells of each photo.
// The window and the command-line tool implement RunUi; tests script it. Nothing here knows of a
// window or a terminal.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "exif_write/photo_write.h"
#include "track/track_log.h"

namespace viva {

// What became of one selected photo (for the command-line tool's report).
enum class PhotoResult {
  kTagged,
  kNoShootingTime,
  kBeforeTrack,
  kAfterTrack,
  kNotEnclosed,
  kTooFarFromTrack,
  kGpsComplete,
  kNotPlaced,
  kUnreadable,  // the writer could not read the photo; it is unchanged
  kExifTooLarge,          // its Exif segment would grow past 65535 bytes; it is unchanged
  kMakerDataWouldChange,  // the rewrite would change its maker data; it is unchanged
  kError,                 // an error while reading or writing this photo (PhotoRecord::reason)
  // Naming photos from their own positions (RunPlaceNames): the photo holds no GPS position; its
  // position has no name (at sea).
  kNoGpsPosition,
  kNoPlaceName,
  // With each camera's clock found from the track (RunSettings::clock_auto): the track does not
  // decide its camera's clock (PhotoRecord::reason says why); it is not tagged.
  kClockNotFound,
};

// The position a tagged photo holds once written (or, in a dry run, would hold), as the writer
// read it back: the track's where it was written, the photo's own GPS tags where they were kept.
struct PhotoPosition {
  double latitude = 0;   // degrees, north positive
  double longitude = 0;  // degrees, east positive
  std::optional<double> altitude;  // metres, when the photo holds an altitude
  std::optional<double> speed;  // km/h, when the photo holds a speed
};

// Everything the run knows of one selected photo once its fate is settled.
struct PhotoRecord {
  std::filesystem::path photo;
  // Its place in RunSettings::selected_names: set in every record of a selected photo.
  std::optional<size_t> place;
  double shooting_time = 0;      // the camera's date value; 0 when the photo has none
  PhotoResult result = PhotoResult::kNoShootingTime;
  std::string reason;            // why, when the result alone does not say (UTF-8; may be empty)
  std::optional<int64_t> utc;    // the UTC seconds used for matching, when dated
  int32_t offset_seconds = 0;    // the seconds subtracted from the camera time to reach UTC
  std::string offset_source;     // where that offset came from, for reports ("+9:00", ...)
  // The tz database zone (or "local") that the time was read with: the zone named, or with the
  // zone from the place the one found there; empty for a fixed offset and a photo's own offset.
  std::string zone;
  // The camera that took it (ReadPhotoCamera: make, model, serial; empty when the photo names
  // none), and the clock deviation its time was read with (seconds ahead), when dated.
  std::string camera;
  std::optional<int32_t> clock_seconds;
  std::optional<PhotoPosition> position;  // for kTagged, and for photos a dry run would tag
  // Placed at a position given by hand (RunSettings::given_positions), not by the track.
  bool by_hand = false;
  // The place names the photo received (or, in a dry run, would receive), when it was to receive
  // them; a photo named from its own position (RunPlaceNames) also has it as `position`.
  std::optional<PlaceNames> place_names;
};

// The user's side of a run.
class RunUi {
 public:
  virtual ~RunUi() = default;

  // A plain modal message (UTF-8); returns when the user has seen it.
  virtual void ShowMessage(const std::string& text) = 0;
  virtual void SetBusyCursor(bool busy) = 0;
  virtual void ShowProgress(bool shown) = 0;
  virtual void SetProgress(int position) = 0;  // 0 to 100
  // Lets the user's side handle what is pending (repaint, clicks).
  virtual void ProcessPendingEvents() = 0;

  // Read again for each photo: the folder that the file list shows, and the two options.
  virtual std::filesystem::path PhotoFolder() = 0;
  virtual bool OverwriteGps() = 0;
  virtual bool KeepFileTime() = 0;

  // The run created or found the default save folder.
  virtual void ShowSaveFolder(const std::filesystem::path& folder) = 0;
  // At the normal end: the number of files selected now; then the selection is cleared.
  virtual int SelectedCount() = 0;
  virtual void ClearSelection() = 0;

  // The layout question about a track log whose layout could not be inferred.
  virtual QuestionButton AskTrackLayout(QuestionButton default_button) = 0;

  // Told once for each selected photo whose fate is settled.
  virtual void PhotoDone(const PhotoRecord& /*record*/) {}

  // Told once a run has loaded its track log, before any photo is matched: for each segment (a
  // TRL log alone: the whole log), the file it came from, its number among that file's segments
  // (0 for the first) and its points in time order. The points live only during the call; a user
  // that keeps them copies what it needs (a map report keeps a reduced copy).
  virtual void TrackLoaded(const std::filesystem::path& /*file*/, size_t /*segment*/,
                           const std::vector<TrackPoint>& /*points*/) {}
  // False when TrackLoaded does nothing with the points: a track of other files than one TRL log
  // is then not copied into TrackPoints for it (a track may hold ten million points).
  virtual bool WantsTrackPoints() const { return true; }
};

}  // namespace viva
