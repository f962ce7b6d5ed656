// The map window: the dry run's photos where the run places them, the deviation moving them along
// the track, a photo dragged and written where it was dropped, a location copied, and the tiles:
// fetched from a server the test runs on 127.0.0.1 with the identifying User-Agent, each once,
// the offline base map drawn where no server answers.
#include <QCheckBox>
#include <QBuffer>
#include <QComboBox>
#include <QHostAddress>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QSlider>
#include <QSpinBox>
#include <QTcpServer>
#include <QTcpSocket>

#include <cstdio>
#include <map>
#include <set>

#include "map/map_photos.h"
#include "support/builders.h"
#include "support/environment.h"
#include "window/map_widget.h"
#include "window/up_down.h"
#include "window/map_window.h"
#include "window/tile_fetcher.h"
#include "window_fixture.h"

namespace viva::testing {
namespace {

namespace fs = std::filesystem;

// 2009-05-01 12:00:00 UTC; the photos' camera clocks are set to +9:00 (21:00:00).
constexpr uint32_t kT0 = 1241179200;

// A tile server of the test's own: every GET gets a 256 × 256 PNG of one colour, kept for an hour;
// it notes each path asked and the User-Agent that asked it.
class TileServer {
 public:
  TileServer() {
    QImage tile(256, 256, QImage::Format_RGB32);
    tile.fill(QColor(0xFF, 0x00, 0xFF));
    QBuffer buffer(&png_);
    buffer.open(QIODevice::WriteOnly);
    tile.save(&buffer, "PNG");
    QObject::connect(&server_, &QTcpServer::newConnection, [this] {
      while (QTcpSocket* socket = server_.nextPendingConnection()) {
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] { Serve(socket); });
        QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
      }
    });
    EXPECT_TRUE(server_.listen(QHostAddress::LocalHost, 0));
  }

  QString Template() const {
    return QStringLiteral("http://127.0.0.1:%1/{z}/{x}/{y}.png").arg(server_.serverPort());
  }
  void Stop() { server_.close(); }

  std::map<QString, int> asked;  // path -> how often
  std::set<QString> user_agents;

 private:
  void Serve(QTcpSocket* socket) {
    QByteArray& request = pending_[socket];
    request += socket->readAll();
    const qsizetype end = request.indexOf("\r\n\r\n");
    if (end < 0) return;
    const QList<QByteArray> lines = request.left(end).split('\n');
    const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
    for (const QByteArray& line : lines) {
      if (line.toLower().startsWith("user-agent:")) user_agents.insert(QString::fromLatin1(line.mid(11).trimmed()));
    }
    ++asked[QString::fromLatin1(first.value(1))];
    pending_.erase(socket);
    QByteArray response = "HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nCache-Control: max-age=3600\r\n"
                          "Connection: close\r\nContent-Length: " +
                          QByteArray::number(png_.size()) + "\r\n\r\n" + png_;
    socket->write(response);
    socket->disconnectFromHost();
  }

  QTcpServer server_;
  QByteArray png_;
  std::map<QTcpSocket*, QByteArray> pending_;
};

// Photos a, b (dated, on the track), c (undated) and a track of a point a minute, each point a
// hundredth of a degree north of the last.
class MapWindowTest : public ::testing::Test {
 protected:
  MapWindowTest() {
    photos_ = scratch_ / "photos";
    fs::create_directory(photos_);
    WriteFileBytes(photos_ / "a.jpg", PhotoWithDate(true, "2009:05:01 21:05:00"));   // T0 + 300
    WriteFileBytes(photos_ / "b.jpg", PhotoWithDate(false, "2009:05:01 21:07:00"));  // T0 + 420
    WriteFileBytes(photos_ / "c.jpg", JpegBuilder().Soi().ImageAndEoi().Build());
    std::vector<uint8_t> track;
    for (uint32_t i = 0; i <= 20; ++i) {
      const std::vector<uint8_t> point = Trl16(kT0 + 60 * i, 35.0f + 0.01f * i, 135.0f, 0.0f);
      track.insert(track.end(), point.begin(), point.end());
    }
    WriteFileBytes(scratch_ / "day.trl", track);
  }

