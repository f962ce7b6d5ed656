#include "cli/cli_run.h"

#include <exception>
#include <functional>
#include <algorithm>
#include <map>
#include <set>
#include <optional>
#include <memory>
#include <string>
#include <vector>

#include "cli/find_clock.h"
#include "exif_read/date_value.h"
#include "exif_read/photo_time.h"
#include "exif_write/exif_rewrite.h"
#include "exif_write/gps_writer.h"
#include "platform/file_services.h"
#include "platform/file_system.h"
#include "platform/stream.h"
#include "platform/time_zone.h"
#include "cli/cli_messages.h"
#include "cli/photo_folders.h"
#include "cli/positions_file.h"
#include "cli/progress.h"
#include "report/map_report.h"
#include "report/photo_records.h"
#include "report/run_log.h"
#include "report/text_forms.h"
#include "run/batch_run.h"
#include "run/track_choice.h"

namespace viva {

namespace fs = std::filesystem;

namespace {

constexpr char kProgram[] = "viva-cli: ";

// The photos of one folder, in the order the command line gave them.
struct PhotoFolderRun {
  fs::path folder;  // as the first photo's path spells it
  // Their paths as given: the run's selection, which reads their file names. A folder may hold a
  // hundred thousand photos.
  PathList photos;
};

// The outcome column of a photo's line.
std::string OutcomeText(const PhotoRecord& record) {
  switch (record.result) {
    case PhotoResult::kTagged: return record.by_hand ? "tagged by hand" : "tagged";
    case PhotoResult::kNoShootingTime:
      return record.reason.empty() ? "no shooting time" : "no shooting time: " + record.reason;
    case PhotoResult::kBeforeTrack: return "before track";
    case PhotoResult::kAfterTrack: return "after track";
    case PhotoResult::kNotEnclosed: return "not enclosed";
    case PhotoResult::kTooFarFromTrack: return "too far from track";
    case PhotoResult::kGpsComplete: return "GPS complete";
    case PhotoResult::kNotPlaced: return "not placed";
    case PhotoResult::kExifTooLarge: return "not placed: Exif too large";
    case PhotoResult::kMakerDataWouldChange: return "not placed: maker data would change";
    case PhotoResult::kUnreadable:
      return "error: the photo could not be read for its GPS information";
    case PhotoResult::kError:
      return "error: " + (record.reason.empty() ? std::string("unknown error") : record.reason);
  }
  return "error: unknown outcome";
}

// The deviation that photos of the GPS's display set, for the report's settings: each photo's, in
// camera time order, joined by ", " (between two the run draws a straight line). Empty without
// such photos: --clock's deviation is then the run's.
std::string SyncedDeviationText(std::vector<ClockSyncPoint> sync) {
  std::sort(sync.begin(), sync.end(), [](const ClockSyncPoint& a, const ClockSyncPoint& b) {
    return a.camera_utc < b.camera_utc;
  });
  std::string text;
  for (size_t i = 0; i < sync.size(); ++i) {
    if (i > 0 && sync[i].camera_utc == sync[i - 1].camera_utc) continue;
    if (!text.empty()) text += ", ";
    text += SignedClock(sync[i].camera_utc - sync[i].gps_utc);
  }
  return text;
}

// Outcomes that say a photo could not be used: it could not be read, or it was placed on the track
// and no tagged photo came of it, for a reason of its own (maker data that would change, an Exif
// segment too large, a result that could not take its place). The command then ends with status 1:
// "viva-cli ... && next" must not go on as if every photo that could be tagged was.
bool IsPhotoError(PhotoResult result) {
  switch (result) {
    case PhotoResult::kUnreadable:
    case PhotoResult::kError:
    case PhotoResult::kNotPlaced:
    case PhotoResult::kExifTooLarge:
    case PhotoResult::kMakerDataWouldChange:
      return true;
    default:
      return false;
  }
}

// A message box's text on a terminal: its line breaks in the terminal's form.
std::string TerminalText(const std::string& text) {
  std::string shown;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    shown += text[i];
  }
  return shown;
}

// The run's user: messages go to standard error, nothing is ever asked, and the photos' fates are
// written as lines.
class CliUi : public RunUi {
 public:
  CliUi(const CliOptions& options, std::ostream& out, std::ostream& err, ProgressLine& progress)
      : options_(options), out_(out), err_(err), progress_(progress),
        japanese_(JapaneseLocale()),
        keeps_log_(!options.report.empty() || !options.csv.empty() || !options.json.empty()) {}

