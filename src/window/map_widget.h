// The map of the map window: tiles (a tile server's, or the offline base map's where the server
// does not answer), every segment of the track, and the photos where they land, each coloured by
// its outcome. Dragging the map pans it, the wheel zooms about the pointer; a click selects a photo
// (with Ctrl: adds it to the selection, or takes it out); dragging a photo drops it where the mouse
// lets go (photoDropped), for the window to place it by hand.
#pragma once

#include <map>
#include <optional>
#include <utility>

#include <QCache>
#include <QImage>
#include <QPoint>
#include <QWidget>

#include "map/map_photos.h"
#include "map/map_track.h"
#include "map/projection.h"

namespace viva {

class TileFetcher;

// The offline base map's tile: sea, land, coasts and borders of Natural Earth.
QImage RenderBaseMapTile(const TileKey& key);

// The base map's colours, for those who look at what was drawn.
inline constexpr unsigned kSeaColour = 0xFFB5D0DC;
inline constexpr unsigned kLandColour = 0xFFF2EFE9;

class MapWidget : public QWidget {
  Q_OBJECT

 public:
  // `fetcher` may be null (the offline map alone); not owned; must outlive the widget.
  explicit MapWidget(TileFetcher* fetcher, QWidget* parent = nullptr);

  // What to show; both must outlive the widget (or be set again). Null: nothing.
  void SetContent(const MapTrack* track, MapPhotos* photos);
  // Shows the photos and the track whole.
  void FitToContent();

  const MapView& view() const { return view_; }
  void SetView(const MapView& view);
  // Where a position is drawn now, in the widget's pixels (the copy of the world nearest the
  // centre).
  QPointF PixelOf(const LatLon& at) const;
  LatLon PositionAt(const QPointF& pixel) const;

  // The attribution shown in the corner: the tile source's while its tiles are drawn, and
  // Natural Earth's.
  QString Attribution() const;

 signals:
  void selectionChanged();
  void photoDropped(int index, double latitude, double longitude);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;

 private:
  const QImage& OfflineTile(const TileKey& key);
  // The track drawn on a transparent tile: a track is drawn once per tile it crosses, so that
  // panning over a long track only draws the tiles that come into view.
  const QImage& TrackTile(const TileKey& key);
  // A photo's marker, drawn once for each colour.
  const QImage& Marker(const QColor& colour, bool selected);
  void DrawTiles(class QPainter& painter);
  void DrawTrack(QPainter& painter);
  void DrawPhotos(QPainter& painter);

  TileFetcher* fetcher_;
  const MapTrack* track_ = nullptr;
  MapPhotos* photos_ = nullptr;
  MapView view_;
  QCache<quint64, QImage> offline_tiles_;
  QCache<quint64, QImage> track_tiles_;
  std::map<std::pair<QRgb, bool>, QImage> markers_;
  // A press: where, whether it took a photo (and which), and whether the mouse has moved since.
  std::optional<QPoint> pressed_at_;
  std::optional<size_t> pressed_photo_;
  WorldPoint pressed_center_;
  bool moved_ = false;
  bool drew_fetched_ = false;  // the last paint drew a tile of the tile source
  QPointF drag_at_;
};

}  // namespace viva
