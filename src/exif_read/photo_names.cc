#include "exif_read/photo_names.h"

#include <algorithm>
#include <cctype>

#include "platform/path_text.h"
#include "platform/stream.h"

namespace viva {

const std::vector<std::string>& PhotoExtensions() {
  // JPEG; HEIF (HEIC, the HIF of Canon, Sony and Fujifilm cameras, AVIF); TIFF and DNG; the RAW
  // formats whose shooting time viva reads (their GPS goes into a sidecar).
  static const std::vector<std::string> extensions = {
      ".jpg", ".jpeg", ".heic", ".heif", ".hif",  ".avif", ".tif", ".tiff", ".dng",
      ".cr2", ".cr3",  ".nef",  ".nrw",  ".arw",  ".sr2",  ".srf", ".orf",  ".rw2",
      ".rwl", ".pef",  ".srw",  ".3fr",  ".fff",  ".erf",  ".iiq", ".dcr",  ".kdc",
      ".mos", ".mef",  ".raf"};
  return extensions;
}

bool IsPhotoName(const std::filesystem::path& name) {
  std::string extension = PathText(name.extension());
  for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const std::vector<std::string>& known = PhotoExtensions();
  return std::find(known.begin(), known.end(), extension) != known.end();
}

}  // namespace viva
