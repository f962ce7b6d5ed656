// The batch run of the run button.
//
// Phase 1 reads every selected photo's shooting time and gives each dated photo a key that sorts
// by UTC time; phase 2 walks the sorted photos and the track points together with one cursor that
// only moves forward, so that matching costs photos + points, and hands each photo that lies within
// 300 seconds of an enclosing point to the writer. A photo that cannot be read, dated or written
// is told to the user with its reason and the run goes on with the others.
#include "run/batch_run.h"

#include <algorithm>
#include <charconv>
#include <deque>
#include <functional>
#include <numeric>
#include <optional>
#include <cstdio>
#include <string_view>
#include <unordered_map>

#include "exif_read/date_value.h"
#include "exif_read/photo_time.h"
#include "exif_read/shooting_time.h"
#include "platform/errors.h"
#include "platform/file_system.h"
#include "platform/path_text.h"
#include "platform/stream.h"
#include "platform/zone_rules.h"
#include "run/camera_clocks.h"
#include "run/clock_finder.h"
#include "run/run_track.h"
#include "run/time_read_ahead.h"
#include "run/write_pool.h"
#include "run/run_scope.h"
#include "run/zone_auto.h"
#include "undo/undo_journal.h"

namespace viva {

namespace {

// From this many selected files on, the run shows its progress bar.
// With concurrent writes, how many writes per writer may be handed over and not yet told: more
// than one, so that a writer that finishes a small photo while an older, larger one is still being
// written starts on the next at once instead of waiting for the older one to be told.
constexpr size_t kUntoldWritesPerWriter = 4;

// A camera's photos placed better with another clock deviation are told when it places at least
// this many of them, and this many more.
constexpr int kClearlyMorePhotos = 3;

constexpr char kNoShootingTimeMessage[] = "画像に撮影（画像生成）日時がありません";
constexpr char kAllAfterTrackMessage[] = "画像日時が新しいのでマッチしません";
constexpr char kAllBeforeTrackMessage[] = "画像日時が古いのでマッチしません";

// A dated photo of phase 1, in 48 bytes: a run may hold a hundred thousand of them. Its path is
// made when it is needed, from its name in the selection and the folder it was read from.
struct DatedPhoto {
  uint32_t name = 0;           // its place in the selection
  uint32_t folder = 0;         // DatedPhotos::folders
  int64_t T = 0;               // UTC seconds since 1970, negative before
  int32_t ExifBase = 0;
  int32_t offset_seconds = 0;  // camera time - UTC, as the run's clock read it
  uint32_t offset_source = 0;  // DatedPhotos::OffsetSource
  uint32_t camera = 0;         // DatedPhotos::Camera
  int32_t deviation = 0;       // of offset_seconds, the camera clock's deviation
  double shooting_time = 0;    // the camera's date value
};

// The dated photos of a run and what their numbers stand for.
class DatedPhotos {
 public:
  explicit DatedPhotos(const PathList& names) : names_(names) {}

  std::vector<DatedPhoto> photos;

  std::filesystem::path Path(const DatedPhoto& photo) const {
    return folders_[photo.folder] / std::filesystem::path(names_.FileName(photo.name));
  }
  const std::filesystem::path& Folder(const DatedPhoto& photo) const {
    return folders_[photo.folder];
  }
  const std::string& OffsetSource(const DatedPhoto& photo) const {
    return *offset_sources_[photo.offset_source];
  }
  // The zone the photo's time was read with (PhotoRecord::zone).
  const std::string& Zone(const DatedPhoto& photo) const { return offset_zones_[photo.offset_source]; }
  // The camera that took it (ReadPhotoCamera; empty when the photo names none).
  const std::string& Camera(const DatedPhoto& photo) const { return cameras_[photo.camera]; }

  // The number of a camera; a run's photos come from a few.
  uint32_t CameraNumber(const std::string& camera) {
    for (size_t i = cameras_.size(); i-- > 0;) {
      if (cameras_[i] == camera) return static_cast<uint32_t>(i);
    }
    cameras_.push_back(camera);
    return static_cast<uint32_t>(cameras_.size() - 1);
  }

  // The number of a folder; the user may change it while the run waits, rarely.
  uint32_t FolderNumber(const std::filesystem::path& folder) {
    for (size_t i = folders_.size(); i-- > 0;) {
      if (folders_[i] == folder) return static_cast<uint32_t>(i);
    }
    folders_.push_back(folder);
    return static_cast<uint32_t>(folders_.size() - 1);
  }
  // The number of an offset's text and the zone it was read with (the text names the zone, so
  // one text has one zone); the photos mostly share a few.
  uint32_t OffsetSourceNumber(const std::string& text, const std::string& zone) {
    const auto [where, added] =
        offset_source_numbers_.emplace(text, static_cast<uint32_t>(offset_sources_.size()));
    if (added) {
      offset_sources_.push_back(&where->first);
      offset_zones_.push_back(zone);
    }
    return where->second;
  }