  // The main window with the track chosen and every photo selected; `tiles` for the map window.
  TfrmMain& Window(std::optional<TileSource> tiles = std::nullopt, PhotoWriter writer = {}) {
    WindowOptions options;
    options.dialogs = &dialogs_;
    options.standard_bias = [] { return -540; };
    options.dots_per_inch = 120;
    options.start_folder = Text(photos_);
    options.writer = std::move(writer);
    options.map_tiles = std::move(tiles);
    options.tile_cache_folder = Text(scratch_ / "tile-cache");
    window_ = std::make_unique<TfrmMain>(std::move(options));
    ShowAndWait(*window_);
    dialogs_.track_log_choice = Text(scratch_ / "day.trl");
    dialogs_.answer = QuestionButton::kNo;  // TRL16, should the layout be asked
    QTest::mouseClick(window_->btSlTrl, Qt::LeftButton);
    QTest::keyClick(window_->FLBox, Qt::Key_A, Qt::ControlModifier);
    return *window_;
  }

  MapWindow& OpenMap() {
    QTest::mouseClick(window_->btMap, Qt::LeftButton);
    MapWindow* map = window_->OpenMapWindow();
    EXPECT_NE(map, nullptr);
    EXPECT_TRUE(QTest::qWaitForWindowExposed(map));
    return *map;
  }

  // The photo of that name among the map's.
  static const MapPhoto& Photo(MapWindow& map, const std::string& name) {
    for (const MapPhoto& photo : map.photos().photos()) {
      if (photo.record.photo.filename() == name) return photo;
    }
    ADD_FAILURE() << "no photo " << name;
    return map.photos().photos().front();
  }

  ScratchDir scratch_;
  fs::path photos_;
  ScriptedDialogs dialogs_;
  std::unique_ptr<TfrmMain> window_;
};

QColor PixelColour(QWidget* widget, QPointF at) {
  const QImage image = widget->grab().toImage();
  return image.pixelColor(at.toPoint());
}

TEST_F(MapWindowTest, TheButtonStandsInFreeSpaceAndOpensNothingWithoutATrack) {
  WindowOptions options;
  options.dialogs = &dialogs_;
  options.dots_per_inch = 120;
  options.start_folder = Text(photos_);
  TfrmMain window(std::move(options));
  ShowAndWait(window);
  for (QWidget* control : window.findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
    if (control == window.btMap) continue;  // hidden ones too: btReport appears after a run
    if (control == window.SelFl) continue;  // never shown
    EXPECT_FALSE(control->geometry().intersects(window.btMap->geometry()))
        << control->objectName().toStdString();
  }
  QTest::keyClick(window.FLBox, Qt::Key_A, Qt::ControlModifier);
  QTest::mouseClick(window.btMap, Qt::LeftButton);
  EXPECT_EQ(window.OpenMapWindow(), nullptr);
}

TEST_F(MapWindowTest, TheDryRunsPhotosAppearWhereTheRunPlacesThem) {
  Window();
  MapWindow& map = OpenMap();
  ASSERT_EQ(map.photos().photos().size(), 3u);
  EXPECT_EQ(map.dry_run().end, RunEnd::kFinished);
  EXPECT_EQ(map.dry_run().track.point_count(), 21u);
  // The run's own records: a at T0 + 300, on point 5; b on point 7; c without a time.
  const MapPhoto& a = Photo(map, "a.jpg");
  ASSERT_EQ(a.record.result, PhotoResult::kTagged);
  ASSERT_TRUE(a.position);
  EXPECT_NEAR(a.position->at.latitude, 35.05, 1e-5);
  EXPECT_NEAR(a.position->at.longitude, 135.0, 1e-5);
  EXPECT_DOUBLE_EQ(*a.nearest_seconds, 0);
  EXPECT_NEAR(Photo(map, "b.jpg").position->at.latitude, 35.07, 1e-5);
  EXPECT_EQ(Photo(map, "c.jpg").result, PhotoResult::kNoShootingTime);
  EXPECT_FALSE(Photo(map, "c.jpg").position);
  // Nothing was written, and no save folder made.
  EXPECT_FALSE(fs::exists(photos_ / "VAZIder"));
  // Drawn there, in the colour of a photo to be tagged; the list says each outcome.
  const QPointF at = map.map->PixelOf(a.position->at);
  ASSERT_TRUE(map.map->rect().contains(at.toPoint()));
  EXPECT_EQ(PixelColour(map.map, at), QColor(0x15, 0x65, 0xC0));
  ASSERT_EQ(map.list->count(), 3);
  EXPECT_TRUE(map.list->item(0)->text().contains(QStringLiteral("結合")));
  EXPECT_TRUE(map.list->item(2)->text().contains(QStringLiteral("撮影日時なし")));
}

