/*
 * Goes through the selected photos one at a time: reads the position each holds, looks up its
 * place names and hands photo and names to the writer as a PhotoWrite. OwnPosition supplies both
 * the position and the Exif base that the write needs. A RunScope holds the session and the user's
 * side for the whole run, while the undo journals and the count of named photos build up across
 * the photos. An error in reading or writing a photo is recorded with that photo; a save folder
 * still missing after its creation ends the run early.
 */
#include "run/place_names_run.h"

#include <memory>

#include "exif_read/date_value.h"
#include "exif_read/shooting_time.h"
#include "exif_write/exif_check.h"
#include "platform/errors.h"
#include "platform/file_system.h"
#include "platform/stream.h"
#include "run/run_scope.h"
#include "undo/undo_journal.h"

namespace viva {

namespace {

constexpr char kNoPlaceDataMessage[] = "地名のデータがありません。";

// The photo's Exif segment and the position it holds; empty when it holds none.
std::optional<std::pair<int32_t, PhotoPosition>> OwnPosition(const std::filesystem::path& photo) {
  const std::unique_ptr<Stream> stream = OpenForRead(photo);
  ExifHeader header;
  try {
    ReadShootingTime(*stream, header);
  } catch (const UnreadableDateError&) {
    // The date is not needed here; the header was found on the way to it.
  }
  // Without an Exif base there is nowhere to read GPS tags from, and the photo counts as having no
  // position.
  if (header.ExifBase <= 0) return std::nullopt;
  const ReceivedGps gps = ReadReceivedGps(*stream, static_cast<uint64_t>(header.ExifBase));
  // Half a position is none; altitude and speed may be absent and are passed on as they are.
  if (!gps.latitude || !gps.longitude) return std::nullopt;
  PhotoPosition position;
  position.latitude = *gps.latitude;
  position.longitude = *gps.longitude;
  position.altitude = gps.altitude;
  position.speed = gps.speed;
  return std::make_pair(header.ExifBase, position);
}

}  // namespace

std::string PlaceNamesTally(int selected, int named) {
  return std::to_string(selected) + "個の選択ファイルのうち\r\n" + std::to_string(named) +
         "件に地名を付加しました";
}

RunReport RunPlaceNames(Session& session, const RunSettings& settings, RunUi& ui,
                        const PhotoWriter& writer) {
  RunReport report;
  // This must come before the RunScope: its destructor clears run_active, which here may belong to
  // a run still in progress.
  if (session.run_active || settings.selected_names.empty()) return report;
  if (!settings.places || !settings.place_language) {
    ui.ShowMessage(kNoPlaceDataMessage);
    report.end = RunEnd::kBadSettings;
    return report;
  }
  const PathList& names = settings.selected_names;
  const size_t c = names.size();
  RunScope scope(session, ui);
  ui.SetBusyCursor(true);
  const bool bar_shown = c >= kProgressBarFiles;
  if (bar_shown) {
    ui.SetProgress(0);
    ui.ShowProgress(true);
  }
  int named = 0;
  RunJournals journals;
  for (size_t i = 0; i < c; ++i) {
    const std::filesystem::path folder = ui.PhotoFolder();
    const std::filesystem::path photo = folder / std::filesystem::path(names.FileName(i));
    PhotoRecord record;
    record.photo = photo;
    record.place = i;
    try {
      const auto own = OwnPosition(photo);
      if (!own) {
        record.result = PhotoResult::kNoGpsPosition;
      } else {
        record.position = own->second;
        PlaceNames place = settings.places->Lookup(own->second.latitude, own->second.longitude,
                                                   *settings.place_language);
        if (place.city.empty() && place.state.empty() && place.country.empty()) {
          record.result = PhotoResult::kNoPlaceName;
        } else {
          // Reached only once a photo has names to write, so a run that finds none creates no
          // folder. The session keeps the path, and later photos skip this step.
          if (session.SaveFolder.empty()) {
            const std::filesystem::path save = photo.parent_path() / kDefaultSaveFolderName;
            if (!IsFolder(save)) CreateFolder(save);
            if (!IsFolder(save)) return scope.End(RunEnd::kNoSaveFolder, kNoSaveFolderMessage);
            session.SaveFolder = save;
            ui.ShowSaveFolder(save);
          }
          PhotoWrite request;
          request.photo = photo;
          request.ExifBase = own->first;
          request.SaveFolder = session.SaveFolder;
          request.OverwriteGps = ui.OverwriteGps();
          request.KeepFileTime = ui.KeepFileTime();
          // The writer's messages collect here, and SetWriteResult shows them after the call, from
          // the run's thread.
          request.messages = std::make_shared<std::vector<std::string>>();
          // Copied, because the names are moved into the record after a successful write.
          request.place = place;
          request.write_gps = false;
          request.undo = journals.For(folder);
          SetWriteResult(record, ui, [&writer, &request]() { return writer(request); }, request.messages.get());
          if (record.result == PhotoResult::kTagged) {
            record.place_names = std::move(place);
            ++named;
          }
        }
      }
    } catch (const std::exception& e) {  // reading the photo
      record.result = PhotoResult::kError;
      record.reason = e.what();
    }
    ui.PhotoDone(record);
    // The bar shows only from kProgressBarFiles photos on, so c - 1 is not zero here; with 52
    // photos, i = 25 gives 49 and the last one 100.
    if (bar_shown) ui.SetProgress(static_cast<int>(i * 100 / (c - 1)));
    ui.ProcessPendingEvents();
  }
  scope.NormalCursor();
  // Read before ClearSelection, which would leave nothing to count.
  const int selected_now = ui.SelectedCount();
  ui.ClearSelection();
  report = scope.End(RunEnd::kFinished, PlaceNamesTally(selected_now, named));
  // End returns a fresh report with only its end set, so the counts are filled in afterwards.
  report.selected = selected_now;
  report.tagged = named;
  return report;
}

}  // namespace viva
