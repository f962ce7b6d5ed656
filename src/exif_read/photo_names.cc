#include "exif_read/photo_names.h"

#include <algorithm>
#include <cctype>

#include "platform/stream.h"

namespace viva {

const std::vector<std::string>& PhotoExtensions() {
  static const std::vector<std::string> extensions = {".jpg", ".jpeg"};
  return extensions;
}

bool IsPhotoName(const std::filesystem::path& name) {
  std::string extension = PathText(name.extension());
  for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const std::vector<std::string>& known = PhotoExtensions();
  return std::find(known.begin(), known.end(), extension) != known.end();
}

}  // namespace viva
