#include "desk/path_shortening.h"

namespace viva {

namespace {

// Drops the first folder of a non-empty folder part.
std::string CutFirstFolder(std::string folder, char separator) {
  const std::string marker = std::string("...") + separator;
  if (folder == std::string(1, separator)) return std::string();
  const bool rooted = !folder.empty() && folder.front() == separator;
  if (rooted) folder.erase(0, 1);
  if (folder.rfind(marker, 0) == 0) folder.erase(0, marker.size());
  const size_t end = folder.find(separator);
  folder = end != std::string::npos ? marker + folder.substr(end + 1) : std::string();
  if (rooted) folder.insert(folder.begin(), separator);
  return folder;
}

}  // namespace

std::string ShortenPath(const std::string& path, char separator,
                        const std::function<bool(const std::string&)>& fits) {
  const size_t last_separator = path.rfind(separator);
  const size_t name_start = last_separator == std::string::npos ? 0 : last_separator + 1;
  std::string folder = path.substr(0, name_start);
  const std::string name = path.substr(name_start);
  std::string drive;
  if (folder.size() >= 2 && folder[1] == ':') {
    drive = folder.substr(0, 2);
    folder.erase(0, 2);
  }
  const std::string root_marker = separator + std::string("...") + separator;

  std::string result = path;
  while ((!folder.empty() || !drive.empty()) && !fits(result)) {
    if (folder == root_marker) {
      drive.clear();
      folder = std::string("...") + separator;
    } else if (folder.empty()) {
      drive.clear();
    } else {
      folder = CutFirstFolder(folder, separator);
    }
    result = drive + folder + name;
  }
  return result;
}

}  // namespace viva
