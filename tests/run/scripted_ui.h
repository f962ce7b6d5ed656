// A scripted user for the run: it answers from fields that a test sets and records, in order,
// everything the run asked it to show.
#pragma once

#include <bit>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "platform/path_text.h"
#include "run/batch_run.h"
#include "support/builders.h"

namespace viva::testing {

class ScriptedUi : public RunUi {
 public:
  // Answers.
  std::filesystem::path folder;
  bool overwrite_gps = false;
  bool keep_file_time = false;
  SidecarNaming sidecar_naming = SidecarNaming::kBaseName;
  int selected_count = 0;
  QuestionButton answer = QuestionButton::kAbort;
  // Runs inside ProcessPendingEvents: what a user might do while the run waits.
  std::function<void()> on_pending_events;

  // Records.
  std::vector<std::string> log;  // cursor, bar, positions, messages, selection, save folder
  std::vector<std::string> messages;
  std::vector<int> positions;
  std::vector<QuestionButton> asked_defaults;
  std::vector<std::pair<std::filesystem::path, PhotoResult>> fates;
  std::vector<PhotoRecord> records;  // every PhotoDone, in order
  int pending_event_calls = 0;
  bool busy = false;
  bool bar_shown = false;
  bool selection_cleared = false;

  void ShowMessage(const std::string& text) override {
    messages.push_back(text);
    log.push_back("message " + text);
  }
  void SetBusyCursor(bool on) override {
    busy = on;
    log.push_back(on ? "busy cursor" : "normal cursor");
  }
  void ShowProgress(bool shown) override {
    bar_shown = shown;
    log.push_back(shown ? "bar shown" : "bar hidden");
  }
  void SetProgress(int position) override {
    positions.push_back(position);
    log.push_back("position " + std::to_string(position));
  }
  void ProcessPendingEvents() override {
    ++pending_event_calls;
    if (on_pending_events) on_pending_events();
  }
  std::filesystem::path PhotoFolder() override { return folder; }
  bool OverwriteGps() override { return overwrite_gps; }
  bool KeepFileTime() override { return keep_file_time; }
  SidecarNaming NewSidecarNaming() override { return sidecar_naming; }
  void ShowSaveFolder(const std::filesystem::path& shown) override {
    log.push_back("save folder " + PathText(shown));
  }
  int SelectedCount() override {
    log.push_back("selected count");
    return selected_count;
  }
  void ClearSelection() override {
    selection_cleared = true;
    log.push_back("clear selection");
  }
  QuestionButton AskTrackLayout(QuestionButton default_button) override {
    asked_defaults.push_back(default_button);
    return answer;
  }
  void PhotoDone(const PhotoRecord& record) override {
    fates.emplace_back(record.photo, record.result);
    records.push_back(record);
  }
  void TrackLoaded(const std::filesystem::path& file, size_t /*segment*/,
                   const std::vector<TrackPoint>& points) override {
    loaded_tracks.emplace_back(file, points);
  }
  std::vector<std::pair<std::filesystem::path, std::vector<TrackPoint>>> loaded_tracks;
};

// Records every request; answers with `outcome` (kTagged unless a test says otherwise).
struct RecordingWriter {
  std::vector<PhotoWrite> requests;
  std::function<WriteOutcome(const PhotoWrite&)> outcome;

  PhotoWriter AsWriter() {
    return [this](const PhotoWrite& request) {
      requests.push_back(request);
      return outcome ? outcome(request) : WriteOutcome::kTagged;
    };
  }
};

// A track point as the test writes it into a record. The record keeps only the altitude's three
// high-order bytes; the loaded altitude takes its lowest byte from the longitude's highest, so
// tests that check altitudes use longitude 0 and altitudes whose lowest byte is 0.
struct RecordPoint {
  uint32_t time;
  float latitude = 0;
  float longitude = 0;
  float altitude = 0;
  float speed = 0;
};

inline Bytes TrackFile(const std::vector<RecordPoint>& points, int record_size) {
  Bytes file;
  const auto put = [&file](uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) file.push_back(static_cast<uint8_t>(value >> (8 * i)));
  };
  for (const RecordPoint& p : points) {
    put(p.time, 4);
    put(std::bit_cast<uint32_t>(p.latitude), 4);
    put(std::bit_cast<uint32_t>(p.longitude), 4);
    put(std::bit_cast<uint32_t>(p.altitude) >> 8, 3);
    if (record_size == 20) {
      put(std::bit_cast<uint32_t>(p.speed), 4);
      put(0, 1);
    } else {
      put(0, 1);
    }
  }
  return file;
}

}  // namespace viva::testing