  // The photos' order: by UTC time (a time before 1970 first), then by ExifBase, then by path as
  // text without regard to letter case, so that names differing only in case sit together; paths
  // equal but for case are ordered by their bytes, so the order never depends on how the
  // selection happened to be listed. Paths in one folder order as their file names do.
  bool KeyLess(const DatedPhoto& a, const DatedPhoto& b) const {
    if (a.T != b.T) return a.T < b.T;
    if (a.ExifBase != b.ExifBase) return a.ExifBase < b.ExifBase;
    if (a.folder == b.folder) return TextLess(NameText(a), NameText(b));
    return TextLess(PathText(Path(a)), PathText(Path(b)));
  }

 private:
  static char FoldCase(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  }
  static bool TextLess(std::string_view a, std::string_view b) {
    const auto folded_less = [](char x, char y) {
      return static_cast<unsigned char>(FoldCase(x)) < static_cast<unsigned char>(FoldCase(y));
    };
    if (std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), folded_less)) {
      return true;
    }
    if (std::lexicographical_compare(b.begin(), b.end(), a.begin(), a.end(), folded_less)) {
      return false;
    }
    return a < b;
  }
#ifdef _WIN32
  std::string NameText(const DatedPhoto& photo) const {
    return PathText(std::filesystem::path(names_.FileName(photo.name)));
  }
#else
  // PathText without a copy: the native form is the UTF-8 text already.
  std::string_view NameText(const DatedPhoto& photo) const { return names_.FileName(photo.name); }
#endif

  const PathList& names_;
  std::vector<std::filesystem::path> folders_;
  std::unordered_map<std::string, uint32_t> offset_source_numbers_;
  std::vector<const std::string*> offset_sources_;  // the map's keys, by number
  std::vector<std::string> offset_zones_;           // by number
  std::vector<std::string> cameras_;
};

// A TIFF header that the shooting-time reader cannot have found: throws RangeError.
void CheckExifBase(int32_t ExifBase, const std::filesystem::path& photo) {
  if (ExifBase < 0 || ExifBase > 0xFFFF) {
    throw RangeError("the TIFF header of " + PathText(photo) + " lies at byte " +
                     std::to_string(ExifBase) + ", beyond the first 65536 bytes");
  }
}

std::string BadZoneMessage(const std::string& zone) {
  return "時差「" + zone + "」を読み取れません。\r\n+9:00 や -3:30 のように指定して下さい。";
}

std::string BadDeviationMessage(const RunSettings& settings) {
  return "カメラ時計のずれ（" + std::to_string(settings.deviation_hours) + "時間" +
         std::to_string(settings.deviation_minutes) + "分" +
         std::to_string(settings.deviation_seconds) +
         "秒）が範囲外です。\r\n時間は0～24、分と秒は0～59で指定して下さい。";
}

bool DeviationInRange(const RunSettings& settings) {
  return settings.deviation_hours >= 0 && settings.deviation_hours <= 24 &&
         settings.deviation_minutes >= 0 && settings.deviation_minutes <= 59 &&
         settings.deviation_seconds >= 0 && settings.deviation_seconds <= 59;
}

// What the run has for one run: the user's side, the offset and the settings' texts, so that
// every photo's record says the same of them.
struct RunContext {
  RunUi& ui;
  const CameraClock& clock;
  bool use_photo_offset = false;
  bool date_fallback = false;
  // Said of photos without a time: the run's one offset when it has one (a fixed zone and a fixed
  // deviation), else nothing.
  int32_t run_offset = 0;
  std::string offset_source;
  // How close to a track point a photo must lie (Session::MaxGapSeconds): a photo too far from the
  // track is told with it.
  uint32_t max_gap_seconds = kDefaultMaxGapSeconds;
  // Set: each photo handed to the writer receives the names of its place.
  const PlaceIndex* places = nullptr;
  std::optional<PlaceLanguage> place_language;

  PhotoRecord Record(const std::filesystem::path& photo, size_t place, double shooting_time,
                     PhotoResult result) const {
    PhotoRecord record;
    record.photo = photo;
    record.place = place;
    record.shooting_time = shooting_time;
    record.result = result;
    record.offset_seconds = run_offset;
    record.offset_source = offset_source;
    return record;
  }
  PhotoRecord Record(const DatedPhotos& dated, const DatedPhoto& photo, PhotoResult result) const {
    PhotoRecord record = Record(dated.Path(photo), photo.name, photo.shooting_time, result);
    record.utc = photo.T;
    record.offset_seconds = photo.offset_seconds;
    record.offset_source = dated.OffsetSource(photo);
    record.zone = dated.Zone(photo);
    record.camera = dated.Camera(photo);
    record.clock_seconds = photo.deviation;
    if (result == PhotoResult::kTooFarFromTrack) {
      record.reason =
          "more than " + std::to_string(max_gap_seconds) + " seconds from the nearest track point";
    }
    return record;
  }
  void Done(const DatedPhotos& dated, const DatedPhoto& photo, PhotoResult result) const {
    ui.PhotoDone(Record(dated, photo, result));
  }
};

