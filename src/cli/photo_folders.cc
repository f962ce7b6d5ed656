#include "cli/photo_folders.h"

#include <algorithm>

#include "exif_read/photo_names.h"
#include "platform/file_services.h"
#include "platform/file_system.h"
#include "platform/path_text.h"
#include "platform/stream.h"
#include "run/batch_run.h"

namespace viva {

namespace fs = std::filesystem;

namespace {


bool IsSkipped(const fs::path& folder, const std::optional<fs::path>& skip) {
  return skip && SameFolder(folder, *skip);
}

void AddFolder(const fs::path& folder, bool recursive, const std::optional<fs::path>& skip,
               PathList& photos, std::vector<std::string>& problems) {
  PathList names;  // the photos' names: a folder may hold a hundred thousand
  std::vector<fs::path> subfolders;
  std::string why;
  const bool listed = ListFolder(
      folder,
      [&](const FolderEntry& entry) {
        if (entry.link && entry.kind == PathKind::kFolder) return;
        if (entry.kind == PathKind::kFolder) {
          if (recursive && entry.name != kDefaultSaveFolderName &&
              !IsSkipped(folder / entry.name, skip))
            subfolders.push_back(folder / entry.name);
        } else if (entry.kind == PathKind::kFile) {
          if (IsPhotoName(entry.name)) names.push_back(entry.name);
        }
      },
      why);
  if (!listed) {
    problems.push_back(PathText(folder) + ": the folder cannot be listed: " + why);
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

PathList ExpandPhotoArguments(PathList arguments, bool recursive,
                              const std::optional<fs::path>& skip,
                              std::vector<std::string>& problems) {
  // Most commands name photos only: their list is the one given. From the first folder on, the
  // photos go to a list of their own.
  size_t first_folder = 0;
  while (first_folder < arguments.size() && !IsFolder(arguments[first_folder])) ++first_folder;
  if (first_folder == arguments.size()) return arguments;
  PathList photos;
  for (size_t i = 0; i < first_folder; ++i) photos.push_back(arguments.Native(i));
  AddFolder(arguments[first_folder], recursive, skip, photos, problems);
  for (size_t i = first_folder + 1; i < arguments.size(); ++i) {
    if (IsFolder(arguments[i]))
      AddFolder(arguments[i], recursive, skip, photos, problems);
    else
      photos.push_back(arguments.Native(i));
  }
  return photos;
}

}  // namespace viva
