#include "cli/cli_run.h"

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/cli_messages.h"
#include "cli/command_positions.h"
#include "cli/command_steps.h"
#include "cli/find_clock.h"
#include "cli/photo_folders.h"
#include "cli/progress.h"
#include "exif_read/date_value.h"
#include "exif_write/gps_writer.h"
#include "platform/file_services.h"
#include "platform/file_system.h"
#include "platform/path_text.h"
#include "platform/process.h"
#include "report/map_report.h"
#include "report/photo_records.h"
#include "report/run_log.h"
#include "report/text_forms.h"
#include "run/batch_run.h"
#include "run/place_names_run.h"
#include "run/track_choice.h"
#include "run/zone_auto.h"

namespace viva {

namespace fs = std::filesystem;

namespace {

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
    case PhotoResult::kNoGpsPosition: return "no GPS position";
    case PhotoResult::kNoPlaceName: return "no place name";
    case PhotoResult::kClockNotFound:
      return record.reason.empty() ? "clock not found" : "clock not found: " + record.reason;
  }
  return "error: unknown outcome";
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
  SidecarNaming NewSidecarNaming() override { return options_.sidecar_naming; }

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
    const std::string place = record.place_names ? ", place " + PlaceText(*record.place_names) : "";
    if (options_.dry_run && options_.verbose && record.utc) {
      // The lines on standard output keep their three columns for scripts; what the time was
      // read as goes beside them.
      err_ << kProgram << PathText(given) << ": UTC " << FormatExifDateTime(*record.utc)
           << ", offset " << record.offset_source << place << '\n'
           << std::flush;
    } else if (options_.verbose && (options_.zone == kZoneAuto || options_.places) &&
               (record.utc || !place.empty())) {
      // The zone found at the photo's place, and the names it received.
      err_ << kProgram << PathText(given) << ": "
           << (record.utc ? "offset " + record.offset_source : std::string())
           << (record.utc && !place.empty() ? place : place.empty() ? "" : place.substr(2)) << '\n'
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
  const bool places = options.places || options.zone == kZoneAuto;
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
                           [&](std::ostream& out) { WritePhotoCsv(log, out, places); }) && written;
  if (!options.json.empty())
    written = WriteRecords(options.json, "JSON records", err,
                           [&](std::ostream& out) { WritePhotoJson(log, out, places); }) && written;
  return written;
}

// --find-clock: the photos (folders naming their JPEG files, as for a run) judged against the
// track; tags nothing.
int FindClockCommand(CliOptions& options, const std::string& zone, std::ostream& out,
                     std::ostream& err) {
  FindClockRequest request;
  request.track = options.track;
  request.more_tracks = options.more_tracks;
  request.layout = options.layout;
  request.zone = zone;
  request.photo_offset = options.photo_offset;
  request.date_fallback = options.date_fallback;
  request.max_gap_seconds = options.max_gap;
  request.use.max_hdop = options.max_hdop;
  request.use.min_satellites = options.min_satellites;
  std::vector<std::string> folder_problems;
  request.photos = ExpandPhotoArguments(std::move(options.photos), options.recursive,
                                        std::nullopt, folder_problems);
  for (const std::string& problem : folder_problems) err << kProgram << problem << '\n';
  if (request.photos.empty()) {
    err << kProgram << "no photo (JPEG, HEIC, TIFF, DNG, RAW) in the folders given\n";
    return kExitUsage;
  }
  return RunFindClock(request, out, err);
}

// The track log, chosen as the window chooses it. A terminal cannot be asked the layout question:
// a TRL log's layout is the one in which its first records make a track, and --layout, which
// stands for the layout whatever the detection finds, must be one in which they do. Ends with
// kExitUsage when the layout cannot be told or --layout does not fit, kExitEndedEarly when the
// track (or a further one) cannot be used.
StepEnd ChooseCommandTrack(const CliOptions& options, CliUi& ui, std::ostream& err,
                           Session& chosen) {
  if (options.track.empty()) return std::nullopt;  // positions given by hand alone
  if (IsFolder(options.track)) {
    // A folder of photos (a phone's): their positions are the track, as the run loads it.
    chosen.TrackPath = options.track;
    chosen.TrackFormat = TrackFileFormat::kPhotos;
  } else {
    ChooseTrackLog(chosen, options.track, ui);
  }
  if (chosen.TrackFormat == TrackFileFormat::kTrl &&
      (!chosen.TrackPath.empty() || ui.layout_asked())) {
    try {
      const int layout = PlausibleTrlLayout(options.track, options.layout);
      if (layout == 0) {
        err << kProgram << "the record layout of " << PathText(options.track)
            << " cannot be told from its first records: give --layout 16 (TRL16, 16-byte records) "
               "or --layout 20 (TRL20, 20-byte records with speed)\n";
        return kExitUsage;
      }
      chosen.TrackPath = options.track;
      chosen.TrackRecordSize = layout;
    } catch (const TrackFileError& error) {
      err << kProgram << error.what() << '\n';
      return kExitUsage;
    }
  }
  if (chosen.TrackPath.empty()) return kExitEndedEarly;  // its message has been shown
  chosen.MoreTrackPaths = options.more_tracks;
  chosen.MaxGapSeconds = options.max_gap;
  chosen.track_use.extrapolate_seconds = options.extrapolate;
  chosen.track_use.heading = options.heading;
  chosen.track_use.heading_offset = options.heading_offset;
  chosen.track_use.max_hdop = options.max_hdop;
  chosen.track_use.min_satellites = options.min_satellites;
  for (const fs::path& more : options.more_tracks) {
    if (!IsRegularFile(more) && !IsFolder(more)) {
      err << kProgram << PathText(more) << ": no such track file\n";
      return kExitEndedEarly;
    }
  }
  return std::nullopt;
}