  // The run's messages come in Japanese; they are shown in English unless the locale is Japanese.
  void ShowMessage(const std::string& text) override {
    last_message_ = TerminalText(japanese_ ? text : EnglishRunMessage(text, options_.dry_run));
    progress_.Clear();
    err_ << last_message_ << '\n' << std::flush;
  }
  void SetBusyCursor(bool) override {}
  void ShowProgress(bool) override {}
  void SetProgress(int) override {}
  void ProcessPendingEvents() override {}

  fs::path PhotoFolder() override { return folder_ ? *folder_ : fs::path("."); }
  bool OverwriteGps() override { return options_.overwrite; }
  bool KeepFileTime() override { return options_.keep_time; }

  void ShowSaveFolder(const fs::path& folder) override {
    if (keeps_log_ && !options_.dry_run) log_.SetSaveFolder(folder);
    if (options_.verbose && !options_.dry_run)
      err_ << kProgram << "saving into " << PathText(folder) << '\n';
  }
  int SelectedCount() override { return photos_ ? static_cast<int>(photos_->size()) : 0; }
  void ClearSelection() override {}

  // Never asked at a terminal: --layout answers, or the question is noted and the track dropped.
  QuestionButton AskTrackLayout(QuestionButton) override {
    if (options_.layout == kTrl20) return QuestionButton::kYes;
    if (options_.layout == kTrl16) return QuestionButton::kNo;
    layout_asked_ = true;
    return QuestionButton::kAbort;
  }

  void PhotoDone(const PhotoRecord& record) override {
    const fs::path given = GivenPath(record);
    const double shooting_time = record.shooting_time;
    if (keeps_log_) {
      // The records name the photo as the lines do: as given ("a.jpg", not the run's "./a.jpg").
      PhotoRecord kept = record;
      kept.photo = given;
      log_.AddPhoto(kept);
    }
    progress_.PhotoDone();
    if (IsPhotoError(record.result)) {
      // Whatever -v says, a photo that could not be used is told on standard error.
      photo_errors_ = true;
      progress_.Clear();
      err_ << kProgram << PathText(given) << ": " << OutcomeText(record) << '\n' << std::flush;
    }
    if (const std::optional<size_t> place = PlaceOf(record)) settled_[*place] = true;
    const std::string time = shooting_time > 0
                                 ? FormatExifDateTime(UnixSecondsOfDateValue(shooting_time))
                                 : std::string("-");
    Line(given, time, OutcomeText(record));
    if (options_.dry_run && options_.verbose && record.utc) {
      // The lines on standard output keep their three columns for scripts; what the time was
      // read as goes beside them.
      err_ << kProgram << PathText(given) << ": UTC " << FormatExifDateTime(*record.utc)
           << ", offset " << record.offset_source << '\n'
           << std::flush;
    }
  }

  void TrackLoaded(const fs::path& file, size_t segment,
                   const std::vector<TrackPoint>& points) override {
    if (keeps_log_) log_.AddTrack(file, points, segment);
  }
  bool WantsTrackPoints() const override { return keeps_log_; }

