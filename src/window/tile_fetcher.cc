/*
 * Fetches map tiles over HTTP and keeps the decoded pictures in memory under a packed tile key.
 * Want() hands the tiles missing from memory to the queue, Pump() starts a request for each key
 * the queue releases, and Arrived() stores the picture, emits a signal and pumps again, so each
 * finished reply of the current source draws the next. SetSource() starts over with a new
 * generation number, by which replies to earlier requests are recognised. The disk cache below
 * sits under the network manager and rewrites expiry dates as entries are stored.
 */
#include "window/tile_fetcher.h"

#include <QDateTime>
#include <QDir>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>

namespace viva {

namespace {

#ifndef VIVA_VERSION
#define VIVA_VERSION "unknown"
#endif
#ifndef VIVA_PROJECT_ADDRESS
#define VIVA_PROJECT_ADDRESS "unknown"
#endif

// Tiles held in memory: about 64 MB of 256 × 256 pictures.
constexpr int kTilesInMemory = 256;

// Zoom, x and y share one integer: y in bits 0 to 23, x in bits 24 to 47, zoom above. Zoom 3, x 5,
// y 2 gives (3 << 48) + (5 << 24) + 2. Keys stay distinct only while x and y are below 2^24.
quint64 Packed(const TileKey& key) {
  return (quint64(key.zoom) << 48) | (quint64(key.x) << 24) | quint64(key.y);
}

// A missing header and one that is no date, such as "0", both come back empty, so TileExpiry
// cannot tell them apart.
std::optional<int64_t> HttpDate(const QByteArray& text) {
  if (text.isEmpty()) return std::nullopt;
  const QDateTime time = QDateTime::fromString(QString::fromLatin1(text).trimmed(), Qt::RFC2822Date);
  if (!time.isValid()) return std::nullopt;
  return time.toSecsSinceEpoch();
}

}  // namespace

QNetworkCacheMetaData TileDiskCache::WithPolicy(QNetworkCacheMetaData meta_data) {
  QByteArray cache_control, expires, date;
  for (const auto& [name, value] : meta_data.rawHeaders()) {
    // HTTP header names may come in any case, hence the comparison in lower case.
    const QByteArray lower = name.toLower();
    if (lower == "cache-control") cache_control = value;
    if (lower == "expires") expires = value;
    if (lower == "date") date = value;
  }
  const TileFreshness freshness =
      TileExpiry(cache_control.toStdString(), HttpDate(expires), HttpDate(date),
                 QDateTime::currentSecsSinceEpoch());
  meta_data.setExpirationDate(QDateTime::fromSecsSinceEpoch(freshness.expires, Qt::UTC));
  if (!freshness.store) meta_data.setSaveToDisk(false);
  return meta_data;
}

QIODevice* TileDiskCache::prepare(const QNetworkCacheMetaData& meta_data) {
  return QNetworkDiskCache::prepare(WithPolicy(meta_data));
}

// Covers entries whose headers are renewed without a new body, as after a 304 answer; without it
// they would bypass the tile policy.
void TileDiskCache::updateMetaData(const QNetworkCacheMetaData& meta_data) {
  QNetworkDiskCache::updateMetaData(WithPolicy(meta_data));
}

QString ViewerUserAgent() {
  return QString::fromStdString(TileUserAgent(VIVA_VERSION, VIVA_PROJECT_ADDRESS));
}

TileFetcher::TileFetcher(const QString& cache_folder, QObject* parent)
    : QObject(parent), network_(new QNetworkAccessManager(this)), memory_(kTilesInMemory) {
  auto* cache = new TileDiskCache(this);
  QDir().mkpath(cache_folder);
  cache->setCacheDirectory(cache_folder);
  cache->setMaximumCacheSize(200 * 1024 * 1024);
  network_->setCache(cache);
}

void TileFetcher::SetSource(const std::optional<TileSource>& source) {
  source_ = source;
  ++generation_;
  queue_.Reset();
  // The packed keys do not name the source, so pictures of the previous one would otherwise be
  // shown for the new one.
  memory_.clear();
}

void TileFetcher::Want(const std::vector<TileKey>& tiles) {
  if (!source_) return;
  std::vector<TileKey> missing;
  for (const TileKey& key : tiles) {
    if (!memory_.contains(Packed(key))) missing.push_back(key);
  }
  queue_.Want(missing, QDateTime::currentSecsSinceEpoch());
  Pump();
}

// The cache keeps ownership: the pointer holds only until a later insert evicts the tile or
// SetSource() clears the memory, so use it at once and do not store it.
const QImage* TileFetcher::Tile(const TileKey& key) const { return memory_.object(Packed(key)); }

void TileFetcher::Pump() {
  while (source_) {
    const std::optional<TileKey> key = queue_.Next();
    if (!key) return;
    QNetworkRequest request(QUrl(QString::fromStdString(TileUrl(*source_, *key))));
    request.setHeader(QNetworkRequest::UserAgentHeader, ViewerUserAgent());
    // The cache answers while a tile is fresh, and asks the server again with the tile's validators
    // once it is not; never a "no-cache" request of our own.
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::PreferNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, true);
    request.setTransferTimeout(30000);
    QNetworkReply* reply = network_->get(request);
    const int generation = generation_;
    const TileKey wanted = *key;
    connect(reply, &QNetworkReply::finished, this,
            [this, reply, wanted, generation] { Arrived(reply, wanted, generation); });
  }
}

void TileFetcher::Arrived(QNetworkReply* reply, const TileKey& key, int generation) {
  reply->deleteLater();
  // This must come before the queue, the memory and the signals are touched: the same key may by
  // now be wanted from another source.
  if (generation != generation_) return;
  QImage image;
  const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
  // Status 0 means the reply carried no HTTP status, as with an address that is not HTTP. Data
  // that does not decode leaves the image null and counts as a failure.
  if (reply->error() == QNetworkReply::NoError && (status == 200 || status == 0 || status == 304))
    image.loadFromData(reply->readAll());
  const bool loaded = !image.isNull();
  queue_.Finished(key, loaded, QDateTime::currentSecsSinceEpoch());
  if (loaded) {
    // The cache takes ownership of the new image. Each entry has the default cost of 1, so the
    // limit of 256 counts tiles.
    memory_.insert(Packed(key), new QImage(image.convertToFormat(QImage::Format_ARGB32_Premultiplied)));
    emit tileArrived();
  } else {
    emit tileFailed();
  }
  Pump();
}

}  // namespace viva