TEST_F(MapWindowTest, ADeviationMovesEachPhotoAlongTheTrackAndIsAccepted) {
  TfrmMain& window = Window();
  MapWindow& map = OpenMap();
  struct Row {
    const char* name;
    int64_t deviation;  // + the camera ran ahead: its photos were taken earlier than they say
    double a, b;        // latitudes of the track points they land on
  };
  const Row rows[] = {
      {"+60 s: a minute earlier", 60, 35.04, 35.06},
      {"-60 s: a minute later", -60, 35.06, 35.08},
      {"-0:05:00: five minutes later", -300, 35.10, 35.12},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Through the fields, as the user types them.
    map.sign->setCurrentIndex(row.deviation < 0 ? 1 : 0);
    map.hours->setValue(0);
    map.minutes->setValue(static_cast<int>(std::llabs(row.deviation) / 60));
    map.seconds->setValue(static_cast<int>(std::llabs(row.deviation) % 60));
    EXPECT_EQ(map.DeviationSeconds(), row.deviation);
    EXPECT_EQ(map.slider->value(), row.deviation);
    EXPECT_NEAR(Photo(map, "a.jpg").position->at.latitude, row.a, 1e-5);
    EXPECT_NEAR(Photo(map, "b.jpg").position->at.latitude, row.b, 1e-5);
    EXPECT_EQ(PixelColour(map.map, map.map->PixelOf(Photo(map, "a.jpg").position->at)),
              QColor(0x15, 0x65, 0xC0));
  }
  // The slider moves the fields and the photos alike.
  map.slider->setValue(-120);
  EXPECT_EQ(map.sign->currentIndex(), 1);
  EXPECT_EQ(map.minutes->value(), 2);
  EXPECT_NEAR(Photo(map, "a.jpg").position->at.latitude, 35.07, 1e-5);
  // Far enough that a falls before the track: no place, and the list says why.
  map.slider->setValue(600);
  EXPECT_EQ(Photo(map, "a.jpg").result, PhotoResult::kBeforeTrack);
  EXPECT_TRUE(map.list->item(0)->text().contains(QStringLiteral("ログより前")));

  map.slider->setValue(-90);
  QTest::mouseClick(map.accept, Qt::LeftButton);
  EXPECT_EQ(window.cbPsMs->currentText(), QStringLiteral("－"));
  EXPECT_EQ(window.Label4->text(), QStringLiteral("0"));
  EXPECT_EQ(window.Label3->text(), QStringLiteral("1"));
  EXPECT_EQ(window.Label2->text(), QStringLiteral("30"));
  EXPECT_EQ(window.udSec->position(), 30);
}

TEST_F(MapWindowTest, ALocationIsCopiedToTheSelectedPhotos) {
  std::vector<PhotoWrite> writes;
  Window(std::nullopt, [&writes](const PhotoWrite& request) {
    writes.push_back(request);
    return WriteOutcome::kTagged;
  });
  MapWindow& map = OpenMap();
  // a is the current photo: its place goes to b (and to the undated c, which cannot be written).
  ClickRow(map.list, map.list->item(0)->text());
  QTest::mouseClick(map.copy, Qt::LeftButton);
  ClickRow(map.list, map.list->item(1)->text());
  ClickRow(map.list, map.list->item(2)->text(), Qt::ControlModifier);
  EXPECT_EQ(map.photos().Selected(), (std::vector<size_t>{1, 2}));
  QTest::mouseClick(map.paste, Qt::LeftButton);
  const MapPhoto& b = Photo(map, "b.jpg");
  EXPECT_TRUE(b.by_hand);
  EXPECT_NEAR(b.position->at.latitude, 35.05, 1e-5);
  EXPECT_TRUE(map.list->item(1)->text().contains(QStringLiteral("手動で指定")));
  // Selected in the list, selected on the map: drawn with the selection's ring.
  const QPointF at = map.map->PixelOf(b.position->at);
  EXPECT_EQ(PixelColour(map.map, at), QColor(0xEF, 0x6C, 0x00));
  const std::vector<GivenPosition> given = map.SettingsToWrite().given_positions;
  ASSERT_EQ(given.size(), 2u);
  EXPECT_EQ(given[0].place, 1u);
  EXPECT_EQ(given[1].place, 2u);

  // Written through the main window's run: b at a's place, a on the track.
  QTest::mouseClick(map.write, Qt::LeftButton);
  ASSERT_EQ(writes.size(), 2u);
  for (const PhotoWrite& write : writes) {
    EXPECT_NEAR(write.fix.Latitude(), 35.05, 1e-5);
    EXPECT_EQ(write.OverwriteGps, write.photo.filename() == "b.jpg");
  }
  ASSERT_FALSE(dialogs_.messages.empty());
  EXPECT_EQ(dialogs_.messages.back(),
            QStringLiteral("3個の選択ファイルのうち\r\n2件にGPS情報を付加・更新しました"));
}