  // A run over the photos of one folder begins, with these settings for its report: `photos` are
  // its selection, as given. REQUIRES: `folder` and `photos` stay as they are until FinishFolder.
  void BeginFolder(const fs::path& folder, const PathList& photos, ReportRunSettings settings) {
    if (keeps_log_) log_.BeginRun(std::move(settings));
    folder_ = &folder;
    photos_ = &photos;
    settled_.assign(photos.size(), false);
    last_message_.clear();
  }

  // The run of the current folder has ended; every photo that it did not settle gets `outcome`.
  void FinishFolder(const std::string& outcome) {
    if (!photos_) return;
    for (size_t place = 0; place < photos_->size(); ++place) {
      if (settled_[place]) continue;
      Line((*photos_)[place], "-", outcome);
      PhotoRecord record;
      record.photo = (*photos_)[place];
      record.place = place;
      record.result = PhotoResult::kError;
      record.reason = outcome.rfind("error: ", 0) == 0 ? outcome.substr(7) : outcome;
      if (keeps_log_) log_.AddPhoto(record);
      progress_.PhotoDone();
    }
    folder_ = nullptr;
    photos_ = nullptr;
  }

  const RunLog& log() const { return log_; }

  bool layout_asked() const { return layout_asked_; }
  bool photo_errors() const { return photo_errors_; }
  const std::string& last_message() const { return last_message_; }

 private:
  // The photo's path as the command line gave it.
  fs::path GivenPath(const PhotoRecord& record) const {
    if (const std::optional<size_t> place = PlaceOf(record)) return (*photos_)[*place];
    return record.photo;
  }

  // The place of the record's photo in the current run's selection.
  std::optional<size_t> PlaceOf(const PhotoRecord& record) const {
    if (!photos_ || !record.place || *record.place >= photos_->size()) return std::nullopt;
    return record.place;
  }

  void Line(const fs::path& photo, const std::string& time, const std::string& outcome) {
    if (!options_.verbose) return;
    // One line of three fields each, whatever the texts hold: a line break would split the line
    // for the scripts, and a tab in a name or a message would make more fields.
    const auto field = [](std::string text) {
      for (char& c : text) {
        if (c == '\n' || c == '\r' || c == '\t') c = ' ';
      }
      return text;
    };
    out_ << field(PathText(photo)) << '\t' << field(time) << '\t' << field(outcome) << '\n'
         << std::flush;
  }