// Phase 1: the shooting times, in the order of the names. The folder is read again for every
// photo, as the user may change it while the run waits for pending events. A photo without a
// usable shooting time, or that cannot be read, is told at once and left out.
//
// With read_threads above 1, the photos are read ahead on that many threads, in the folder that
// the run began with; a photo whose folder has changed by its turn is read again at its turn.
void ReadShootingTimes(const PathList& names, const RunContext& run, int read_threads,
                       bool bar_shown, DatedPhotos& dated, std::filesystem::path* last_photo) {
  RunUi& ui = run.ui;
  const size_t c = names.size();
  const bool use_photo_offset = run.use_photo_offset;
  const bool date_fallback = run.date_fallback;
  const auto read = [use_photo_offset, date_fallback](const std::filesystem::path& photo) {
    return ReadPhotoTime(photo, use_photo_offset, date_fallback);
  };
  std::optional<TimeReadAhead> ahead;
  if (read_threads > 1 && c > 1) {
    ahead.emplace(
        read,
        [folder = ui.PhotoFolder(), &names](size_t i) {
          return folder / std::filesystem::path(names.FileName(i));
        },
        c, read_threads);
  }
  for (size_t i = 0; i < c; ++i) {
    const std::filesystem::path folder = ui.PhotoFolder();
    const std::filesystem::path photo = folder / std::filesystem::path(names.FileName(i));
    if (i + 1 == c) *last_photo = photo;
    try {
      const PhotoTime time = ahead ? ahead->Take(i, photo) : read(photo);
      const double shooting_time = time.shooting_time;
      if (shooting_time > 0) {
        const ClockReading reading =
            run.clock.Read(UnixSecondsOfDateValue(shooting_time), time.own_offset);
        const int64_t T = reading.utc;
        const int32_t base = time.header.ExifBase;
        CheckExifBase(base, photo);
        DatedPhoto entry;
        entry.name = static_cast<uint32_t>(i);
        entry.folder = dated.FolderNumber(folder);
        entry.T = T;
        entry.ExifBase = base;
        entry.offset_seconds = reading.offset_seconds;
        entry.offset_source = dated.OffsetSourceNumber(
            reading.offset_source, time.own_offset ? std::string() : run.clock.zone().name());
        entry.camera = dated.CameraNumber(time.camera);
        entry.deviation = reading.deviation_seconds;
        entry.shooting_time = shooting_time;
        dated.photos.push_back(entry);
      } else {
        ui.PhotoDone(run.Record(photo, i, 0, PhotoResult::kNoShootingTime));
      }
    } catch (const UnreadableDateError& e) {
      PhotoRecord record = run.Record(photo, i, 0, PhotoResult::kNoShootingTime);
      record.reason = "unreadable date " + e.text();
      ui.PhotoDone(record);
    } catch (const std::exception& e) {
      PhotoRecord record = run.Record(photo, i, 0, PhotoResult::kError);
      record.reason = e.what();
      ui.PhotoDone(record);
    }
    if (bar_shown) ui.SetProgress(static_cast<int>(i * 50 / (c - 1)));
    ui.ProcessPendingEvents();
  }
}

// The positions given by hand, found by the photo's place in the selection.
class GivenPositions {
 public:
  explicit GivenPositions(std::vector<GivenPosition> given) : given_(std::move(given)) {
    // The last one given for a place counts: a stable sort keeps their order, and Find takes the
    // last of equal places.
    std::stable_sort(given_.begin(), given_.end(),
                     [](const GivenPosition& a, const GivenPosition& b) { return a.place < b.place; });
  }
  bool empty() const { return given_.empty(); }
  const GivenPosition* Find(size_t place) const {
    const auto after = std::upper_bound(
        given_.begin(), given_.end(), place,
        [](size_t wanted, const GivenPosition& given) { return wanted < given.place; });
    if (after == given_.begin() || std::prev(after)->place != place) return nullptr;
    return &*std::prev(after);
  }

 private:
  std::vector<GivenPosition> given_;
};