// Dropped on the map, written there: exiftool reads the dropped position from the tagged photo.
TEST_F(MapWindowTest, ADraggedPhotoIsWrittenAtTheDroppedPosition) {
  if (!HaveExiftool()) GTEST_SKIP() << "exiftool is needed to judge the written photos";
  Window();
  MapWindow& map = OpenMap();
  const QPointF from = map.map->PixelOf(Photo(map, "b.jpg").position->at);
  const QPoint to = (from + QPointF(70, 40)).toPoint();
  QTest::mousePress(map.map, Qt::LeftButton, Qt::NoModifier, from.toPoint());
  QTest::mouseMove(map.map, (from + QPointF(20, 10)).toPoint());
  QTest::mouseMove(map.map, to);
  QTest::mouseRelease(map.map, Qt::LeftButton, Qt::NoModifier, to);
  const MapPhoto& b = Photo(map, "b.jpg");
  ASSERT_TRUE(b.by_hand);
  const LatLon dropped = map.map->PositionAt(to);
  EXPECT_NEAR(b.position->at.latitude, dropped.latitude, 1e-9);
  EXPECT_GT(std::fabs(dropped.latitude - 35.07) + std::fabs(dropped.longitude - 135.0), 1e-3);
  EXPECT_EQ(map.photos().Selected(), std::vector<size_t>{1});  // the dragged photo

  QTest::mouseClick(map.write, Qt::LeftButton);
  EXPECT_TRUE(dialogs_.errors.empty());
  const fs::path written = photos_ / "VAZIder" / "b.jpg";
  ASSERT_TRUE(fs::exists(written));
  std::string out;
  ASSERT_EQ(RunCommand("exiftool -n -T -GPSLatitude -GPSLongitude " + ShellQuote(written), &out), 0);
  double latitude = 0, longitude = 0;
  ASSERT_EQ(std::sscanf(out.c_str(), "%lf\t%lf", &latitude, &longitude), 2) << out;
  // GPS tags hold seconds to a hundredth: a third of a metre.
  EXPECT_NEAR(latitude, dropped.latitude, 1e-5);
  EXPECT_NEAR(longitude, dropped.longitude, 1e-5);
  // a went where the track has it.
  ASSERT_EQ(RunCommand("exiftool -n -T -GPSLatitude " + ShellQuote(photos_ / "VAZIder" / "a.jpg"), &out), 0);
  EXPECT_NEAR(std::stod(out), 35.05, 1e-5);
}

// Every tile the view needs, once; the User-Agent that names viva; a second window served from
// the disk cache without asking the server.
TEST_F(MapWindowTest, TilesComeFromTheServerOnceWithTheIdentifyingUserAgent) {
  TileServer server;
  Window(TileSource{server.Template().toStdString(), "test tiles"});
  MapWindow* map = &OpenMap();
  const auto all_in_memory = [](MapWindow& window) {
    window.map->grab();  // paints: the view asks for its tiles
    for (const ViewTile& tile : window.map->view().Tiles()) {
      if (!window.fetcher().Tile(tile.key)) return false;
    }
    return true;
  };
  ASSERT_TRUE(QTest::qWaitFor([&] { return all_in_memory(*map); }, 60000));
  const size_t tiles = map->map->view().Tiles().size();
  ASSERT_GT(tiles, 0u);
  EXPECT_EQ(server.asked.size(), tiles);
  for (const auto& [path, times] : server.asked) EXPECT_EQ(times, 1) << path.toStdString();
  ASSERT_EQ(server.user_agents.size(), 1u);
  EXPECT_EQ(*server.user_agents.begin(), ViewerUserAgent());
  EXPECT_TRUE(ViewerUserAgent().startsWith(QStringLiteral("viva/1.1.0 (+")));
  // The server's tiles are drawn, its attribution beside Natural Earth's.
  EXPECT_EQ(PixelColour(map->map, QPointF(10, 10)), QColor(0xFF, 0x00, 0xFF));
  EXPECT_EQ(map->map->Attribution(), QStringLiteral("test tiles | Natural Earth"));

  // Away and back: nothing asked twice.
  const MapView start = map->map->view();
  MapView away = start;
  away.center.x += 3.0 * kTilePixels / away.WorldPixels();
  map->map->SetView(away);
  ASSERT_TRUE(QTest::qWaitFor([&] { return all_in_memory(*map); }, 60000));
  map->map->SetView(start);
  ASSERT_TRUE(all_in_memory(*map));
  const std::map<QString, int> after_panning = server.asked;
  for (const auto& [path, times] : after_panning) EXPECT_EQ(times, 1) << path.toStdString();

  // A new window, a new network access: the tiles come from the disk, fresh for an hour.
  map->close();
  ASSERT_TRUE(QTest::qWaitFor([&] { return window_->OpenMapWindow() == nullptr; }, 10000));
  map = &OpenMap();
  map->map->SetView(start);
  ASSERT_TRUE(QTest::qWaitFor([&] { return all_in_memory(*map); }, 60000));
  EXPECT_EQ(server.asked, after_panning);
}