  const CliOptions& options_;
  std::ostream& out_;
  std::ostream& err_;
  ProgressLine& progress_;
  const bool japanese_;
  // The records of every photo are kept only for the reports that the command asked for: a run
  // over a hundred thousand photos would otherwise hold them all to the end for nothing.
  const bool keeps_log_;
  RunLog log_;
  // The current run's folder and photos as given; null between runs.
  const fs::path* folder_ = nullptr;
  const PathList* photos_ = nullptr;
  std::vector<bool> settled_;  // by place in the current run: PhotoDone has told it
  bool layout_asked_ = false;
  bool photo_errors_ = false;
  std::string last_message_;
};

// Writes one file of records for the whole command; false (with the message) when it fails.
bool WriteRecords(const fs::path& file, const char* what, std::ostream& err,
                  const std::function<void(std::ostream&)>& write) {
  const std::unique_ptr<std::ostream> out = CreateTextFile(file);
  if (out) {
    write(*out);
    out->flush();
  }
  if (!out || !*out) {
    err << kProgram << PathText(file) << ": the " << what << " could not be written\n";
    return false;
  }
  return true;
}

// The map report, CSV and JSON records that the command line asked for; false when one failed.
bool WriteRecordFiles(const CliOptions& options, const RunLog& log, std::ostream& err) {
  bool written = true;
  if (!options.report.empty()) {
    try {
      SaveMapReport(log, JapaneseLocale() ? ReportLanguage::kJapanese : ReportLanguage::kEnglish,
                    options.report, options.tiles);
      if (options.verbose) err << kProgram << "map report: " << PathText(options.report) << '\n';
    } catch (const std::exception& e) {
      err << kProgram << e.what() << '\n';
      written = false;
    }
  }
  if (!options.csv.empty())
    written = WriteRecords(options.csv, "CSV records", err,
                           [&](std::ostream& out) { WritePhotoCsv(log, out); }) && written;
  if (!options.json.empty())
    written = WriteRecords(options.json, "JSON records", err,
                           [&](std::ostream& out) { WritePhotoJson(log, out); }) && written;
  return written;
}

// Why a named photo cannot be read, or an empty text when it can. A photo that looks readable
// costs a look at it (the run's own open reports what only an open finds); the reason for one that
// does not is looked for afterwards.
std::string PhotoProblem(const fs::path& photo) {
  if (LooksReadable(photo)) return {};
  const PathKind kind = KindOf(photo);
  if (kind == PathKind::kMissing) return PathText(photo) + ": no such file";
  if (kind == PathKind::kFolder) return PathText(photo) + ": is a folder, not a photo";
  try {
    OpenForRead(photo);
  } catch (const std::exception& e) {
    return e.what();
  }
  return {};
}

// Why the records that `option` (--report, --csv, --json) asks for cannot go to `file`, or an
// empty text when they can. Told before anything is read: a run over many photos does not end in a
// file that cannot be written, and a shell that expands "--csv *.jpg" never has the first photo
// replaced by the records. A device or a named pipe takes the records as they are written.
std::string RecordFileProblem(const char* option, const fs::path& file, const CliOptions& options) {
  const std::string named = std::string(option) + " " + PathText(file);
  const fs::path folder = FolderOf(file);
  if (!IsFolder(folder)) return named + ": there is no folder " + PathText(folder);
  const PathKind kind = KindOf(file);
  if (kind == PathKind::kFolder) return named + ": is a folder";
  if (kind != PathKind::kFile) return {};
  std::vector<fs::path> tracks = {options.track};
  tracks.insert(tracks.end(), options.more_tracks.begin(), options.more_tracks.end());
  for (const fs::path& track : tracks) {
    if (CompareFileNames(track.filename().native(), file.filename().native()) == 0 &&
        SameFolder(FolderOf(track), folder)) {
      return named + ": is a track file of this command: the records would replace it";
    }
  }
  uint8_t head[3] = {};
  try {
    const std::unique_ptr<Stream> stream = OpenForRead(file);
    ReadZeroFilled(*stream, head, sizeof head);
  } catch (const std::exception&) {
    return {};  // not read: the records' own write tells what stands in the way
  }
  if (head[0] == 0xFF && head[1] == 0xD8 && head[2] == 0xFF) {
    return named + ": is a JPEG photo: the records would replace it";
  }
  return {};
}

// The folder that identifies a photo's folder however the command line spells it. Resolving a
// folder costs a look-up of each of its components, so each spelling is resolved once: the photos
// of a command line mostly share one folder.
class FolderIdentities {
 public:
  const fs::path& Of(const fs::path& photo) {
    const fs::path spelt = FolderOf(photo);
    const auto known = identities_.find(spelt);
    if (known != identities_.end()) return known->second;
    return identities_.emplace(spelt, FolderIdentity(spelt)).first->second;
  }

 private:
  std::map<fs::path, fs::path> identities_;  // folder as spelt -> its identity
};

// A photo given twice and the first photo of its name before it, by their places in the command.
struct GivenTwice {
  uint32_t photo = 0;
  uint32_t before = 0;
};

// The first photo, in the command's order, whose name was given before it: `order` holds every
// photo's place, sorted so that the photos that `same` puts together follow each other, in the
// command's order. Empty when no two are the same.
std::optional<GivenTwice> FirstGivenTwice(const std::vector<uint32_t>& order,
                                          const std::function<bool(uint32_t, uint32_t)>& same) {
  std::optional<GivenTwice> first;
  for (size_t begin = 0, end = 0; begin < order.size(); begin = end) {
    end = begin + 1;
    while (end < order.size() && same(order[begin], order[end])) ++end;
    // Within the group the second photo is the first one given again.
    if (end - begin > 1 && (!first || order[begin + 1] < first->photo)) {
      first = GivenTwice{order[begin + 1], order[begin]};
    }
  }
  return first;
}

}  // namespace

