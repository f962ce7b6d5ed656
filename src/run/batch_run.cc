// The batch run of the run button.
//
// Phase 1 reads every selected photo's shooting time and gives each dated photo a key that sorts
// by UTC time; phase 2 walks the sorted photos and the track points together with one cursor that
// only moves forward, so that matching costs photos + points, and hands each photo that lies within
// 300 seconds of an enclosing point to the writer.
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
    cursor_restored_ = true;
    ui_.SetBusyCursor(false);
  }
  void HideBar() {
    bar_hidden_ = true;
    ui_.ShowProgress(false);
  }

 private:
  Session& session_;
  RunUi& ui_;
  bool cursor_restored_ = false;
  bool bar_hidden_ = false;
};

// A dated photo of phase 1: its key, and its shooting time for PhotoDone.
struct DatedPhoto {
  std::string key;
  double shooting_time = 0;
};

uint32_t HexField(const std::string& key, size_t start, size_t digits) {
  uint32_t value = 0;
  const char* first = key.data() + start;
  const auto result = std::from_chars(first, first + digits, value, 16);
  if (result.ec != std::errc() || result.ptr != first + digits) {
    throw ConvertError("malformed photo key \"" + key + "\"");
  }
  return value;
}

uint32_t KeyTime(const std::string& key) { return HexField(key, 0, kKeyTimeDigits); }
int32_t KeyExifBase(const std::string& key) {
  return static_cast<int32_t>(HexField(key, kKeyTimeDigits, kKeyBaseDigits));
}
std::filesystem::path KeyPath(const std::string& key) {
  return PathFromText(key.substr(kKeyPathStart));
}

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
  const size_t c = names.size();
  const int32_t run_offset = *RunOffset(settings);

  const bool bar_shown = c >= kProgressBarFiles;
  if (bar_shown) {
    ui.SetProgress(0);
    ui.ShowProgress(true);
  }

  // Phase 1: the shooting times. The folder is read again for every photo, as the user may change
  // it while the run waits for pending events.
  std::vector<DatedPhoto> dated;
  std::filesystem::path last_photo;
  for (size_t i = 0; i < c; ++i) {
    const std::filesystem::path photo = ui.PhotoFolder() / names[i];
    last_photo = photo;
    ExifHeader header;
    const double shooting_time = ReadShootingTime(photo, header);
    if (shooting_time > 0) {
      const uint32_t camera_seconds =
          static_cast<uint32_t>(static_cast<uint64_t>(UnixSecondsOfDateValue(shooting_time)));
      const uint32_t T = camera_seconds - static_cast<uint32_t>(run_offset);
      dated.push_back({MakePhotoKey(T, header.ExifBase, photo), shooting_time});
    } else {
      ui.PhotoDone(PhotoRecord{photo, shooting_time, PhotoResult::kNoShootingTime, {}, {}, 0, {}, {}});
    }
    if (bar_shown) ui.SetProgress(static_cast<int>(i * 50 / (c - 1)));
    ui.ProcessPendingEvents();
  }

  const size_t m = dated.size();
  if (m == 0) {
    scope.NormalCursor();
    ui.ShowMessage(kNoShootingTimeMessage);
    scope.HideBar();
    report.end = RunEnd::kNoShootingTime;
    return report;
  }
  std::stable_sort(dated.begin(), dated.end(), KeyLess);

  if (session.TrackPath.empty()) {
    // The layout question was answered with Abort while the run waited.
    throw OpenError("cannot load the track log: no track log is chosen any more");
  }
  const std::vector<TrackPoint> points = LoadTrackLog(session.TrackPath, session.TrackRecordSize);
  if (points.empty()) {
    scope.NormalCursor();
    ui.ShowMessage(PathText(session.TrackPath.filename()) + "には位置の記録がありません。");
    scope.HideBar();
    report.end = RunEnd::kEmptyTrack;
    return report;
  }
  const size_t last = points.size() - 1;

  const auto settle_all = [&](PhotoResult result) {
    for (const DatedPhoto& photo : dated) {
      ui.PhotoDone(PhotoRecord{KeyPath(photo.key), photo.shooting_time, result, {}, {}, 0, {}, {}});
    }
  };
  if (points[last].time < KeyTime(dated.front().key)) {
    settle_all(PhotoResult::kAfterTrack);
    scope.NormalCursor();
    ui.ShowMessage(kAllAfterTrackMessage);
    scope.HideBar();
    report.end = RunEnd::kAllAfterTrack;
    return report;
  }
  if (points[0].time > KeyTime(dated.back().key)) {
    settle_all(PhotoResult::kBeforeTrack);
    scope.NormalCursor();
    ui.ShowMessage(kAllBeforeTrackMessage);
    scope.HideBar();
    report.end = RunEnd::kAllBeforeTrack;
    return report;
  }

  if (session.SaveFolder.empty()) {
    // One level inside the photos' folder; it stays chosen for later runs, wherever their photos.
    const std::filesystem::path folder = last_photo.parent_path() / kDefaultSaveFolderName;
    std::error_code error;
    if (!std::filesystem::is_directory(folder, error)) {
      std::filesystem::create_directory(folder, error);
    }
    if (!std::filesystem::is_directory(folder, error)) {
      scope.NormalCursor();
      ui.ShowMessage(kNoSaveFolderMessage);
      scope.HideBar();
      report.end = RunEnd::kNoSaveFolder;
      return report;
    }
    session.SaveFolder = folder;
    ui.ShowSaveFolder(session.SaveFolder);
  }

  // Phase 2: one forward walk. Its cursor never goes back, so a photo is only looked for from the
  // pair where the previous one was found.
  int tagged = 0;
  TrackWalk walk(points);
  for (size_t h = 0; h < m; ++h) {
    const DatedPhoto& photo = dated[h];
    const uint32_t T = KeyTime(photo.key);
    session.fix.FixTime = T;
    const TrackPlace place = walk.Place(T);
    if (place.kind == TrackPlaceKind::kBeforeTrack) {
      ui.PhotoDone(PhotoRecord{KeyPath(photo.key), photo.shooting_time, PhotoResult::kBeforeTrack, {}, {}, 0, {}, {}});
      continue;
    }
    if (place.kind == TrackPlaceKind::kAfterTrack) {
      // The keys are in time order: this photo and every later one lie after the track.
      for (size_t later = h; later < m; ++later) {
        ui.PhotoDone(PhotoRecord{KeyPath(dated[later].key), dated[later].shooting_time,
                                 PhotoResult::kAfterTrack, {}, {}, 0, {}, {}});
      }
      break;
    }
    if (place.kind == TrackPlaceKind::kNotEnclosed) {
      ui.PhotoDone(PhotoRecord{KeyPath(photo.key), photo.shooting_time, PhotoResult::kNotEnclosed, {}, {}, 0, {}, {}});
      continue;
    }
    if (place.kind == TrackPlaceKind::kTooFarFromTrack) {
      ui.PhotoDone(PhotoRecord{KeyPath(photo.key), photo.shooting_time, PhotoResult::kTooFarFromTrack, {}, {}, 0, {}, {}});
      continue;
    }

    const std::filesystem::path path = KeyPath(photo.key);
    const int32_t exif_base = KeyExifBase(photo.key);
    session.fix.FixLatitude = place.latitude;
    session.fix.FixLongitude = place.longitude;
    session.fix.FixAltitude = place.altitude;
    if (session.TrackRecordSize == kTrl20) session.fix.FixSpeed = place.speed;

    // Gathered right before the call: the user may have changed the options or the save folder
    // during the last pause.
    PhotoWrite request;
    request.photo = path;
    request.ExifBase = exif_base;
    request.fix = session.fix;
    request.TrackRecordSize = session.TrackRecordSize;
    request.SaveFolder = session.SaveFolder;
    request.OverwriteGps = ui.OverwriteGps();
    request.KeepFileTime = ui.KeepFileTime();
    request.show_message = [&ui](const std::string& text) { ui.ShowMessage(text); };
    switch (writer(request)) {
      case WriteOutcome::kTagged:
        ++tagged;
        ui.PhotoDone(PhotoRecord{path, photo.shooting_time, PhotoResult::kTagged, {}, {}, 0, {}, {}});
        break;
      case WriteOutcome::kGpsComplete:
        ui.PhotoDone(PhotoRecord{path, photo.shooting_time, PhotoResult::kGpsComplete, {}, {}, 0, {}, {}});
        break;
      case WriteOutcome::kUnreadable:
        ui.PhotoDone(PhotoRecord{path, photo.shooting_time, PhotoResult::kUnreadable, {}, {}, 0, {}, {}});
        break;
      case WriteOutcome::kNotPlaced:
        ui.PhotoDone(PhotoRecord{path, photo.shooting_time, PhotoResult::kNotPlaced, {}, {}, 0, {}, {}});
        break;
      case WriteOutcome::kMakerDataWouldChange:
        ui.PhotoDone(PhotoRecord{path, photo.shooting_time, PhotoResult::kMakerDataWouldChange, {}, {}, 0, {}, {}});
        break;
    }

    if (bar_shown) {
      // With a single dated photo the bar goes straight to its end.
      ui.SetProgress(m == 1 ? 100 : static_cast<int>(h * 50 / (m - 1) + 50));
    }
    ui.ProcessPendingEvents();
  }

  scope.NormalCursor();
  const int selected_now = ui.SelectedCount();
  ui.ClearSelection();
  ui.ShowMessage(std::to_string(selected_now) + "個の選択ファイルのうち\r\n" +
                 std::to_string(tagged) + "件にGPS情報を付加・更新しました");
  scope.HideBar();
  report.end = RunEnd::kFinished;
  report.selected = selected_now;
  report.tagged = tagged;
  return report;
}

}  // namespace viva
