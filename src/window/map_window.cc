/*
 * Runs a dry run when the window is built, shows its outcome on the map and in a list, and lets
 * the user shift the camera clock, place photos by hand and start the writing. photos_ holds the
 * deviation, the selection and the positions; handlers change it first and then refresh the
 * controls, rows and map from it. While code sets the controls itself, updating_ is true, so that
 * their signals are not taken for user input. Results leave through the callbacks in request_,
 * each tested before its call because it may be unset.
 */
#include "window/map_window.h"

#include <cmath>
#include <cstdlib>
#include <utility>

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSlider>
#include <QSpinBox>
#include <QStandardPaths>
#include <QVBoxLayout>

#include "platform/path_text.h"
#include "platform/stream.h"
#include "window/add_proc.h"
#include "window/map_widget.h"
#include "window/tile_fetcher.h"

namespace viva {

namespace {

// The slider covers two hours either way, in seconds. The fields reach further, up to 24:59:59,
// and the slider then rests at its end.
constexpr int kSliderSeconds = 2 * 3600;

QString ResultText(const MapPhoto& photo) {
  // Only a photo that would be tagged is reported as placed by hand; one that fails for another
  // reason still shows that reason.
  if (photo.by_hand && photo.result == PhotoResult::kTagged) return QStringLiteral("手動で指定");
  switch (photo.result) {
    case PhotoResult::kTagged: return QStringLiteral("結合");
    case PhotoResult::kNoShootingTime: return QStringLiteral("撮影日時なし");
    case PhotoResult::kBeforeTrack: return QStringLiteral("ログより前");
    case PhotoResult::kAfterTrack: return QStringLiteral("ログより後");
    case PhotoResult::kNotEnclosed: return QStringLiteral("前後のログ点なし");
    case PhotoResult::kTooFarFromTrack: return QStringLiteral("ログ点から遠すぎる");
    case PhotoResult::kGpsComplete: return QStringLiteral("GPS情報が揃っている");
    case PhotoResult::kNotPlaced:
    case PhotoResult::kExifTooLarge:
    case PhotoResult::kMakerDataWouldChange: return QStringLiteral("保存できない");
    case PhotoResult::kNoGpsPosition:
    case PhotoResult::kNoPlaceName: return QStringLiteral("位置・地名なし");
    case PhotoResult::kClockNotFound: return QStringLiteral("カメラ時計のずれが不明");
    case PhotoResult::kUnreadable:
    case PhotoResult::kError: return QStringLiteral("エラー");
  }
  // Reached only by a value outside the enumeration. Without a default case, compilers can warn
  // when a new result is not handled above.
  return {};
}

QString RowText(const MapPhoto& photo) {
  QString text = QString::fromStdString(PathText(photo.record.photo.filename())) +
                 QStringLiteral("  ") + ResultText(photo);
  // The distance in time to the log says nothing about a position given by hand, so it is left out
  // there. Otherwise it is rounded to whole seconds: 12.6 shows as ±13秒.
  if (photo.nearest_seconds && !photo.by_hand)
    text += QStringLiteral("  (±%1秒)").arg(static_cast<qint64>(std::llround(*photo.nearest_seconds)));
  return text;
}

}  // namespace

// Joins the separate fields into signed seconds; a deviation_sign of 0 means plus, anything else
// minus. Sign 1 with 1 h 2 min 3 s gives -3723.
int64_t DeviationOf(const RunSettings& settings) {
  const int64_t size = int64_t{settings.deviation_hours} * 3600 + settings.deviation_minutes * 60 +
                       settings.deviation_seconds;
  return settings.deviation_sign == 0 ? size : -size;
}

// The reverse of DeviationOf, touching only the deviation fields. -3723 becomes sign 1, 3723 /
// 3600 = 1 hour, 62 % 60 = 2 minutes and 3 seconds. Sizes above 24:59:59 (89999 seconds) are cut
// to that, the most the fields can show, and zero takes the plus sign.
void SetDeviation(RunSettings& settings, int64_t seconds) {
  const int64_t size = std::min<int64_t>(std::llabs(seconds), 24 * 3600 + 59 * 60 + 59);
  settings.deviation_sign = seconds < 0 ? 1 : 0;
  settings.deviation_hours = static_cast<int>(size / 3600);
  settings.deviation_minutes = static_cast<int>(size / 60 % 60);
  settings.deviation_seconds = static_cast<int>(size % 60);
}

MapWindow::MapWindow(MapWindowRequest request, QWidget* parent)
    : QWidget(parent, Qt::Window), request_(std::move(request)) {
  setObjectName(QStringLiteral("MapWindow"));
  setWindowTitle(QStringLiteral("地図で確認"));
  QString cache = request_.tile_cache_folder;
  if (cache.isEmpty())
    cache = QStandardPaths::writableLocation(QStandardPaths::CacheLocation) + QStringLiteral("/tiles");
  // Created before BuildControls, which hands it to the map widget.
  fetcher_ = new TileFetcher(cache, this);
  fetcher_->SetSource(request_.tiles);
  // The dry run: where the run would place each photo now.
  QString failure;
  // A failed dry run does not stop the window from opening: dry_run_ stays as it was constructed.
  // The text is kept aside because the status label does not exist until BuildControls has run.
  try {
    dry_run_ = DryRunForMap(request_.session, request_.settings, request_.folder,
                            request_.overwrite_gps);
  } catch (const std::exception& e) {
    failure = QString::fromStdString(e.what());
  }
  photos_ = std::make_unique<MapPhotos>(dry_run_.records, DeviationOf(request_.settings),
                                        request_.session.MaxGapSeconds, dry_run_.track);
  BuildControls();
  // The map keeps both pointers, so dry_run_ and photos_ must stay in place for as long as it
  // shows them.
  map->SetContent(&dry_run_.track, photos_.get());
  FillList();
  ShowDeviation();
  // A failure takes precedence over the dry run's messages. Of those only the last is shown, its
  // line breaks turned into spaces.
  if (!failure.isEmpty()) {
    status->setText(failure);
  } else if (!dry_run_.messages.empty()) {
    status->setText(QString::fromStdString(dry_run_.messages.back()).replace(QStringLiteral("\r\n"), QStringLiteral(" ")));
  }
  resize(1000, 680);
}

MapWindow::~MapWindow() = default;

// Fits the view on the first show only: std::exchange returns the old false once and true from
// then on, so that showing the window again keeps the view the user chose.
void MapWindow::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Laid out now: the map knows its size.
  if (!std::exchange(shown_before_, true)) map->FitToContent();
}

