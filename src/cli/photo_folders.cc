#include "cli/photo_folders.h"

#include <algorithm>
#include <cctype>
#include <system_error>

#include "platform/stream.h"

namespace viva {

namespace fs = std::filesystem;

namespace {

constexpr char kDefaultSaveFolderName[] = "VAZIder";

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

bool SameFolder(const fs::path& a, const std::optional<fs::path>& b) {
  if (!b) return false;
  std::error_code error;
  return fs::equivalent(a, *b, error);
}

void AddFolder(const fs::path& folder, bool recursive, const std::optional<fs::path>& skip,
               std::vector<fs::path>& photos, std::vector<std::string>& problems) {
  std::vector<fs::path> files, subfolders;
  std::error_code error;
  fs::directory_iterator it(folder, error);
  for (; !error && it != fs::directory_iterator(); it.increment(error)) {
    const fs::directory_entry& entry = *it;
    std::error_code status_error;
    if (entry.is_symlink(status_error) && entry.is_directory(status_error)) continue;
    if (entry.is_directory(status_error)) {
      if (recursive && entry.path().filename() != kDefaultSaveFolderName &&
          !SameFolder(entry.path(), skip))
        subfolders.push_back(entry.path());
    } else if (entry.is_regular_file(status_error) && IsJpegName(entry.path().filename())) {
      files.push_back(entry.path());
    }
  }
  if (error) {
    problems.push_back(PathText(folder) + ": the folder cannot be listed: " + error.message());
    return;
  }
  std::sort(files.begin(), files.end());
  std::sort(subfolders.begin(), subfolders.end());
  photos.insert(photos.end(), files.begin(), files.end());
  for (const fs::path& subfolder : subfolders) AddFolder(subfolder, recursive, skip, photos, problems);
}

}  // namespace

bool IsJpegName(const fs::path& name) {
  const std::string extension = Lower(PathText(name.extension()));
  return extension == ".jpg" || extension == ".jpeg";
}

std::vector<fs::path> ExpandPhotoArguments(const std::vector<fs::path>& arguments, bool recursive,
                                           const std::optional<fs::path>& skip,
                                           std::vector<std::string>& problems) {
  std::vector<fs::path> photos;
  photos.reserve(arguments.size());  // exact when no folder is named
  for (const fs::path& argument : arguments) {
    std::error_code error;
    if (fs::is_directory(argument, error))
      AddFolder(argument, recursive, skip, photos, problems);
    else
      photos.push_back(argument);
  }
  return photos;
}

}  // namespace viva
