// Folders named on viva-cli's command line: the photos in them.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/path_list.h"

namespace viva {

// The arguments with every folder replaced by its photos (IsPhotoName; regular files or links
// to them), sorted by name within each folder; other arguments stay as they are, in their place.
// Arguments that name no folder come back as the list given, not copied. With `recursive`, the
// files of subfolders follow those of their folder, subfolder by subfolder in name order. Never
// follows a symbolic link to a folder (no loop can make it go round), and never enters a folder
// named "VAZIder" (viva's default save folder) nor the folder `skip` (the chosen save folder),
// whose photos are results, not originals. A folder that cannot be listed adds its message to
// `problems`. Reads folder listings only.
PathList ExpandPhotoArguments(PathList arguments, bool recursive,
                              const std::optional<std::filesystem::path>& skip,
                              std::vector<std::string>& problems);

}  // namespace viva