// Needs fetcher_ and request_ to be set. Signals are connected last, after the starting values are
// in, so that filling in the tile fields and the check box does not run ApplyTileSource.
void MapWindow::BuildControls() {
  map = new MapWidget(fetcher_, this);
  map->setObjectName(QStringLiteral("map"));
  list = new QListWidget(this);
  list->setObjectName(QStringLiteral("list"));
  list->setSelectionMode(QAbstractItemView::ExtendedSelection);
  list->setMinimumWidth(340);

  slider = new QSlider(Qt::Horizontal, this);
  slider->setRange(-kSliderSeconds, kSliderSeconds);
  // A page step moves the clock by one minute.
  slider->setPageStep(60);
  sign = new QComboBox(this);
  sign->addItem(QStringLiteral("＋"));
  sign->addItem(QStringLiteral("－"));
  hours = new QSpinBox(this);
  // The three ranges match the limit in SetDeviation; a wider limit there would be cut short by
  // the spin boxes.
  hours->setRange(0, 24);
  hours->setSuffix(QStringLiteral("時間"));
  minutes = new QSpinBox(this);
  minutes->setRange(0, 59);
  minutes->setSuffix(QStringLiteral("分"));
  seconds = new QSpinBox(this);
  seconds->setRange(0, 59);
  seconds->setSuffix(QStringLiteral("秒"));
  accept = new QPushButton(QStringLiteral("適用"), this);
  accept->setToolTip(QStringLiteral("このずれを元の画面のカメラ時計の進み遅れに設定します"));
  copy = new QPushButton(QStringLiteral("位置をコピー"), this);
  copy->setToolTip(QStringLiteral("一覧で選んでいる写真の位置を覚えます"));
  paste = new QPushButton(QStringLiteral("位置を貼り付け"), this);
  paste->setToolTip(QStringLiteral("覚えた位置を選択中の写真に付けます"));
  unplace = new QPushButton(QStringLiteral("手動位置を解除"), this);
  write = new QPushButton(QStringLiteral("書き込み"), this);
  write->setToolTip(QStringLiteral("このずれと手動で指定した位置で、選択中の写真にGPS情報を付加します"));
  close_button = new QPushButton(QStringLiteral("閉じる"), this);
  tile_url = new QLineEdit(this);
  tile_url->setPlaceholderText(QStringLiteral("https://tile.openstreetmap.org/{z}/{x}/{y}.png"));
  tile_attribution = new QLineEdit(this);
  online = new QCheckBox(QStringLiteral("地図タイル"), this);
  online->setToolTip(QStringLiteral("地図タイルをサーバーから取得します（外すと内蔵の地図だけ）"));
  // Without a tile source in the request, the fields offer OpenStreetMap's but the box stays
  // unticked, so nothing is fetched from there until the user ticks it.
  const TileSource shown = request_.tiles ? *request_.tiles : OpenStreetMapTiles();
  tile_url->setText(QString::fromStdString(shown.url_template));
  tile_attribution->setText(QString::fromStdString(shown.attribution));
  online->setChecked(request_.tiles.has_value());
  status = new QLabel(this);
  status->setWordWrap(true);

  auto* top = new QHBoxLayout;
  top->addWidget(map, 1);
  top->addWidget(list);
  auto* clock = new QHBoxLayout;
  clock->addWidget(new QLabel(QStringLiteral("カメラ時計の進(+)遅(-)"), this));
  clock->addWidget(slider, 1);
  clock->addWidget(sign);
  clock->addWidget(hours);
  clock->addWidget(minutes);
  clock->addWidget(seconds);
  clock->addWidget(accept);
  auto* tiles = new QHBoxLayout;
  tiles->addWidget(online);
  tiles->addWidget(tile_url, 2);
  tiles->addWidget(tile_attribution, 1);
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(status, 1);
  buttons->addWidget(copy);
  buttons->addWidget(paste);
  buttons->addWidget(unplace);
  buttons->addWidget(write);
  buttons->addWidget(close_button);
  auto* all = new QVBoxLayout(this);
  all->addLayout(top, 1);
  all->addLayout(clock);
  all->addLayout(tiles);
  all->addLayout(buttons);

  // The slider can only give values within its own range, so ShowDeviation's clamped value must
  // not come back through here: updating_ stops it.
  connect(slider, &QSlider::valueChanged, this, [this](int value) {
    if (!updating_) SetDeviationSeconds(value);
  });
  // Whichever field changed, the deviation is read anew from all four.
  const auto fields_changed = [this] {
    if (updating_) return;
    const int64_t size = int64_t{hours->value()} * 3600 + minutes->value() * 60 + seconds->value();
    SetDeviationSeconds(sign->currentIndex() == 0 ? size : -size);
  };
  connect(sign, &QComboBox::currentIndexChanged, this, fields_changed);
  for (QSpinBox* field : {hours, minutes, seconds})
    connect(field, &QSpinBox::valueChanged, this, fields_changed);
  // Hands over the deviation and leaves the window open.
  connect(accept, &QPushButton::clicked, this, [this] {
    if (request_.accept_deviation) request_.accept_deviation(DeviationSeconds());
  });
  connect(copy, &QPushButton::clicked, this, [this] { CopyLocation(); });
  connect(paste, &QPushButton::clicked, this, [this] { PasteLocation(); });
  connect(unplace, &QPushButton::clicked, this, [this] {
    for (const size_t index : photos_->Selected()) photos_->ClearByHand(index);
    UpdateRows();
    map->update();
  });
  // The settings are gathered first, then the deviation is handed back, and the window closes
  // before the run is started.
  connect(write, &QPushButton::clicked, this, [this] {
    const RunSettings settings = SettingsToWrite();
    if (request_.accept_deviation) request_.accept_deviation(DeviationSeconds());
    close();
    if (request_.write) request_.write(settings);
  });
  connect(close_button, &QPushButton::clicked, this, [this] { close(); });
  connect(online, &QCheckBox::toggled, this, [this] { ApplyTileSource(); });
  connect(tile_url, &QLineEdit::editingFinished, this, [this] { ApplyTileSource(); });
  connect(tile_attribution, &QLineEdit::editingFinished, this, [this] { ApplyTileSource(); });
  connect(list, &QListWidget::itemSelectionChanged, this, [this] { ListSelectionChanged(); });
  connect(map, &MapWidget::selectionChanged, this, [this] { MapSelectionChanged(); });
  connect(map, &MapWidget::photoDropped, this,
          [this](int index, double latitude, double longitude) { PlaceByHand(index, latitude, longitude); });
}