// A position given by hand as the writer's fix: no speed, the altitude only when one was given.
void SetGivenFix(const GivenPosition& given, GpsFix& fix) {
  fix.precise = GpsFix::Precise{given.latitude, given.longitude, given.altitude.value_or(0.0), 0.0};
  fix.FixLatitude = static_cast<float>(given.latitude);
  fix.FixLongitude = static_cast<float>(given.longitude);
  fix.FixAltitude = static_cast<float>(given.altitude.value_or(0.0));
  fix.FixSpeed = 0;
  fix.FixHasAltitude = given.altitude.has_value();
}

// The request for one matched photo, gathered right before it is handed to the writer: the user
// may have changed the options or the save folder during the last pause.
PhotoWrite GatherRequest(const Session& session, const DatedPhotos& dated, const DatedPhoto& photo,
                         int record_size, const RunContext& run, RunJournals& journals) {
  RunUi& ui = run.ui;
  PhotoWrite request;
  request.photo = dated.Path(photo);
  request.ExifBase = photo.ExifBase;
  request.fix = session.fix;
  request.TrackRecordSize = record_size;
  request.SaveFolder = session.SaveFolder;
  request.OverwriteGps = ui.OverwriteGps();
  request.KeepFileTime = ui.KeepFileTime();
  request.sidecar_naming = ui.NewSidecarNaming();
  request.messages = std::make_shared<std::vector<std::string>>();
  request.received = std::make_shared<ReceivedGps>();
  if (run.places && run.place_language) {
    PlaceNames names =
        run.places->Lookup(session.fix.Latitude(), session.fix.Longitude(), *run.place_language);
    if (!names.city.empty() || !names.state.empty() || !names.country.empty()) {
      request.place = std::move(names);
    }
  }
  request.undo = journals.For(dated.Folder(photo));
  return request;
}

// Tells the fate of one written photo; true when it was tagged. `outcome` gives the writer's
// outcome or throws its error: the writer's errors are this photo's, told with the photo, and the
// run goes on. The messages the writer gave on the way (`messages`, filled once `outcome` has
// returned or thrown) are shown first, from the run's thread.
bool TellWrite(const DatedPhotos& dated, const DatedPhoto& photo, const PhotoWrite& request,
               bool by_hand, const RunContext& run, const std::function<WriteOutcome()>& outcome,
               const std::vector<std::string>* messages) {
  RunUi& ui = run.ui;
  PhotoRecord record = run.Record(dated, photo, PhotoResult::kError);
  record.by_hand = by_hand;
  SetWriteResult(record, ui, outcome, messages);
  // The record tells the values the tagged photo holds, as the writer read them back: its own GPS
  // tags where it kept them, no speed where the tags could not hold the track's.
  if (record.result == PhotoResult::kTagged && request.received &&
      request.received->latitude && request.received->longitude) {
    PhotoPosition position;
    position.latitude = *request.received->latitude;
    position.longitude = *request.received->longitude;
    position.altitude = request.received->altitude;
    position.speed = request.received->speed;
    record.position = position;
  }
  if (record.result == PhotoResult::kTagged) record.place_names = request.place;
  ui.PhotoDone(record);
  return record.result == PhotoResult::kTagged;
}

