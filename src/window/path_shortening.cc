#include "window/path_shortening.h"

namespace viva {

namespace {

// Drops the first folder of a non-empty folder part.
QString CutFirstFolder(QString folder, QChar separator) {
  const QString marker = QStringLiteral("...") + separator;
  if (folder == QString(separator)) return QString();
  const bool rooted = folder.startsWith(separator);
  if (rooted) folder.remove(0, 1);
  if (folder.startsWith(marker)) folder.remove(0, marker.size());
  const int end = folder.indexOf(separator);
  folder = end >= 0 ? marker + folder.mid(end + 1) : QString();
  if (rooted) folder.prepend(separator);
  return folder;
}

}  // namespace

QString ShortenPath(const QString& path, QChar separator,
                    const std::function<bool(const QString&)>& fits) {
  const int last_separator = path.lastIndexOf(separator);
  QString folder = path.left(last_separator + 1);
  const QString name = path.mid(last_separator + 1);
  QString drive;
  if (folder.size() >= 2 && folder[1] == QLatin1Char(':')) {
    drive = folder.left(2);
    folder.remove(0, 2);
  }
  const QString root_marker = separator + QStringLiteral("...") + separator;

  QString result = path;
  while ((!folder.isEmpty() || !drive.isEmpty()) && !fits(result)) {
    if (folder == root_marker) {
      drive.clear();
      folder = QStringLiteral("...") + separator;
    } else if (folder.isEmpty()) {
      drive.clear();
    } else {
      folder = CutFirstFolder(folder, separator);
    }
    result = drive + folder + name;
  }
  return result;
}

}  // namespace viva
