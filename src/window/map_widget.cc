/*
 * Paints the map in layers and turns the mouse into panning, zooming, selecting and dropping
 * photos. Each paint asks view_ for the tiles in sight and draws base tiles, track tiles, photo
 * markers and the attribution, in that order. Tiles rendered here are cached under their Packed
 * key, so they must depend on nothing but that key, or be cleared when something else changes. A
 * press leaves its state in pressed_at_, pressed_photo_ and moved_, which the move and release
 * handlers read. Selection changes go straight into MapPhotos and are announced by a signal,
 * whereas a drop is only announced.
 */
#include "window/map_widget.h"

#include <algorithm>
#include <cmath>

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QWheelEvent>

#include "map/base_map.h"
#include "window/tile_fetcher.h"

namespace viva {

namespace {

// Counted in tiles, because each image is inserted at QCache's default cost of 1.
constexpr int kOfflineTilesInMemory = 512;
constexpr double kPhotoRadius = 6;
constexpr double kPickReach = 9;     // pixels around a photo that take it
constexpr int kDragThreshold = 3;    // pixels a press moves before it drags

// Zoom sits from bit 48, x from bit 24 and y from bit 0. Keys stay distinct only while x and y are
// non-negative and below 2^24; zoom 2, x 1, y 3 gives (2 << 48) + (1 << 24) + 3.
quint64 Packed(const TileKey& key) {
  return (quint64(key.zoom) << 48) | (quint64(key.x) << 24) | quint64(key.y);
}

QPolygonF Polygon(const std::vector<TilePixel>& points) {
  QPolygonF polygon;
  polygon.reserve(static_cast<int>(points.size()));
  for (const TilePixel& point : points) polygon << QPointF(point.x, point.y);
  return polygon;
}

// A photo's colour by what the run would make of it.
QColor PhotoColour(const MapPhoto& photo) {
  // Tested before the result, so a photo placed by hand keeps this colour whatever the run says of
  // it.
  if (photo.by_hand) return QColor(0xEF, 0x6C, 0x00);
  switch (photo.result) {
    case PhotoResult::kTagged: return QColor(0x15, 0x65, 0xC0);
    case PhotoResult::kGpsComplete: return QColor(0x55, 0x8B, 0x2F);
    default: return QColor(0xC6, 0x28, 0x28);
  }
}

}  // namespace

QImage RenderBaseMapTile(const TileKey& key) {
  QImage image(kTilePixels, kTilePixels, QImage::Format_ARGB32_Premultiplied);
  image.fill(QColor::fromRgba(kSeaColour));
  const BaseMapTile shapes = BaseMapTileShapes(BaseMap::NaturalEarth(), key);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  QPainterPath land;
  // With the odd-even rule a ring lying inside another is cut out of it, whichever way round its
  // points run.
  land.setFillRule(Qt::OddEvenFill);
  for (const std::vector<TilePixel>& ring : shapes.land) land.addPolygon(Polygon(ring));
  painter.fillPath(land, QColor::fromRgba(kLandColour));
  painter.setPen(QPen(QColor(0x6F, 0x9F, 0xB3), 1));
  for (const std::vector<TilePixel>& line : shapes.coasts) painter.drawPolyline(Polygon(line));
  QPen border(QColor(0x8E, 0x6F, 0x9A), 1.2);
  // Dash lengths are in pen widths: at a pen of 1.2 this gives dashes of 4.8 pixels and gaps of
  // 3.6.
  border.setDashPattern({4, 3});
  painter.setPen(border);
  for (const std::vector<TilePixel>& line : shapes.borders) painter.drawPolyline(Polygon(line));
  return image;
}

MapWidget::MapWidget(TileFetcher* fetcher, QWidget* parent)
    : QWidget(parent), fetcher_(fetcher), offline_tiles_(kOfflineTilesInMemory),
      track_tiles_(kOfflineTilesInMemory) {
  setMouseTracking(false);
  setAttribute(Qt::WA_OpaquePaintEvent);
  setMinimumSize(320, 240);
  view_.zoom = 2;
  // The repaint picks the new tile up through fetcher_->Tile, in place of the offline one drawn
  // until then.
  if (fetcher_) connect(fetcher_, &TileFetcher::tileArrived, this, [this] { update(); });
}

void MapWidget::SetContent(const MapTrack* track, MapPhotos* photos) {
  track_ = track;
  photos_ = photos;
  // The cache key names the tile and not the track, so tiles of the former track would otherwise
  // be shown for the new one. Offline tiles and markers do not depend on the content and stay.
  track_tiles_.clear();
  update();
}

void MapWidget::FitToContent() {
  WorldBox box = WorldBox::Empty();
  if (track_ && !track_->empty()) box = track_->box();
  if (photos_) {
    const WorldBox placed = photos_->PlacedBox();
    // A box with left beyond right is empty. Extending by its corners would bring in points where
    // no photo lies, so only a real box is joined, by two opposite corners.
    if (placed.left <= placed.right) {
      box.Extend(WorldPoint{placed.left, placed.top});
      box.Extend(WorldPoint{placed.right, placed.bottom});
    }
  }
  // Neither the track nor a photo gave a point: show the world at zoom 1, centred a little north
  // of the equator, which lies at y = 0.5.
  if (box.left > box.right) {
    SetView(MapView{WorldPoint{0.5, 0.4}, 1, width(), height()});
    return;
  }
  SetView(FitView(box, width(), height(), 24, 17));
}

// The size in `view` is ignored in favour of the widget's own. Only y is clamped: the world
// repeats sideways, so x may run past 0 or 1, but there is no copy above or below.
void MapWidget::SetView(const MapView& view) {
  view_ = view;
  view_.width = width();
  view_.height = height();
  view_.center.y = std::clamp(view_.center.y, 0.0, 1.0);
  update();
}

QPointF MapWidget::PixelOf(const LatLon& at) const {
  const WorldPoint point = view_.NearestCopy(ToWorld(at));
  return QPointF(view_.PixelX(point.x), view_.PixelY(point.y));
}

LatLon MapWidget::PositionAt(const QPointF& pixel) const {
  WorldPoint point = view_.WorldAt(pixel.x(), pixel.y());
  // floor rounds downwards, so this works on both sides: x = 1.25 becomes 0.25, and x = -0.1
  // becomes 0.9.
  point.x -= std::floor(point.x);  // back into the world that longitudes name
  return ToLatLon(point);
}

QString MapWidget::Attribution() const {
  QString text;
  // drew_fetched_ is set by DrawTiles, so this tells of the last paint; paintEvent asks for it
  // only after the tiles are drawn.
  if (drew_fetched_ && fetcher_ && fetcher_->source())
    text = QString::fromStdString(fetcher_->source()->attribution) + QStringLiteral(" | ");
  return text + QStringLiteral("Natural Earth");
}

// The cache owns the image and may delete it on a later insert, so the reference is for drawing at
// once and not for keeping.
const QImage& MapWidget::OfflineTile(const TileKey& key) {
  if (const QImage* known = offline_tiles_.object(Packed(key))) return *known;
  auto* image = new QImage(RenderBaseMapTile(key));
  offline_tiles_.insert(Packed(key), image);
  return *image;
}

void MapWidget::DrawTiles(QPainter& painter) {
  const std::vector<ViewTile> tiles = view_.Tiles();
  if (fetcher_) {
    std::vector<TileKey> keys;
    keys.reserve(tiles.size());
    for (const ViewTile& tile : tiles) keys.push_back(tile.key);
    // The fetcher is told of the whole view before the loop looks up single tiles.
    fetcher_->Want(keys);
  }
  drew_fetched_ = false;
  for (const ViewTile& tile : tiles) {
    const QImage* fetched = fetcher_ ? fetcher_->Tile(tile.key) : nullptr;
    drew_fetched_ = drew_fetched_ || fetched;
    // Whole pixels keep the tile from being resampled and blurred. DrawTrack rounds the same way,
    // so that the line stays in place on the map beneath.
    const QPointF at(std::round(tile.left), std::round(tile.top));
    painter.drawImage(at, fetched ? *fetched : OfflineTile(tile.key));
  }
}

// Needs a track: DrawTrack returns early when track_ is null or empty. As with OfflineTile, the
// reference holds only until a later insert.
const QImage& MapWidget::TrackTile(const TileKey& key) {
  if (const QImage* known = track_tiles_.object(Packed(key))) return *known;
  auto* image = new QImage(kTilePixels, kTilePixels, QImage::Format_ARGB32_Premultiplied);
  image->fill(Qt::transparent);
  QPainter painter(image);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QPen(QColor(0xD0, 0x30, 0x30, 220), 3, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  const WorldBox box = TileBox(key);
  // Pixels per unit of world width at this zoom: at zoom 3 the world is 2^3 = 8 tiles wide.
  const double scale = kTilePixels * std::ldexp(1.0, key.zoom);
  // The pen's width beyond the tile's edge: a line just outside it still shows at the edge.
  const double spare = 4 / scale;
  QPolygonF line;
  for (const MapLine& piece : track_->Lines(key.zoom)) {
    // A track beyond the 180th meridian runs on past x = 1: it shows on the tiles of each copy.
    for (const double shift : {-1.0, 0.0, 1.0}) {
      const WorldBox moved{piece.box.left + shift, piece.box.top, piece.box.right + shift, piece.box.bottom};
      if (!moved.Intersects(WorldBox{box.left - spare, box.top - spare, box.right + spare, box.bottom + spare}))
        continue;
      line.clear();
      for (const WorldPoint& point : piece.points)
        line << QPointF((point.x + shift - box.left) * scale, (point.y - box.top) * scale);
      painter.drawPolyline(line);
    }
  }
  painter.end();
  track_tiles_.insert(Packed(key), image);
  return *image;
}

// Markers are never evicted, and a std::map does not move its entries, so these references stay
// valid while others are added.
const QImage& MapWidget::Marker(const QColor& colour, bool selected) {
  const auto key = std::make_pair(colour.rgba(), selected);
  const auto known = markers_.find(key);
  if (known != markers_.end()) return known->second;
  const double radius = selected ? kPhotoRadius + 2 : kPhotoRadius;
  // The 4 extra pixels hold the outline, half of which falls outside the circle: a radius of 6
  // gives a 16 pixel image, the selected radius of 8 gives 20.
  const int size = static_cast<int>(std::ceil(2 * radius + 4));
  QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QPen(selected ? QColor(0xFF, 0xD6, 0x00) : QColor(Qt::white), selected ? 3 : 2));
  painter.setBrush(colour);
  painter.drawEllipse(QPointF(size / 2.0, size / 2.0), radius, radius);
  painter.end();
  return markers_.emplace(key, std::move(image)).first->second;
}

void MapWidget::DrawTrack(QPainter& painter) {
  if (!track_ || track_->empty()) return;
  for (const ViewTile& tile : view_.Tiles())
    painter.drawImage(QPointF(std::round(tile.left), std::round(tile.top)), TrackTile(tile.key));
}

void MapWidget::DrawPhotos(QPainter& painter) {
  if (!photos_) return;
  const std::vector<MapPhoto>& photos = photos_->photos();
  // Markers reach up to 10 pixels from their centre, so a photo just outside the widget may still
  // show its edge.
  const QRectF room = QRectF(rect()).adjusted(-20, -20, 20, 20);
  // The selected photos last, on top.
  for (const bool selected : {false, true}) {
    for (size_t i = 0; i < photos.size(); ++i) {
      const MapPhoto& photo = photos[i];
      if (!photo.position || photo.selected != selected) continue;
      QPointF at = PixelOf(photo.position->at);
      // While dragged, the marker follows the pointer; the photo's own position does not change
      // here. An empty pressed_photo_ equals no index.
      if (pressed_photo_ == i && moved_) at = drag_at_;
      if (!room.contains(at)) continue;
      const QImage& marker = Marker(PhotoColour(photo), selected);
      painter.drawImage(QPointF(std::round(at.x() - marker.width() / 2.0),
                                std::round(at.y() - marker.height() / 2.0)),
                        marker);
    }
  }
}

void MapWidget::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  DrawTiles(painter);
  painter.setRenderHint(QPainter::Antialiasing);
  DrawTrack(painter);
  DrawPhotos(painter);
  // The attribution, as the tiles' licences ask.
  const QString attribution = Attribution();
  const QFontMetrics metrics(font());
  const QRect box = metrics.boundingRect(attribution).adjusted(-4, -2, 4, 2);
  const QRect corner(width() - box.width(), height() - box.height(), box.width(), box.height());
  painter.fillRect(corner, QColor(255, 255, 255, 200));
  painter.setPen(Qt::black);
  painter.drawText(corner, Qt::AlignCenter, attribution);
}