// Phase 2: one forward walk over the photos in time order. The placer's cursors never go back, so
// a photo is only looked for from where the previous one was found. Returns how many were tagged.
//
// With concurrent_writes above 1 the matched photos go to a pool of writers, at most that many
// under way at once; every photo's fate, written or not, waits in `untold` behind the writes handed
// over before it, so that the user is told of the photos in time order as before.
//
// A photo with a position given by hand is written at it wherever its time lies; the photos after
// the track's end are then settled one by one instead of all at once. Without a track
// (`place_photo` null) only such photos are placed.
int MatchAndWrite(Session& session, const DatedPhotos& dated, PhotoPlacer* place_photo,
                  const GivenPositions& given, const RunContext& run, bool bar_shown,
                  const PhotoWriter& writer, int concurrent_writes) {
  RunUi& ui = run.ui;
  const size_t m = dated.photos.size();
  int tagged = 0;
  std::optional<WritePool> pool;
  if (concurrent_writes > 1) pool.emplace(writer, concurrent_writes);
  // The photos handed over or settled and not yet told, in time order: a settled result, or a
  // write in the pool (in the pool's order) with its request.
  struct Untold {
    size_t h;
    std::optional<PhotoResult> settled;
    PhotoWrite request;
    bool by_hand = false;
  };
  std::deque<Untold> untold;
  RunJournals journals;
  const auto tell_progress = [&](size_t h) {
    if (bar_shown) {
      // With a single dated photo the bar goes straight to its end.
      ui.SetProgress(m == 1 ? 100 : static_cast<int>(h * 50 / (m - 1) + 50));
    }
    ui.ProcessPendingEvents();
  };
  // Tells the oldest untold photo, waiting for its write when it has one.
  const auto tell_oldest = [&]() {
    Untold oldest = std::move(untold.front());
    untold.pop_front();
    const DatedPhoto& photo = dated.photos[oldest.h];
    if (oldest.settled) {
      run.Done(dated, photo, *oldest.settled);
      return;
    }
    FinishedWrite finished = pool->TakeOldest();
    if (TellWrite(dated, photo, oldest.request, oldest.by_hand, run, [&finished]() {
          if (finished.error) std::rethrow_exception(finished.error);
          return finished.outcome;
        }, &finished.messages)) {
      ++tagged;
    }
    tell_progress(oldest.h);
  };
  const auto settle = [&](size_t h, PhotoResult result) {
    if (untold.empty()) {
      run.Done(dated, dated.photos[h], result);
    } else {
      untold.push_back({h, result, {}, false});
    }
  };

  bool past_track = false;  // a photo with a given position followed the track's end
  for (size_t h = 0; h < m; ++h) {
    const DatedPhoto& photo = dated.photos[h];
    session.fix.FixTime = photo.T;
    int record_size = session.TrackRecordSize;
    bool after_track = false;
    const GivenPosition* by_hand = given.Find(photo.name);
    if (by_hand) {
      SetGivenFix(*by_hand, session.fix);
      record_size = kTrl16;
    } else if (past_track) {
      settle(h, PhotoResult::kAfterTrack);
      continue;
    } else if (!place_photo) {
      settle(h, PhotoResult::kNotEnclosed);
      continue;
    } else {
      switch (place_photo->Place(photo.T, session.fix, record_size)) {
        case TrackPlaceKind::kBeforeTrack: settle(h, PhotoResult::kBeforeTrack); continue;
        case TrackPlaceKind::kAfterTrack: after_track = true; break;
        case TrackPlaceKind::kNotEnclosed: settle(h, PhotoResult::kNotEnclosed); continue;
        case TrackPlaceKind::kTooFarFromTrack: settle(h, PhotoResult::kTooFarFromTrack); continue;
        case TrackPlaceKind::kMatched: break;
      }
    }
    if (after_track && given.empty()) {
      // The photos are in time order: this photo and every later one lie after the track.
      for (size_t later = h; later < m; ++later) settle(later, PhotoResult::kAfterTrack);
      break;
    }
    if (after_track) {
      past_track = true;
      settle(h, PhotoResult::kAfterTrack);
      continue;
    }
    PhotoWrite request = GatherRequest(session, dated, photo, record_size, run, journals);
    if (by_hand) request.OverwriteGps = true;
    if (!pool) {
      if (TellWrite(dated, photo, request, by_hand != nullptr, run,
                    [&writer, &request]() { return writer(request); }, request.messages.get())) {
        ++tagged;
      }
      tell_progress(h);
      continue;
    }
    while (pool->Pending() >= kUntoldWritesPerWriter * static_cast<size_t>(concurrent_writes)) {
      tell_oldest();
    }
    pool->Submit(request);
    untold.push_back({h, std::nullopt, std::move(request), by_hand != nullptr});
    // What has finished meanwhile is told at once.
    while (!untold.empty() && (untold.front().settled || pool->OldestFinished())) tell_oldest();
  }
  while (!untold.empty()) tell_oldest();
  return tagged;
}

// The zone from the place: every photo read with the zone gets its time again, read with the zone
// where the track places it (ZoneLocator), in camera time order, each guessed first with the zone
// of the photo before. A photo read with its own offset keeps it. A photo whose place has a zone
// that this computer does not know is told with its error and left out.
void ReadWithZonesOfPlaces(const RunSettings& settings, const TrackPositions& positions,
                           const RunContext& run, DatedPhotos& dated) {
  ZoneLocator locator(*settings.places, positions, DeviationSeconds(settings));
  std::vector<size_t> order(dated.photos.size());
  std::iota(order.begin(), order.end(), size_t{0});
  std::stable_sort(order.begin(), order.end(), [&dated](size_t a, size_t b) {
    return dated.photos[a].shooting_time < dated.photos[b].shooting_time;
  });
  std::vector<bool> failed(dated.photos.size(), false);
  std::string guess;
  for (const size_t i : order) {
    DatedPhoto& photo = dated.photos[i];
    if (dated.OffsetSource(photo).rfind("photo ", 0) == 0) continue;
    try {
      const LocatedReading located = locator.Read(UnixSecondsOfDateValue(photo.shooting_time), guess);
      photo.T = located.reading.utc;
      photo.offset_seconds = located.reading.offset_seconds;
      photo.offset_source = dated.OffsetSourceNumber(located.reading.offset_source, located.zone);
      guess = located.zone;
    } catch (const ConvertError& e) {
      PhotoRecord record = run.Record(dated, photo, PhotoResult::kError);
      record.utc.reset();
      record.reason = e.what();
      run.ui.PhotoDone(record);
      failed[i] = true;
    }
  }
  size_t kept = 0;
  for (size_t i = 0; i < dated.photos.size(); ++i) {
    if (!failed[i]) dated.photos[kept++] = dated.photos[i];
  }
  dated.photos.resize(kept);
}