// The run over one folder's photos, which become its selection; false when it did not reach its
// final message. Each folder's photos go to --save, or to a save folder of their own.
bool RunFolder(PhotoFolderRun& run, const CliOptions& options, const Session& chosen,
               RunSettings& settings, CommandPositions& positions, bool several_folders, CliUi& ui,
               ProgressLine& progress, std::ostream& err) {
  Session session = chosen;
  session.SaveFolder = options.save ? *options.save : fs::path();
  // A dry run must not create the default save folder: naming it keeps the run from doing so.
  if (options.dry_run && session.SaveFolder.empty()) {
    session.SaveFolder = run.folder / kDefaultSaveFolderName;
  }
  settings.selected_names = std::move(run.photos);
  settings.given_positions = positions.Of(settings.selected_names);
  // A dry run reads and checks each rewrite in memory, and writes nothing: several at once
  // only add the threads' cost (200 real photos: 39 ms one at a time, 43 ms four at once).
  settings.concurrent_writes =
      options.dry_run  ? 1
      : options.jobs   ? options.jobs
                       : DefaultJobs(options.save && SameFolder(run.folder, *options.save));

  if (several_folders) {
    progress.Clear();
    err << kProgram << PathText(run.folder) << ":\n";
  }
  ReportRunSettings shown = ReportSettingsOf(session, settings, run.folder);
  shown.save_folder = options.dry_run ? fs::path() : session.SaveFolder;
  shown.dry_run = options.dry_run;
  ui.BeginFolder(run.folder, settings.selected_names, shown);
  const PhotoWriter writer =
      options.dry_run ? PhotoWriter(PreviewGpsWrite) : PhotoWriter(WriteGpsToPhoto);
  RunReport report;
  std::string error;
  try {
    // Without a track and without positions given by hand, photos are named from their own.
    report = options.track.empty() && options.positions.empty()
                 ? RunPlaceNames(session, settings, ui, writer)
                 : RunBatch(session, settings, ui, writer);
  } catch (const std::exception& e) {
    error = *e.what() ? e.what() : "unknown error";
    err << kProgram << error << '\n';
  }
  bool finished = false;
  if (!error.empty()) {
    ui.FinishFolder("error: " + error);
  } else if (report.end != RunEnd::kFinished) {
    ui.FinishFolder("error: " + (ui.last_message().empty() ? std::string("the run did not start")
                                                           : ui.last_message()));
  } else {
    ui.FinishFolder("error: the run did not reach this photo");
    finished = true;
  }
  settings.selected_names = PathList();  // this folder's photos are done with
  return finished;
}

}  // namespace

int RunCommandLine(CliOptions options, std::ostream& out, std::ostream& err) {
  try {
    // Without a track (and positions given by hand) the photos are named from their own
    // positions (RunPlaceNames).
    const bool names_only = options.track.empty() && options.positions.empty();
    std::string zone;
    if (const StepEnd end = CommandZone(options, err, zone)) return *end;
    if (options.find_clock) return FindClockCommand(options, zone, out, err);
    std::vector<ClockSyncPoint> sync;
    if (const StepEnd end = ReadSyncPhotos(options, zone, err, sync)) return *end;
    CommandPositions positions;
    if (const StepEnd end = positions.Read(options, err)) return *end;
    PathList photos;
    if (const StepEnd end = CheckNamedFiles(options, err, photos)) return *end;
    if (const StepEnd end = positions.JoinPhotos(options, photos, err)) return *end;
    const size_t photo_count = photos.size();
    std::vector<PhotoFolderRun> runs;
    if (const StepEnd end = GroupByFolder(std::move(photos), options.save, err, runs)) return *end;

    // The place data, for place names and the zone from the place.
    std::shared_ptr<const PlaceIndex> places;
    if (options.places || zone == kZoneAuto) {
      const fs::path data = PlaceDataFile();
      if (data.empty()) {
        err << kProgram << "the place data (places.dat) is neither beside viva-cli nor in "
            << "../share/viva: " << (options.places ? "--places" : "--zone auto") << " needs it\n";
        return kExitEndedEarly;
      }
      places = std::make_shared<const PlaceIndex>(PlaceIndex::Load(data));
    }

    ProgressLine progress(err, StandardErrorIsTerminal(), static_cast<int>(photo_count));
    CliUi ui(options, out, err, progress);
    Session chosen;
    if (!names_only) {
      if (const StepEnd end = ChooseCommandTrack(options, ui, err, chosen)) return *end;
    }

    RunSettings settings = CommandRunSettings(options, zone, std::move(sync));
    settings.places = places;
    if (options.places) {
      settings.place_language = options.places_language.value_or(
          JapaneseLocale() ? PlaceLanguage::kJapanese : PlaceLanguage::kEnglish);
    }
    int status = kExitFinished;
    for (PhotoFolderRun& run : runs) {
      if (!RunFolder(run, options, chosen, settings, positions, runs.size() > 1, ui, progress, err)) {
        status = kExitEndedEarly;
      }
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
