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
               PathList& photos, std::vector<std::string>& problems) {
  PathList names;  // the JPEG files' names: a folder may hold a hundred thousand
  std::vector<fs::path> subfolders;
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
    } else if (entry.is_regular_file(status_error)) {
      const fs::path name = entry.path().filename();
      if (IsJpegName(name)) names.push_back(name);
    }
  }
  if (error) {
    problems.push_back(PathText(folder) + ": the folder cannot be listed: " + error.message());
    return;
  }
  // By name, as paths in one folder order; each is spelt as the listing spells it, folder / name.
  std::vector<uint32_t> order(names.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = static_cast<uint32_t>(i);
  std::sort(order.begin(), order.end(),
            [&names](uint32_t a, uint32_t b) { return names.Native(a) < names.Native(b); });
  size_t characters = 0;
  for (size_t i = 0; i < names.size(); ++i) {
    characters += folder.native().size() + 1 + names.Native(i).size();
  }
  photos.reserve(names.size(), characters);
  for (const uint32_t i : order) photos.push_back(folder / names[i]);
  std::sort(subfolders.begin(), subfolders.end());
  for (const fs::path& subfolder : subfolders) AddFolder(subfolder, recursive, skip, photos, problems);
}

}  // namespace

bool IsJpegName(const fs::path& name) {
  const std::string extension = Lower(PathText(name.extension()));
  return extension == ".jpg" || extension == ".jpeg";
}

PathList ExpandPhotoArguments(PathList arguments, bool recursive,
                              const std::optional<fs::path>& skip,
                              std::vector<std::string>& problems) {
  // Most commands name photos only: their list is the one given. From the first folder on, the
  // photos go to a list of their own.
  size_t first_folder = 0;
  std::error_code error;
  while (first_folder < arguments.size() && !fs::is_directory(arguments[first_folder], error)) {
    ++first_folder;
  }
  if (first_folder == arguments.size()) return arguments;
  PathList photos;
  for (size_t i = 0; i < first_folder; ++i) photos.push_back(arguments.Native(i));
  AddFolder(arguments[first_folder], recursive, skip, photos, problems);
  for (size_t i = first_folder + 1; i < arguments.size(); ++i) {
    if (fs::is_directory(arguments[i], error))
      AddFolder(arguments[i], recursive, skip, photos, problems);
    else
      photos.push_back(arguments.Native(i));
  }
  return photos;
}

}  // namespace viva