// With each camera's clock found from the track: each camera's photos get the deviation the
// track decides for them, the others are told kClockNotFound and left out. Returns the text that
// names each camera with its deviation, or why it has none, for the message after the run's.
std::string SetClocksOfCameras(const RunTrack& track, uint32_t max_gap_seconds,
                               const RunContext& run, DatedPhotos& dated) {
  std::vector<std::string> cameras;
  std::vector<int64_t> photo_utc;
  for (const DatedPhoto& photo : dated.photos) {
    cameras.push_back(dated.Camera(photo));
    photo_utc.push_back(photo.T);
  }
  const std::vector<CameraClockFinding> found =
      FindCameraClocks(cameras, photo_utc, track.Times(), max_gap_seconds);
  std::vector<bool> left_out(dated.photos.size(), false);
  std::string told;
  for (const CameraClockFinding& camera : found) {
    const std::optional<int32_t> deviation = camera.Deviation();
    const std::string count =
        camera.photos.size() == 1 ? std::string("1 photo") : std::to_string(camera.photos.size()) + " photos";
    told += "\n" + CameraName(camera.camera) + ": ";
    if (!deviation) {
      told += "not found, " + count + " not tagged (" + camera.Undecided() + ")";
      for (const size_t i : camera.photos) {
        PhotoRecord record = run.Record(dated, dated.photos[i], PhotoResult::kClockNotFound);
        record.reason = "the clock of " + CameraName(camera.camera) + " cannot be found from the track: " +
                        camera.Undecided();
        run.ui.PhotoDone(record);
        left_out[i] = true;
      }
      continue;
    }
    told += "clock " + ClockText(*deviation) + " (" + count + ")";
    for (const size_t i : camera.photos) {
      DatedPhoto& photo = dated.photos[i];
      photo.T -= *deviation;
      photo.offset_seconds += *deviation;
      photo.deviation = *deviation;
      const std::string source = dated.OffsetSource(photo);
      const std::string zone = dated.Zone(photo);
      photo.offset_source = dated.OffsetSourceNumber(source + " clock " + ClockText(*deviation), zone);
    }
  }
  size_t kept = 0;
  for (size_t i = 0; i < dated.photos.size(); ++i) {
    if (!left_out[i]) dated.photos[kept++] = dated.photos[i];
  }
  dated.photos.resize(kept);
  return "each camera's clock, found from the track:" + told;
}

// After a run whose clock was given: the cameras whose photos the track places clearly better
// with another deviation, each with it; empty when there are none. A camera is named when the
// track decides a deviation for it that places at least kClearlyMorePhotos of its photos, and
// that many more than the run placed (or a quarter of its photos more, when that is more): a
// track does not place so many photos by chance.
std::string OtherClocksOfCameras(const RunTrack& track, uint32_t max_gap_seconds,
                                 const DatedPhotos& dated) {
  std::vector<std::string> cameras;
  std::vector<int64_t> photo_utc;
  for (const DatedPhoto& photo : dated.photos) {
    cameras.push_back(dated.Camera(photo));
    photo_utc.push_back(photo.T);
  }
  const PointTimes times = track.Times();
  const std::vector<CoveredStretch> stretches = CoveredStretches(times, max_gap_seconds);
  std::string told;
  for (const CameraClockFinding& camera : FindCameraClocks(cameras, photo_utc, times, max_gap_seconds)) {
    const std::optional<int32_t> further = camera.Deviation();
    if (!further || *further == 0) continue;
    const auto utc = [&](size_t i) { return photo_utc[camera.photos[i]]; };
    const int now = CountCovered(camera.photos.size(), utc, stretches, 0);
    const int best = camera.finding.ranges.front().enclosed;
    const int more = std::max(kClearlyMorePhotos, static_cast<int>(camera.photos.size() / 4));
    if (best < kClearlyMorePhotos || best - now < more) continue;
    const int32_t given = dated.photos[camera.photos.front()].deviation;
    told += "\n" + CameraName(camera.camera) + ": clock " + ClockText(given + *further) +
            " would place " + std::to_string(best) + " of its " +
            std::to_string(camera.photos.size()) + " photos, " + ClockText(given) + " placed " +
            std::to_string(now);
  }
  if (told.empty()) return told;
  return "the track places the photos of these cameras better with other clock deviations: give "
         "each camera's photos their own (viva-cli: --clock auto finds each camera's)" + told;
}

}  // namespace