void MapWidget::resizeEvent(QResizeEvent*) {
  view_.width = width();
  view_.height = height();
}

void MapWidget::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  pressed_at_ = event->position().toPoint();
  // Panning is reckoned from this starting centre on every move, so rounding does not add up over
  // a long drag.
  pressed_center_ = view_.center;
  moved_ = false;
  pressed_photo_.reset();
  if (photos_) {
    pressed_photo_ = photos_->PhotoNear(view_, event->position().x(), event->position().y(), kPickReach);
    if (pressed_photo_) {
      const bool add = event->modifiers() & Qt::ControlModifier;
      // A press on a photo of the selection keeps the selection, so that it can be dragged.
      if (add || !photos_->photos()[*pressed_photo_].selected) {
        photos_->Select(*pressed_photo_, add);
        emit selectionChanged();
      }
      update();
    }
  }
}

void MapWidget::mouseMoveEvent(QMouseEvent* event) {
  if (!pressed_at_) return;
  const QPoint now = event->position().toPoint();
  // A shift of (1, 1) counts 2 and is still a click; (2, 1) counts 3 and starts a drag. Once
  // moved_ is set, coming back to the start does not make it a click again.
  if (!moved_ && (now - *pressed_at_).manhattanLength() < kDragThreshold) return;
  moved_ = true;
  if (pressed_photo_) {
    drag_at_ = event->position();
  } else {
    const double pixels = view_.WorldPixels();
    // The centre goes against the mouse so that the map follows it: 100 pixels to the right in a
    // world 1024 pixels wide takes about 0.098 from x.
    view_.center.x = pressed_center_.x - (now.x() - pressed_at_->x()) / pixels;
    view_.center.y = std::clamp(pressed_center_.y - (now.y() - pressed_at_->y()) / pixels, 0.0, 1.0);
  }
  update();
}

void MapWidget::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton || !pressed_at_) return;
  // The press is copied and cleared before any signal goes out, so that slots that call back or
  // repaint find no drag in progress.
  const std::optional<size_t> photo = pressed_photo_;
  const bool moved = moved_;
  pressed_at_.reset();
  pressed_photo_.reset();
  moved_ = false;
  if (photo && moved) {
    const LatLon at = PositionAt(event->position());
    emit photoDropped(static_cast<int>(*photo), at.latitude, at.longitude);
  } else if (!photo && !moved && photos_ && !(event->modifiers() & Qt::ControlModifier)) {
    // A click beside every photo clears the selection.
    if (!photos_->Selected().empty()) {
      photos_->SetSelected({});
      emit selectionChanged();
    }
  }
  update();
}

void MapWidget::wheelEvent(QWheelEvent* event) {
  // One zoom level per event, however large its delta; a purely sideways scroll has y = 0 and is
  // ignored.
  const int steps = event->angleDelta().y() > 0 ? 1 : event->angleDelta().y() < 0 ? -1 : 0;
  if (steps == 0) return;
  SetView(ZoomedAbout(view_, steps, event->position().x(), event->position().y()));
}

}  // namespace viva
