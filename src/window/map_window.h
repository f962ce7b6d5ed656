// The map window (地図で確認): the selected photos where the run would place them, over every
// segment of the track, before anything is written. It opens with a dry run through the run itself
// (DryRunForMap); the camera clock's deviation (a slider and fields, signed as the main window's:
// ＋ the camera ran ahead) moves the photos along the track as it changes; a photo dragged onto the
// map is placed there by hand; a photo's location can be copied and pasted to the selected photos; the
// list beside the map shares its selection. 適用 sets the main window's deviation controls;
// 書き込み sets them too and writes through the main window's own run, with the positions given by
// hand. Tiles come from the tile source shown (OpenStreetMap unless the user sets another
// template), fetched by the program itself (tile_fetcher.h); where none answers, the offline base
// map shows.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include <QWidget>

#include "map/map_dry_run.h"
#include "map/map_photos.h"
#include "map/tile_source.h"
#include "run/batch_run.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QSlider;
class QSpinBox;

namespace viva {

class MapWidget;
class TileFetcher;

struct MapWindowRequest {
  Session session;          // the main window's (a copy: the dry run names its save folder)
  RunSettings settings;     // the main window's, its selection and deviation included
  std::filesystem::path folder;  // the photos' folder
  bool overwrite_gps = false;
  std::optional<TileSource> tiles = OpenStreetMapTiles();  // empty: the offline map alone
  QString tile_cache_folder;  // where fetched tiles are kept
  // 適用: the deviation (signed seconds) for the main window's controls.
  std::function<void(int64_t)> accept_deviation;
  // 書き込み: the run with these settings (the deviation and the positions given by hand set).
  std::function<void(const RunSettings&)> write;
};

// The deviation fields of a run's settings as signed seconds (+ the camera clock ran ahead), and
// back (hours at most 24).
int64_t DeviationOf(const RunSettings& settings);
void SetDeviation(RunSettings& settings, int64_t seconds);

class MapWindow : public QWidget {
  Q_OBJECT

 public:
  // Runs the dry run at once; a run that cannot start says why in the status line.
  explicit MapWindow(MapWindowRequest request, QWidget* parent = nullptr);
  ~MapWindow() override;

  MapWidget* map;
  QListWidget* list;        // one row per photo, in the selection's order
  QSlider* slider;          // the deviation in seconds, ±2 hours
  QComboBox* sign;          // ＋ / －
  QSpinBox* hours;
  QSpinBox* minutes;
  QSpinBox* seconds;
  QPushButton* accept;      // 適用
  QPushButton* copy;        // 位置をコピー: remembers the current photo's location
  QPushButton* paste;       // 位置を貼り付け: gives it to the selected photos
  QPushButton* unplace;     // 手動位置を解除
  QPushButton* write;       // 書き込み
  QPushButton* close_button;
  QLineEdit* tile_url;
  QLineEdit* tile_attribution;
  QCheckBox* online;        // tiles from the server, else the offline map alone
  QLabel* status;

  MapPhotos& photos() { return *photos_; }
  const MapDryRun& dry_run() const { return dry_run_; }
  TileFetcher& fetcher() { return *fetcher_; }

  // The deviation, as the slider and fields set it.
  void SetDeviationSeconds(int64_t seconds);
  int64_t DeviationSeconds() const { return photos_->deviation(); }
  // Places photo `index` by hand (as a drop on the map does).
  void PlaceByHand(int index, double latitude, double longitude);
  // Remembers the current photo (the list's current row) as the one whose location PasteLocation
  // gives to the selected photos.
  void CopyLocation();
  void PasteLocation();
  // The settings that 書き込み hands over.
  RunSettings SettingsToWrite() const;

 private:
  void showEvent(QShowEvent* event) override;
  void BuildControls();
  void ShowDeviation();
  void FillList();
  void UpdateRows();
  void ListSelectionChanged();
  void MapSelectionChanged();
  void ApplyTileSource();

  MapWindowRequest request_;
  MapDryRun dry_run_;
  std::unique_ptr<MapPhotos> photos_;
  TileFetcher* fetcher_;
  std::optional<size_t> copied_from_;
  bool updating_ = false;
  bool shown_before_ = false;  // the window itself sets the controls: their signals do nothing
};

}  // namespace viva