// No tile source, or one that stopped: the offline base map, land where Japan is, sea beside it.
TEST_F(MapWindowTest, WithoutATileServerTheOfflineBaseMapIsDrawn) {
  struct Row {
    const char* name;
    bool server;
  };
  for (const Row row : {Row{"no tile source", false}, Row{"the tile source stopped", true}}) {
    SCOPED_TRACE(row.name);
    std::optional<TileServer> server;
    std::optional<TileSource> tiles;
    if (row.server) {
      server.emplace();
      tiles = TileSource{server->Template().toStdString(), "test tiles"};
      server->Stop();
    }
    Window(tiles);
    MapWindow& map = OpenMap();
    MapView view;
    view.center = ToWorld(LatLon{35.5, 137.5});
    view.zoom = 6;
    map.map->SetView(view);
    if (row.server) {
      ASSERT_TRUE(QTest::qWaitFor(
          [&] {
            map.map->grab();
            for (const ViewTile& tile : map.map->view().Tiles()) {
              if (!map.fetcher().Failed(tile.key)) return false;
            }
            return true;
          },
          60000));
      EXPECT_TRUE(server->asked.empty());
    }
    EXPECT_EQ(map.map->Attribution(), QStringLiteral("Natural Earth"));
    // Nagano, in the middle of Honshu; the Pacific south of Tokyo; the Sea of Japan.
    EXPECT_EQ(PixelColour(map.map, map.map->PixelOf(LatLon{36.3, 138.2})), QColor::fromRgba(kLandColour));
    EXPECT_EQ(PixelColour(map.map, map.map->PixelOf(LatLon{33.0, 140.5})), QColor::fromRgba(kSeaColour));
    EXPECT_EQ(PixelColour(map.map, map.map->PixelOf(LatLon{39.0, 135.0})), QColor::fromRgba(kSeaColour));
    map.close();
    window_.reset();
  }
}

// The sample photos and track, as the README shows them; VIVA_MAP_SCREENSHOT=FILE.png saves the
// window there (scripts/map-screenshot.sh runs it under Xvfb).
TEST_F(MapWindowTest, TheSamplePhotosOnTheSampleTrack) {
  const fs::path examples = fs::path(VIVA_SOURCE_DIR) / "examples";
  for (const auto& entry : fs::directory_iterator(examples / "photos"))
    fs::copy_file(entry.path(), photos_ / entry.path().filename());
  fs::remove(photos_ / "a.jpg");
  fs::remove(photos_ / "b.jpg");
  fs::remove(photos_ / "c.jpg");
  fs::copy_file(examples / "sample.trl", scratch_ / "day.trl", fs::copy_options::overwrite_existing);
  const char* screenshot = std::getenv("VIVA_MAP_SCREENSHOT");
  TfrmMain& window = Window(screenshot ? std::optional<TileSource>(OpenStreetMapTiles()) : std::nullopt);
  ASSERT_EQ(window.session().TrackRecordSize, 20);
  MapWindow& map = OpenMap();
  ASSERT_EQ(map.photos().photos().size(), 5u);
  size_t placed = 0;
  for (const MapPhoto& photo : map.photos().photos()) placed += photo.position.has_value();
  EXPECT_EQ(placed, 3u);  // as examples/README.md says: three tagged
  EXPECT_EQ(Photo(map, "Panasonic_DMC-FZ30.jpg").result, PhotoResult::kTooFarFromTrack);
  EXPECT_NEAR(*Photo(map, "Panasonic_DMC-FZ30.jpg").nearest_seconds, 1000, 1);
  if (screenshot) {
    ClickRow(map.list, map.list->item(2)->text());  // Nikon_D70.jpg
    map.resize(1100, 700);
    map.map->FitToContent();
    QTest::qWait(3000);  // whatever tiles the network gives in that time
    ASSERT_TRUE(map.grab().save(QString::fromLocal8Bit(screenshot)));
  }
}

}  // namespace
}  // namespace viva::testing
