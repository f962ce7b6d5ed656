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
#include <cstdio>
#include <string_view>
#include <system_error>

#include "exif_read/date_value.h"
#include "exif_read/shooting_time.h"
#include "platform/errors.h"
#include "platform/stream.h"
#include "run/track_walk.h"

namespace viva {

namespace {

// From this many selected files on, the run shows its progress bar.
constexpr size_t kProgressBarFiles = 52;
constexpr char kDefaultSaveFolderName[] = "VAZIder";

// The key's fixed fields: T in 8 hex digits, then ExifBase in 4, then the path.
constexpr size_t kKeyTimeDigits = 8;
constexpr size_t kKeyBaseDigits = 4;
constexpr size_t kKeyPathStart = kKeyTimeDigits + kKeyBaseDigits;

constexpr char kNoShootingTimeMessage[] = "画像に撮影（画像生成）日時がありません";
constexpr char kAllAfterTrackMessage[] = "画像日時が新しいのでマッチしません";
constexpr char kAllBeforeTrackMessage[] = "画像日時が古いのでマッチしません";
constexpr char kNoSaveFolderMessage[] = "保存用フォルダが作成できませんでした。";

// Restores the user's side on every end of a run, an end by an error included: the normal cursor,
// the progress bar hidden, and the session free for the next run. The normal ends call
// NormalCursor() and HideBar() themselves, in the order in which the user sees them.
class RunScope {
 public:
  RunScope(Session& session, RunUi& ui) : session_(session), ui_(ui) {
    session_.run_active = true;
  }
  ~RunScope() {
    try {
      if (!cursor_restored_) ui_.SetBusyCursor(false);
      if (!bar_hidden_) ui_.ShowProgress(false);
    } catch (...) {
      // An error is already on its way to the caller; the session is freed below in any case.
    }
    session_.run_active = false;
  }
  RunScope(const RunScope&) = delete;
  RunScope& operator=(const RunScope&) = delete;

  void NormalCursor() {
    if (cursor_restored_) return;
    cursor_restored_ = true;
    ui_.SetBusyCursor(false);
  }

  // Ends the run with its message: the normal cursor first, then the message, then the bar goes.
  RunReport End(RunEnd end, const std::string& message) {
    NormalCursor();
    ui_.ShowMessage(message);
    bar_hidden_ = true;
    ui_.ShowProgress(false);
    RunReport report;
    report.end = end;
    return report;
  }

