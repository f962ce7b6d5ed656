#include "map/map_dry_run.h"

#include "exif_write/gps_writer.h"

namespace viva {

namespace {

// The run's user for a dry run: it asks nothing and shows nothing, and keeps what it is told.
class DryRunUi : public RunUi {
 public:
  DryRunUi(const std::filesystem::path& folder, bool overwrite_gps, size_t selected, MapDryRun& out)
      : folder_(folder), overwrite_gps_(overwrite_gps), selected_(selected), out_(out) {}

  void ShowMessage(const std::string& text) override { out_.messages.push_back(text); }
  void SetBusyCursor(bool) override {}
  void ShowProgress(bool) override {}
  void SetProgress(int) override {}
  void ProcessPendingEvents() override {}
  std::filesystem::path PhotoFolder() override { return folder_; }
  bool OverwriteGps() override { return overwrite_gps_; }
  bool KeepFileTime() override { return false; }
  void ShowSaveFolder(const std::filesystem::path&) override {}
  int SelectedCount() override { return static_cast<int>(selected_); }
  void ClearSelection() override {}
  // The layout was settled when the track was chosen; a question now keeps the default.
  QuestionButton AskTrackLayout(QuestionButton default_button) override { return default_button; }
  void PhotoDone(const PhotoRecord& record) override { out_.records.push_back(record); }
  void TrackLoaded(const std::filesystem::path&, size_t, const std::vector<TrackPoint>& points) override {
    out_.track.AddSegment(points);
  }

 private:
  std::filesystem::path folder_;
  bool overwrite_gps_;
  size_t selected_;
  MapDryRun& out_;
};

}  // namespace

MapDryRun DryRunForMap(Session session, const RunSettings& settings,
                       const std::filesystem::path& folder, bool overwrite_gps) {
  MapDryRun out;
  session.run_active = false;
  // Named, so that the run does not create the default save folder; the preview writes nothing.
  if (session.SaveFolder.empty()) session.SaveFolder = folder / "VAZIder";
  DryRunUi ui(folder, overwrite_gps, settings.selected_names.size(), out);
  RunSettings dry = settings;
  dry.concurrent_writes = 1;
  out.end = RunBatch(session, dry, ui, PhotoWriter(PreviewGpsWrite)).end;
  out.track.Finish();
  return out;
}

}  // namespace viva