int RunCommandLine(CliOptions options, std::ostream& out, std::ostream& err) {
  try {
    // The zone: as given, or the entry that the window would preselect on this computer.
    std::string zone;
    if (options.zone) {
      zone = *options.zone;
    } else {
      const int bias = StandardTimeBiasMinutes();
      const std::optional<int> index = PreselectedZoneIndex(bias);
      if (!index) {
        err << kProgram << "this computer's standard time offset (a bias of " << bias
            << " minutes) has no time zone entry: give --zone\n";
        return kExitUsage;
      }
      zone = ZoneEntries().at(static_cast<size_t>(*index));
    }

    if (options.find_clock) {
      FindClockRequest request;
      request.track = options.track;
      request.more_tracks = options.more_tracks;
      request.layout = options.layout;
      request.zone = zone;
      request.photo_offset = options.photo_offset;
      request.date_fallback = options.date_fallback;
      request.max_gap_seconds = options.max_gap;
      // Folders name their JPEG files, as for a run.
      std::vector<std::string> folder_problems;
      request.photos = ExpandPhotoArguments(std::move(options.photos), options.recursive,
                                            std::nullopt, folder_problems);
      for (const std::string& problem : folder_problems) err << kProgram << problem << '\n';
      if (request.photos.empty()) {
        err << kProgram << "no JPEG file (*.jpg, *.jpeg) in the folders given\n";
        return kExitUsage;
      }
      return RunFindClock(request, out, err);
    }

    // The photos of the GPS's display, read as the run will read its photos.
    std::vector<ClockSyncPoint> sync;
    if (!options.sync.empty()) {
      const std::optional<ZoneRules> rules = ParseZone(zone);
      if (!rules) {
        err << kProgram << "\"" << zone << "\" is no time zone\n";
        return kExitUsage;
      }
      const CameraClock camera(*rules, 0, {});
      for (const SyncOption& option : options.sync) {
        std::string problem;
        try {
          const PhotoTime time =
              ReadPhotoTime(option.photo, options.photo_offset, options.date_fallback);
          if (time.shooting_time > 0) {
            const int64_t camera_local = UnixSecondsOfDateValue(time.shooting_time);
            sync.push_back({camera.ReadWithoutDeviation(camera_local, time.own_offset).utc,
                            GpsUtc(*rules, option.gps_local)});
          } else {
            problem = PathText(option.photo) + ": no shooting time";
          }
        } catch (const std::exception& e) {
          problem = e.what();
        }
        if (!problem.empty()) {
          err << kProgram << "--sync: " << problem << "; nothing was read or written\n";
          return kExitEndedEarly;
        }
      }
    }

    // Photos placed by hand: a line in error ends the command before any photo is read.
    std::vector<PositionLine> positions;
    if (!options.positions.empty()) {
      try {
        positions = ReadPositionsFile(options.positions);
      } catch (const std::exception& e) {
        err << kProgram << "--positions: " << e.what() << "; nothing was read or written\n";
        return kExitEndedEarly;
      }
      if (positions.empty()) {
        err << kProgram << "--positions " << PathText(options.positions) << " names no photo\n";
        return kExitUsage;
      }
    }

    // Files named on the command line, before anything is read for a run.
    bool files_usable = true;
    if (options.save) {
      if (!IsFolder(*options.save)) {
        err << kProgram << "save folder " << PathText(*options.save)
            << " is not an existing folder\n";
        files_usable = false;
      }
    }
    const std::pair<const char*, const fs::path*> records[] = {
        {"--report", &options.report}, {"--csv", &options.csv}, {"--json", &options.json}};
    for (const auto& [option, file] : records) {
      if (file->empty()) continue;
      const std::string problem = RecordFileProblem(option, *file, options);
      if (!problem.empty()) {
        err << kProgram << problem << '\n';
        files_usable = false;
      }
    }
    // A folder given as a track would be told "not found" by the track's chooser.
    std::vector<fs::path> tracks = {options.track};
    tracks.insert(tracks.end(), options.more_tracks.begin(), options.more_tracks.end());
    for (const fs::path& track : tracks) {
      if (!track.empty() && IsFolder(track)) {
        err << kProgram << "--track " << PathText(track) << ": is a folder, not a track file\n";
        files_usable = false;
      }
    }
    std::vector<std::string> folder_problems;
    // The command's one list of photos: the arguments' own list when they name no folder.
    PathList photos = ExpandPhotoArguments(std::move(options.photos), options.recursive,
                                           options.save, folder_problems);
    for (const std::string& problem : folder_problems) {
      err << kProgram << problem << '\n';
      files_usable = false;
    }
    // The photos of --positions join those named (a photo named in both is one photo); each is
    // found again by its folder's identity and its name, however either spells it.
    FolderIdentities position_folders;
    const auto position_key = [&position_folders](const fs::path& photo) {
      return position_folders.Of(photo) / photo.filename();
    };
    std::map<fs::path, size_t> position_of;  // photo's key -> positions index
    if (!positions.empty()) {
      std::set<fs::path> named;
      for (const fs::path& photo : photos) named.insert(position_key(photo));
      for (size_t i = 0; i < positions.size(); ++i) {
        const fs::path key = position_key(positions[i].photo);
        position_of.emplace(key, i);
        if (named.insert(key).second) photos.push_back(positions[i].photo);
      }
      if (options.track.empty()) {
        for (const fs::path& photo : photos) {
          if (position_of.count(position_key(photo))) continue;
          err << kProgram << PathText(photo) << ": no position in --positions "
              << PathText(options.positions) << ", and no --track to place it\n";
          return kExitUsage;
        }
      }
    }
    if (photos.empty() && files_usable) {
      err << kProgram << "no JPEG file (*.jpg, *.jpeg) in the folders given\n";
      return kExitUsage;
    }
    for (const fs::path& photo : photos) {
      const std::string problem = PhotoProblem(photo);
      if (!problem.empty()) {
        err << kProgram << problem << '\n';
        files_usable = false;
      }
    }
    if (!files_usable) {
      err << kProgram << "nothing was read or written\n";
      return kExitEndedEarly;
    }

    // One run per folder, in the order the folders first appear. Photos named one after another
    // with the same folder part are in one folder; only where the spelling changes is the
    // folder's identity looked up.
    std::vector<PhotoFolderRun> runs;
    std::vector<uint32_t> run_of(photos.size());  // each photo's run
    {
      std::map<fs::path, uint32_t> run_of_folder;
      FolderIdentities identities;
      PathList::Text spelt_before;
      for (size_t i = 0; i < photos.size(); ++i) {
        const PathList::Text native = photos.Native(i);
        const PathList::Text spelt = native.substr(0, native.size() - photos.FileName(i).size());
        if (i > 0 && spelt == spelt_before) {
          run_of[i] = run_of[i - 1];
          continue;
        }
        spelt_before = spelt;
        const fs::path photo = photos[i];
        const auto [where, added] =
            run_of_folder.emplace(identities.Of(photo), static_cast<uint32_t>(runs.size()));
        if (added) runs.push_back(PhotoFolderRun{FolderOf(photo), {}});
        run_of[i] = where->second;
      }
    }
    // Names given twice, found by sorting the photos' places by name instead of by a map of every
    // name. What is told is the first photo, in the command line's order, whose name came before:
    // in its own folder it is the same photo; elsewhere, with --save, both would be saved under
    // one name.
    // Names compare as the file system compares them: on Windows "IMG_1.JPG" and "img_1.jpg" are
    // one name, and would be one file in a save folder.
    const auto name_less = [&photos](uint32_t a, uint32_t b) {
      const int order = CompareFileNames(photos.FileName(a), photos.FileName(b));
      return order != 0 ? order < 0 : a < b;
    };
    const auto same_name = [&photos](uint32_t a, uint32_t b) {
      return CompareFileNames(photos.FileName(a), photos.FileName(b)) == 0;
    };
    std::vector<uint32_t> order(photos.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = static_cast<uint32_t>(i);
    std::sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
      return run_of[a] != run_of[b] ? run_of[a] < run_of[b] : name_less(a, b);
    });
    const std::optional<GivenTwice> twice = FirstGivenTwice(
        order, [&](uint32_t a, uint32_t b) { return run_of[a] == run_of[b] && same_name(a, b); });
    std::optional<GivenTwice> saved_twice;
    if (options.save) {
      std::sort(order.begin(), order.end(), name_less);
      saved_twice = FirstGivenTwice(order, same_name);
    }
    order = std::vector<uint32_t>();
    if (twice && (!saved_twice || twice->photo <= saved_twice->photo)) {
      err << kProgram << PathText(photos[twice->photo]) << " and "
          << PathText(photos[twice->before]) << " are one photo: give each photo once\n";
      return kExitUsage;
    }
    if (saved_twice) {
      err << kProgram << PathText(photos[saved_twice->photo]) << " and "
          << PathText(photos[saved_twice->before]) << " would both be saved as "
          << PathText(*options.save / photos[saved_twice->photo].filename())
          << ": tag them with separate commands\n";
      return kExitUsage;
    }

    // Each run takes its photos into a list of its own, which becomes its selection; the
    // command's list is then given up. The photos of one folder keep the command's list itself.
    const size_t photo_count = photos.size();
    if (runs.size() == 1) {
      runs.front().photos = std::move(photos);
    } else {
      std::vector<size_t> counts(runs.size()), characters(runs.size());
      for (size_t i = 0; i < photo_count; ++i) {
        ++counts[run_of[i]];
        characters[run_of[i]] += photos.Native(i).size();
      }
      for (size_t r = 0; r < runs.size(); ++r) runs[r].photos.reserve(counts[r], characters[r]);
      for (size_t i = 0; i < photo_count; ++i) runs[run_of[i]].photos.push_back(photos.Native(i));
    }
    photos = PathList();
    run_of = std::vector<uint32_t>();

    ProgressLine progress(err, StandardErrorIsTerminal(), static_cast<int>(photo_count));
    CliUi ui(options, out, err, progress);

    // The track log, chosen as the window chooses it; --layout answers the layout question and
    // stands for the layout whatever the detection finds.
    Session chosen;
    if (!options.track.empty()) ChooseTrackLog(chosen, options.track, ui);
    if (chosen.TrackPath.empty() && !options.track.empty()) {
      if (ui.layout_asked()) {
        err << kProgram << "the record layout of " << PathText(options.track)
            << " cannot be told from its first records: give --layout 16 (TRL16, 16-byte records) "
               "or --layout 20 (TRL20, 20-byte records with speed)\n";
        return kExitUsage;
      }
      return kExitEndedEarly;  // its message has been shown
    }
    if (options.layout != 0) chosen.TrackRecordSize = options.layout;
    chosen.MoreTrackPaths = options.more_tracks;
    chosen.MaxGapSeconds = options.max_gap;
    for (const fs::path& more : options.more_tracks) {
      if (!IsRegularFile(more)) {
        err << kProgram << PathText(more) << ": no such track file\n";
        return kExitEndedEarly;
      }
    }

    RunSettings settings;
    settings.zone = zone;
    settings.deviation_sign = options.deviation_sign;
    settings.deviation_hours = options.deviation_hours;
    settings.deviation_minutes = options.deviation_minutes;
    settings.deviation_seconds = options.deviation_seconds;
    settings.use_photo_offset = options.photo_offset;
    settings.date_fallback = options.date_fallback;
    settings.sync = sync;

    const PhotoWriter writer =
        options.dry_run ? PhotoWriter(PreviewGpsWrite) : PhotoWriter(WriteGpsToPhoto);

    int status = kExitFinished;
    for (PhotoFolderRun& run : runs) {
      // Each folder's photos go to --save, or to a VAZIder folder of their own.
      Session session = chosen;
      session.SaveFolder = options.save ? *options.save : fs::path();
      // A dry run must not create the default save folder: naming it keeps the run from doing so.
      if (options.dry_run && session.SaveFolder.empty())
        session.SaveFolder = run.folder / "VAZIder";
      settings.selected_names = std::move(run.photos);
      settings.given_positions.clear();
      for (size_t place = 0; !position_of.empty() && place < settings.selected_names.size(); ++place) {
        const auto found = position_of.find(position_key(settings.selected_names[place]));
        if (found == position_of.end()) continue;
        const PositionLine& given = positions[found->second];
        settings.given_positions.push_back(
            GivenPosition{place, given.latitude, given.longitude, given.altitude});
      }
      // A dry run reads and checks each rewrite in memory, and writes nothing: several at once
      // only add the threads' cost (200 real photos: 39 ms one at a time, 43 ms four at once).
      settings.concurrent_writes =
          options.dry_run  ? 1
          : options.jobs   ? options.jobs
                           : DefaultJobs(options.save && SameFolder(run.folder, *options.save));

      if (runs.size() > 1) {
        progress.Clear();
        err << kProgram << PathText(run.folder) << ":\n";
      }
      ReportRunSettings shown;
      shown.photo_folder = run.folder;
      shown.zone = zone;
      shown.deviation = SyncedDeviationText(sync);
      if (shown.deviation.empty()) {
        shown.deviation =
            SignedClock((options.deviation_sign == 0 ? 1 : -1) *
                        (options.deviation_hours * 3600 + options.deviation_minutes * 60 +
                         options.deviation_seconds));
      }
      if (!session.TrackPath.empty()) shown.track_files.push_back(session.TrackPath);
      shown.track_files.insert(shown.track_files.end(), session.MoreTrackPaths.begin(),
                               session.MoreTrackPaths.end());
      shown.save_folder = options.dry_run ? fs::path() : session.SaveFolder;
      shown.dry_run = options.dry_run;
      shown.photo_offset = options.photo_offset;
      ui.BeginFolder(run.folder, settings.selected_names, shown);
      RunReport report;
      std::string error;
      try {
        report = RunBatch(session, settings, ui, writer);
      } catch (const std::exception& e) {
        error = *e.what() ? e.what() : "unknown error";
        err << kProgram << error << '\n';
      }
      if (!error.empty()) {
        ui.FinishFolder("error: " + error);
        status = kExitEndedEarly;
      } else if (report.end != RunEnd::kFinished) {
        ui.FinishFolder("error: " + (ui.last_message().empty()
                                         ? std::string("the run did not start")
                                         : ui.last_message()));
        status = kExitEndedEarly;
      } else {
        ui.FinishFolder("error: the run did not reach this photo");
      }
      settings.selected_names = PathList();  // this folder's photos are done with
    }
    if (ui.photo_errors()) status = kExitEndedEarly;
    progress.Clear();
    if (!WriteRecordFiles(options, ui.log(), err)) status = kExitEndedEarly;
    if (options.dry_run) {
      const bool records = !options.report.empty() || !options.csv.empty() || !options.json.empty();
      err << kProgram << (records ? "dry run: no photo was written\n" : "dry run: nothing was written\n");
    }
    return status;
  } catch (const std::exception& e) {
    err << kProgram << e.what() << '\n';
    return kExitEndedEarly;
  }
}

}  // namespace viva