 private:
  Session& session_;
  RunUi& ui_;
  bool cursor_restored_ = false;
  bool bar_hidden_ = false;
};

// A dated photo of phase 1.
struct DatedPhoto {
  std::string key;            // sorts by UTC time (MakePhotoKey)
  std::filesystem::path path;
  int32_t ExifBase = 0;
  uint32_t T = 0;             // UTC seconds, as the key holds them
  double shooting_time = 0;   // the camera's date value
};

char FoldCase(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// The keys' text order, without regard to letter case, so that names differing only in case sit
// together; keys equal but for case are ordered by their bytes, so the order never depends on how
// the selection happened to be listed.
bool KeyLess(const DatedPhoto& a, const DatedPhoto& b) {
  const auto folded_less = [](char x, char y) {
    return static_cast<unsigned char>(FoldCase(x)) < static_cast<unsigned char>(FoldCase(y));
  };
  if (std::lexicographical_compare(a.key.begin(), a.key.end(), b.key.begin(), b.key.end(),
                                   folded_less)) {
    return true;
  }
  if (std::lexicographical_compare(b.key.begin(), b.key.end(), a.key.begin(), a.key.end(),
                                   folded_less)) {
    return false;
  }
  return a.key < b.key;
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

// The offset as reports show it: "+9:00", "-3:30:15".
std::string OffsetText(int32_t seconds) {
  const char sign = seconds < 0 ? '-' : '+';
  const int64_t magnitude = seconds < 0 ? -static_cast<int64_t>(seconds) : seconds;
  char text[32];
  if (magnitude % 60 != 0) {
    std::snprintf(text, sizeof text, "%c%lld:%02lld:%02lld", sign,
                  static_cast<long long>(magnitude / 3600),
                  static_cast<long long>(magnitude / 60 % 60),
                  static_cast<long long>(magnitude % 60));
  } else {
    std::snprintf(text, sizeof text, "%c%lld:%02lld", sign,
                  static_cast<long long>(magnitude / 3600),
                  static_cast<long long>(magnitude / 60 % 60));
  }
  return text;
}

// What the run has for one run: the user's side, the offset and the settings' texts, so that
// every photo's record says the same of them.
struct RunContext {
  RunUi& ui;
  int32_t run_offset = 0;
  std::string offset_source;

  PhotoRecord Record(const std::filesystem::path& photo, double shooting_time,
                     PhotoResult result) const {
    PhotoRecord record;
    record.photo = photo;
    record.shooting_time = shooting_time;
    record.result = result;
    record.offset_seconds = run_offset;
    record.offset_source = offset_source;
    return record;
  }
  PhotoRecord Record(const DatedPhoto& photo, PhotoResult result) const {
    PhotoRecord record = Record(photo.path, photo.shooting_time, result);
    record.utc = photo.T;
    return record;
  }
  void Done(const DatedPhoto& photo, PhotoResult result) const {
    ui.PhotoDone(Record(photo, result));
  }
};

// Phase 1: the shooting times, in the order of the names. The folder is read again for every
// photo, as the user may change it while the run waits for pending events. A photo without a
// usable shooting time, or that cannot be read, is told at once and left out.
std::vector<DatedPhoto> ReadShootingTimes(const std::vector<std::filesystem::path>& names,
                                          const RunContext& run, bool bar_shown,
                                          std::filesystem::path* last_photo) {
  RunUi& ui = run.ui;
  const size_t c = names.size();
  std::vector<DatedPhoto> dated;
  dated.reserve(c);
  for (size_t i = 0; i < c; ++i) {
    const std::filesystem::path photo = ui.PhotoFolder() / names[i];
    *last_photo = photo;
    ExifHeader header;
    try {
      const double shooting_time = ReadShootingTime(photo, header);
      if (shooting_time > 0) {
        const uint32_t camera_seconds =
            static_cast<uint32_t>(static_cast<uint64_t>(UnixSecondsOfDateValue(shooting_time)));
        const uint32_t T = camera_seconds - static_cast<uint32_t>(run.run_offset);
        dated.push_back(
            {MakePhotoKey(T, header.ExifBase, photo), photo, header.ExifBase, T, shooting_time});
      } else {
        ui.PhotoDone(run.Record(photo, 0, PhotoResult::kNoShootingTime));
      }
    } catch (const UnreadableDateError& e) {
      PhotoRecord record = run.Record(photo, 0, PhotoResult::kNoShootingTime);
      record.reason = "unreadable date " + e.text();
      ui.PhotoDone(record);
    } catch (const std::exception& e) {
      PhotoRecord record = run.Record(photo, 0, PhotoResult::kError);
      record.reason = e.what();
      ui.PhotoDone(record);
    }
    if (bar_shown) ui.SetProgress(static_cast<int>(i * 50 / (c - 1)));
    ui.ProcessPendingEvents();
  }
  return dated;
}

// Hands one matched photo to the writer and tells its fate; true when it was tagged. The
// writer's errors are this photo's: they are told with the photo and the run goes on.
bool WriteMatchedPhoto(Session& session, const DatedPhoto& photo, const TrackPlace& place,
                       const RunContext& run, const PhotoWriter& writer) {
  RunUi& ui = run.ui;
  session.fix.FixLatitude = place.latitude;
  session.fix.FixLongitude = place.longitude;
  session.fix.FixAltitude = place.altitude;
  if (session.TrackRecordSize == kTrl20) session.fix.FixSpeed = place.speed;

  // Gathered right before the call: the user may have changed the options or the save folder
  // during the last pause.
  PhotoWrite request;
  request.photo = photo.path;
  request.ExifBase = photo.ExifBase;
  request.fix = session.fix;
  request.TrackRecordSize = session.TrackRecordSize;
  request.SaveFolder = session.SaveFolder;
  request.OverwriteGps = ui.OverwriteGps();
  request.KeepFileTime = ui.KeepFileTime();
  request.show_message = [&ui](const std::string& text) { ui.ShowMessage(text); };

  PhotoRecord record = run.Record(photo, PhotoResult::kError);
  try {
    switch (writer(request)) {
      case WriteOutcome::kTagged: record.result = PhotoResult::kTagged; break;
      case WriteOutcome::kGpsComplete: record.result = PhotoResult::kGpsComplete; break;
      case WriteOutcome::kUnreadable: record.result = PhotoResult::kUnreadable; break;
      case WriteOutcome::kNotPlaced: record.result = PhotoResult::kNotPlaced; break;
      case WriteOutcome::kMakerDataWouldChange:
        record.result = PhotoResult::kMakerDataWouldChange;
        break;
    }
  } catch (const ExifTooLargeError& e) {
    ui.ShowMessage(e.what());
    record.result = PhotoResult::kExifTooLarge;
  } catch (const std::exception& e) {
    record.result = PhotoResult::kError;
    record.reason = e.what();
  }
  if (record.result == PhotoResult::kTagged) {
    PhotoPosition position;
    position.latitude = request.fix.FixLatitude;
    position.longitude = request.fix.FixLongitude;
    position.altitude = request.fix.FixAltitude;
    if (request.TrackRecordSize == kTrl20) position.speed = request.fix.FixSpeed;
    record.position = position;
  }
  ui.PhotoDone(record);
  return record.result == PhotoResult::kTagged;
}

// Phase 2: one forward walk over the photos in time order. Its cursor never goes back, so a photo
// is only looked for from the pair where the previous one was found. Returns how many were tagged.
int MatchAndWrite(Session& session, const std::vector<DatedPhoto>& dated,
                  const std::vector<TrackPoint>& points, const RunContext& run, bool bar_shown,
                  const PhotoWriter& writer) {
  RunUi& ui = run.ui;
  const size_t m = dated.size();
  int tagged = 0;
  TrackWalk walk(points);
  for (size_t h = 0; h < m; ++h) {
    const DatedPhoto& photo = dated[h];
    session.fix.FixTime = photo.T;
    const TrackPlace place = walk.Place(photo.T);
    switch (place.kind) {
      case TrackPlaceKind::kBeforeTrack: run.Done(photo, PhotoResult::kBeforeTrack); continue;
      case TrackPlaceKind::kAfterTrack:
        // The photos are in time order: this photo and every later one lie after the track.
        for (size_t later = h; later < m; ++later) run.Done(dated[later], PhotoResult::kAfterTrack);
        return tagged;
      case TrackPlaceKind::kNotEnclosed: run.Done(photo, PhotoResult::kNotEnclosed); continue;
      case TrackPlaceKind::kTooFarFromTrack:
        run.Done(photo, PhotoResult::kTooFarFromTrack);
        continue;
      case TrackPlaceKind::kMatched: break;
    }
    if (WriteMatchedPhoto(session, photo, place, run, writer)) ++tagged;
    if (bar_shown) {
      // With a single dated photo the bar goes straight to its end.
      ui.SetProgress(m == 1 ? 100 : static_cast<int>(h * 50 / (m - 1) + 50));
    }
    ui.ProcessPendingEvents();
  }
  return tagged;
}

}  // namespace

std::string MakePhotoKey(uint32_t T, int32_t ExifBase, const std::filesystem::path& photo) {
  if (ExifBase < 0 || ExifBase > 0xFFFF) {
    throw RangeError("the TIFF header of " + PathText(photo) + " lies at byte " +
                     std::to_string(ExifBase) + ", beyond the first 65536 bytes");
  }
  char fields[kKeyPathStart + 1];
  std::snprintf(fields, sizeof fields, "%08X%04X", static_cast<unsigned>(T),
                static_cast<unsigned>(ExifBase));
  return std::string(fields, kKeyPathStart) + PathText(photo);
}

std::optional<int32_t> RunOffset(const RunSettings& settings) {
  const std::optional<int32_t> zone = ZoneSeconds(settings.zone);
  if (!zone || !DeviationInRange(settings)) return std::nullopt;
  const int32_t deviation = settings.deviation_hours * 3600 + settings.deviation_minutes * 60 +
                            settings.deviation_seconds;
  return settings.deviation_sign == 0 ? *zone + deviation : *zone - deviation;
}

RunReport RunBatch(Session& session, const RunSettings& settings, RunUi& ui,
                   const PhotoWriter& writer) {
  RunReport report;
  if (session.run_active || session.TrackPath.empty() || settings.selected_names.empty()) {
    return report;
  }
  if (!ZoneSeconds(settings.zone)) {
    ui.ShowMessage(BadZoneMessage(settings.zone));
    report.end = RunEnd::kBadSettings;
    return report;
  }
  if (!DeviationInRange(settings)) {
    ui.ShowMessage(BadDeviationMessage(settings));
    report.end = RunEnd::kBadSettings;
    return report;
  }

  RunScope scope(session, ui);
  ui.SetBusyCursor(true);
  // The names are taken once; a change of the selection during the run does not reach it.
  const std::vector<std::filesystem::path> names = settings.selected_names;
  RunContext run{ui, *RunOffset(settings), {}};
  run.offset_source = OffsetText(run.run_offset);

  const bool bar_shown = names.size() >= kProgressBarFiles;
  if (bar_shown) {
    ui.SetProgress(0);
    ui.ShowProgress(true);
  }

  std::filesystem::path last_photo;
  std::vector<DatedPhoto> dated = ReadShootingTimes(names, run, bar_shown, &last_photo);
  if (dated.empty()) return scope.End(RunEnd::kNoShootingTime, kNoShootingTimeMessage);
  std::stable_sort(dated.begin(), dated.end(), KeyLess);

  if (session.TrackPath.empty()) {
    // The layout question was answered with Abort while the run waited.
    throw OpenError("cannot load the track log: no track log is chosen any more");
  }
  const std::vector<TrackPoint> points = LoadTrackLog(session.TrackPath, session.TrackRecordSize);
  if (points.empty()) {
    return scope.End(RunEnd::kEmptyTrack,
                     PathText(session.TrackPath.filename()) + "には位置の記録がありません。");
  }

  const auto settle_all = [&](PhotoResult result) {
    for (const DatedPhoto& photo : dated) run.Done(photo, result);
  };
  if (points.back().time < dated.front().T) {
    settle_all(PhotoResult::kAfterTrack);
    return scope.End(RunEnd::kAllAfterTrack, kAllAfterTrackMessage);
  }
  if (points.front().time > dated.back().T) {
    settle_all(PhotoResult::kBeforeTrack);
    return scope.End(RunEnd::kAllBeforeTrack, kAllBeforeTrackMessage);
  }

  if (session.SaveFolder.empty()) {
    // One level inside the photos' folder; it stays chosen for later runs, wherever their photos.
    const std::filesystem::path folder = last_photo.parent_path() / kDefaultSaveFolderName;
    std::error_code error;
    if (!std::filesystem::is_directory(folder, error)) {
      std::filesystem::create_directory(folder, error);
    }
    if (!std::filesystem::is_directory(folder, error)) {
      return scope.End(RunEnd::kNoSaveFolder, kNoSaveFolderMessage);
    }
    session.SaveFolder = folder;
    ui.ShowSaveFolder(session.SaveFolder);
  }

  const int tagged = MatchAndWrite(session, dated, points, run, bar_shown, writer);

  scope.NormalCursor();
  const int selected_now = ui.SelectedCount();
  ui.ClearSelection();
  report = scope.End(RunEnd::kFinished, std::to_string(selected_now) +
                                            "個の選択ファイルのうち\r\n" + std::to_string(tagged) +
                                            "件にGPS情報を付加・更新しました");
  report.selected = selected_now;
  report.tagged = tagged;
  return report;
}

}  // namespace viva