// Unticked, the fetcher gets no source and the offline map remains. A template with a problem is
// reported, and the source in use before stays.
void MapWindow::ApplyTileSource() {
  if (!online->isChecked()) {
    fetcher_->SetSource(std::nullopt);
    map->update();
    return;
  }
  const std::string url = tile_url->text().trimmed().toStdString();
  const std::string problem = TileTemplateProblem(url);
  if (!problem.empty()) {
    status->setText(QString::fromStdString(problem));
    return;
  }
  TileSource source{url, tile_attribution->text().toStdString()};
  // editingFinished also fires when a field merely loses the focus, so an unchanged source is not
  // set again.
  if (!fetcher_->source() || fetcher_->source()->url_template != source.url_template ||
      fetcher_->source()->attribution != source.attribution) {
    fetcher_->SetSource(source);
  }
  map->update();
}

// The slider and the fields both end here. photos_ takes the value first, because the controls,
// rows and map are all refreshed from it.
void MapWindow::SetDeviationSeconds(int64_t value) {
  photos_->SetDeviation(value);
  ShowDeviation();
  UpdateRows();
  map->update();
}

// Sets the controls one after another with updating_ on. Without it, going from 0:59:59 to 1:00:00
// would report 1:59:59 as soon as the hours were set, and that would become the deviation.
void MapWindow::ShowDeviation() {
  updating_ = true;
  const int64_t value = photos_->deviation();
  // Only the slider is clamped: at 3 hours it stands at 7200 while the fields show 3:00:00 and
  // photos_ keeps 10800.
  slider->setValue(static_cast<int>(std::clamp<int64_t>(value, -kSliderSeconds, kSliderSeconds)));
  // A throwaway RunSettings, used only to split the seconds into fields.
  RunSettings fields;
  SetDeviation(fields, value);
  sign->setCurrentIndex(fields.deviation_sign);
  hours->setValue(fields.deviation_hours);
  minutes->setValue(fields.deviation_minutes);
  seconds->setValue(fields.deviation_seconds);
  updating_ = false;
}

