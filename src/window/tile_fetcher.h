// Map tiles fetched by the program itself, as OpenStreetMap's tile usage policy asks of
// applications (map/tile_source.h): an identifying User-Agent, a disk cache that keeps each tile as
// its headers say (else 7 days) and answers from it while the tile is fresh, at most two downloads
// at once and only the tiles in view. Tiles arrive in memory; the view asks for them again when it
// repaints.
#pragma once

#include <optional>

#include <QCache>
#include <QImage>
#include <QNetworkDiskCache>
#include <QObject>
#include <QString>

#include "map/projection.h"
#include "map/tile_source.h"

class QNetworkAccessManager;
class QNetworkReply;

namespace viva {

// The disk cache with the policy's lifetime: the expiry of each stored tile is TileExpiry's.
class TileDiskCache : public QNetworkDiskCache {
  Q_OBJECT

 public:
  using QNetworkDiskCache::QNetworkDiskCache;
  QIODevice* prepare(const QNetworkCacheMetaData& meta_data) override;
  void updateMetaData(const QNetworkCacheMetaData& meta_data) override;

  // The meta data as it is stored: with TileExpiry's expiration, and not kept for "no-store".
  static QNetworkCacheMetaData WithPolicy(QNetworkCacheMetaData meta_data);
};

// "viva/VERSION (+ADDRESS)", the project's version and address.
QString ViewerUserAgent();

class TileFetcher : public QObject {
  Q_OBJECT

 public:
  // `cache_folder`: where the disk cache keeps tiles (created when needed).
  TileFetcher(const QString& cache_folder, QObject* parent = nullptr);

  // The server to fetch from; empty: none (the offline base map alone).
  void SetSource(const std::optional<TileSource>& source);
  const std::optional<TileSource>& source() const { return source_; }

  // The tiles in view, most wanted first: those not in memory are fetched as the queue allows.
  void Want(const std::vector<TileKey>& tiles);
  // A tile in memory, or null.
  const QImage* Tile(const TileKey& key) const;
  // The tile's last fetch failed (no network, the server refused it).
  bool Failed(const TileKey& key) const { return queue_.Failed(key); }

  QNetworkAccessManager* network() const { return network_; }

 signals:
  void tileArrived();
  void tileFailed();

 private:
  void Pump();
  void Arrived(QNetworkReply* reply, const TileKey& key, int generation);

  QNetworkAccessManager* network_;
  TileQueue queue_;
  QCache<quint64, QImage> memory_;
  std::optional<TileSource> source_;
  int generation_ = 0;  // counts the sources set; a reply of an earlier one is dropped
};

}  // namespace viva