int32_t DeviationSeconds(const RunSettings& settings) {
  const int32_t magnitude = settings.deviation_hours * 3600 + settings.deviation_minutes * 60 +
                            settings.deviation_seconds;
  return settings.deviation_sign == 0 ? magnitude : -magnitude;
}

std::optional<int32_t> RunOffset(const RunSettings& settings) {
  const std::optional<int32_t> zone = ZoneSeconds(settings.zone);
  if (!zone || !DeviationInRange(settings)) return std::nullopt;
  return *zone + DeviationSeconds(settings);
}

std::optional<CameraClock> RunClock(const RunSettings& settings) {
  // The zone from the place reads each photo again once the track is loaded; until then UTC.
  const std::optional<ZoneRules> zone =
      settings.zone == kZoneAuto ? ZoneRules::Fixed(0) : ParseZone(settings.zone);
  if (!zone || !DeviationInRange(settings)) return std::nullopt;
  // Each camera's clock from the track: the times are read with the zone alone, to be set apart.
  if (settings.clock_auto) return CameraClock(*zone, 0, {});
  return CameraClock(*zone, DeviationSeconds(settings), settings.sync);
}

RunReport RunBatch(Session& session, const RunSettings& settings, RunUi& ui,
                   const PhotoWriter& writer) {
  RunReport report;
  // Without a track only positions given by hand can place photos.
  const bool track_chosen = !session.TrackPath.empty();
  if (session.run_active || (!track_chosen && settings.given_positions.empty()) ||
      settings.selected_names.empty()) {
    return report;
  }
  const bool zone_auto = settings.zone == kZoneAuto;
  if (zone_auto ? !settings.places || !settings.sync.empty() : !ParseZone(settings.zone)) {
    ui.ShowMessage(BadZoneMessage(settings.zone));
    report.end = RunEnd::kBadSettings;
    return report;
  }
  if (!DeviationInRange(settings)) {
    ui.ShowMessage(BadDeviationMessage(settings));
    report.end = RunEnd::kBadSettings;
    return report;
  }

  std::optional<CameraClock> clock;
  try {
    clock = RunClock(settings);
  } catch (const RangeError& e) {
    ui.ShowMessage(e.what());
    report.end = RunEnd::kBadSettings;
    return report;
  }

  RunScope scope(session, ui);
  ui.SetBusyCursor(true);
  // The names as the run began: the settings are the caller's own, taken before the run, so a
  // change of the selection during the run does not reach them.
  const PathList& names = settings.selected_names;
  RunContext run{ui, *clock, settings.use_photo_offset, settings.date_fallback, 0, {},
                 session.MaxGapSeconds, settings.places.get(), settings.place_language};
  if (const std::optional<int32_t> offset = RunOffset(settings);
      offset && settings.sync.empty() && !settings.use_photo_offset) {
    run.run_offset = *offset;
    run.offset_source = OffsetText(*offset);
  }

  const bool bar_shown = names.size() >= kProgressBarFiles;
  if (bar_shown) {
    ui.SetProgress(0);
    ui.ShowProgress(true);
  }

  std::filesystem::path last_photo;
  DatedPhotos dated(names);
  dated.photos.reserve(names.size());
  ReadShootingTimes(names, run, settings.concurrent_writes, bar_shown, dated, &last_photo);
  if (dated.photos.empty()) return scope.End(RunEnd::kNoShootingTime, kNoShootingTimeMessage);
  std::stable_sort(dated.photos.begin(), dated.photos.end(),
                   [&dated](const DatedPhoto& a, const DatedPhoto& b) { return dated.KeyLess(a, b); });

  if (track_chosen && session.TrackPath.empty()) {
    // The layout question was answered with Abort while the run waited.
    throw OpenError("cannot load the track log: no track log is chosen any more");
  }
  const GivenPositions given(settings.given_positions);
  // Positions given by hand alone: no track to load, no photo to match.
  const RunTrack track = track_chosen ? LoadRunTrack(session.TrackPath, session.TrackFormat,
                                                     session.TrackRecordSize, session.MoreTrackPaths,
                                                     &ui, session.track_use)
                                      : RunTrack{};
  if (track_chosen && track.empty()) {
    return scope.End(RunEnd::kEmptyTrack,
                     PathText(session.TrackPath.filename()) + "には位置の記録がありません。");
  }
  // What the readers left out of the track files, told before any photo is placed on it.
  if (!track.track.notes.empty()) {
    std::string notes;
    for (const std::string& note : track.track.notes) notes += (notes.empty() ? "" : "\n") + note;
    ui.ShowMessage(notes);
  }

  // Each camera's clock from the track, told after the run's final message.
  std::string clocks_found;
  if (settings.clock_auto && track_chosen) {
    clocks_found = SetClocksOfCameras(track, session.MaxGapSeconds, run, dated);
    std::stable_sort(dated.photos.begin(), dated.photos.end(),
                     [&dated](const DatedPhoto& a, const DatedPhoto& b) { return dated.KeyLess(a, b); });
  }
  // The run's normal end: the final message, then what follows it.
  const auto finish = [&](int tagged) {
    scope.NormalCursor();
    const int selected_now = ui.SelectedCount();
    ui.ClearSelection();
    RunReport finished = scope.End(RunEnd::kFinished, std::to_string(selected_now) +
                                                          "個の選択ファイルのうち\r\n" +
                                                          std::to_string(tagged) +
                                                          "件にGPS情報を付加・更新しました");
    finished.selected = selected_now;
    finished.tagged = tagged;
    if (!clocks_found.empty()) ui.ShowMessage(clocks_found);
    return finished;
  };
  // No camera's clock was found: nothing is placed.
  if (dated.photos.empty()) return finish(0);

  if (zone_auto) {
    const TrackPositions positions =
        track.plain_trl ? TrackPositions(track.points) : TrackPositions(track.track);
    ReadWithZonesOfPlaces(settings, positions, run, dated);
    if (dated.photos.empty()) return scope.End(RunEnd::kNoShootingTime, kNoShootingTimeMessage);
    std::stable_sort(dated.photos.begin(), dated.photos.end(),
                     [&dated](const DatedPhoto& a, const DatedPhoto& b) { return dated.KeyLess(a, b); });
  }

  // The whole-hour and week-rollover checks, told after the run's last message.
  const auto hint_whole_hours = [&]() {
    const auto photo_utc = [&dated](size_t i) { return dated.photos[i].T; };
    // A photo read with its own recorded offset keeps its time whatever the zone.
    const auto read_with_zone = [&dated](size_t i) {
      return dated.OffsetSource(dated.photos[i]).rfind("photo ", 0) != 0;
    };
    const PointTimes times = track.Times();
    const size_t photos = dated.photos.size();
    const uint32_t gap = session.MaxGapSeconds;
    if (const std::optional<WholeHourHint> hint =
            CheckWholeHours(photos, photo_utc, read_with_zone, times, gap)) {
      ui.ShowMessage(WholeHourHintText(*hint));
    }
    if (const std::optional<WeekRolloverHint> hint =
            CheckWeekRollover(photos, photo_utc, times, gap)) {
      ui.ShowMessage(WeekRolloverHintText(*hint));
    }
    if (!settings.clock_auto && !zone_auto) {
      if (const std::string other = OtherClocksOfCameras(track, gap, dated); !other.empty()) {
        ui.ShowMessage(other);
      }
    }
  };
  const auto settle_all = [&](PhotoResult result) {
    for (const DatedPhoto& photo : dated.photos) run.Done(dated, photo, result);
  };
  // A photo within the extrapolation of the track's ends is on it; a photo given by hand is
  // written wherever the others lie.
  const double extrapolate = session.track_use.extrapolate_seconds;
  if (track_chosen && given.empty() &&
      track.last_time + extrapolate < static_cast<double>(dated.photos.front().T)) {
    settle_all(PhotoResult::kAfterTrack);
    report = scope.End(RunEnd::kAllAfterTrack, kAllAfterTrackMessage);
    hint_whole_hours();
    return report;
  }
  if (track_chosen && given.empty() &&
      track.first_time - extrapolate > static_cast<double>(dated.photos.back().T)) {
    settle_all(PhotoResult::kBeforeTrack);
    report = scope.End(RunEnd::kAllBeforeTrack, kAllBeforeTrackMessage);
    hint_whole_hours();
    return report;
  }

  if (session.SaveFolder.empty()) {
    // One level inside the photos' folder; it stays chosen for later runs, wherever their photos.
    const std::filesystem::path folder = last_photo.parent_path() / kDefaultSaveFolderName;
    if (!IsFolder(folder)) CreateFolder(folder);
    if (!IsFolder(folder)) {
      return scope.End(RunEnd::kNoSaveFolder, kNoSaveFolderMessage);
    }
    session.SaveFolder = folder;
    ui.ShowSaveFolder(session.SaveFolder);
  }

  std::optional<PhotoPlacer> place_photo;
  if (track_chosen) {
    place_photo.emplace(track, session.MaxGapSeconds, session.TrackRecordSize, session.track_use);
  }
  const int tagged = MatchAndWrite(session, dated, place_photo ? &*place_photo : nullptr, given, run,
                                   bar_shown, writer, settings.concurrent_writes);

  report = finish(tagged);
  if (track_chosen) hint_whole_hours();
  return report;
}

}  // namespace viva