// Adds one row per photo in the order of photos_. Row numbers serve as photo indices everywhere
// else in this window, so the list must not be sorted or filtered.
void MapWindow::FillList() {
  updating_ = true;
  list->clear();
  for (const MapPhoto& photo : photos_->photos()) list->addItem(RowText(photo));
  updating_ = false;
}

// Rewrites the texts in place instead of refilling the list, which would lose its selection and
// current row.
void MapWindow::UpdateRows() {
  const std::vector<MapPhoto>& photos = photos_->photos();
  for (int row = 0; row < list->count() && row < static_cast<int>(photos.size()); ++row)
    list->item(row)->setText(RowText(photos[static_cast<size_t>(row)]));
}

// The list's selection replaces the one in photos_ as a whole; updating_ keeps out the changes
// that FillList and MapSelectionChanged make.
void MapWindow::ListSelectionChanged() {
  if (updating_) return;
  std::vector<size_t> selected;
  for (int row = 0; row < list->count(); ++row) {
    if (list->item(row)->isSelected()) selected.push_back(static_cast<size_t>(row));
  }
  photos_->SetSelected(selected);
  map->update();
}

// Copies the selection from photos_ into the list. Each setSelected may fire itemSelectionChanged,
// and without updating_ the handler would read the half-updated list back into photos_.
void MapWindow::MapSelectionChanged() {
  updating_ = true;
  const std::vector<MapPhoto>& photos = photos_->photos();
  int first = -1;
  for (int row = 0; row < list->count() && row < static_cast<int>(photos.size()); ++row) {
    const bool selected = photos[static_cast<size_t>(row)].selected;
    list->item(row)->setSelected(selected);
    if (selected && first < 0) first = row;
  }
  if (first >= 0) {
    // NoUpdate moves the current row without touching the selection just set. CopyLocation reads
    // the current row, so after a selection on the map it copies from the first selected photo.
    list->setCurrentRow(first, QItemSelectionModel::NoUpdate);
    list->scrollToItem(list->item(first));
  }
  updating_ = false;
}

// The index comes as an int through the signal, so it is checked before the cast: a negative one
// would turn into a huge size_t. A drop gives latitude and longitude only, and the rest of the
// position stays empty.
void MapWindow::PlaceByHand(int index, double latitude, double longitude) {
  if (index < 0 || static_cast<size_t>(index) >= photos_->photos().size()) return;
  photos_->PlaceByHand(static_cast<size_t>(index), MapPosition{LatLon{latitude, longitude}, std::nullopt});
  UpdateRows();
  map->update();
}

void MapWindow::CopyLocation() {
  const int from = list->currentRow();
  // currentRow is -1 when there is no current row; that test comes first, so photos() is not
  // indexed with it.
  if (from < 0 || !photos_->photos()[static_cast<size_t>(from)].position) {
    status->setText(QStringLiteral("コピーする位置がありません"));
    return;
  }
  // Only the photo's index is remembered, so its position is looked up when pasting and not now.
  copied_from_ = static_cast<size_t>(from);
  status->setText(QStringLiteral("%1 の位置をコピーしました")
                      .arg(QString::fromStdString(PathText(photos_->photos()[*copied_from_].record.photo.filename()))));
}

void MapWindow::PasteLocation() {
  if (!copied_from_) return;
  // The source is passed by index, and the count that comes back is what the status reports.
  const size_t pasted = photos_->CopyLocation(*copied_from_);
  status->setText(QStringLiteral("%1 枚の写真に位置を付けました").arg(pasted));
  UpdateRows();
  map->update();
}

// Starts from the settings the window was opened with and replaces only the deviation and the
// given positions. request_.settings itself stays unchanged.
RunSettings MapWindow::SettingsToWrite() const {
  RunSettings settings = request_.settings;
  SetDeviation(settings, photos_->deviation());
  settings.given_positions = photos_->GivenPositions();
  return settings;
}

}  // namespace viva
