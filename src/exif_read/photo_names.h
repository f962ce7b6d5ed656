// Which files viva takes for photos by their names: the one list of extensions that the command
// line's folder expansion and both windows' file lists use, so that a photo format that viva learns
// to read is listed everywhere once it is added here.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace viva {

// The extensions of the photo formats viva reads, lower case, with their dot (".jpg", ".heic",
// ".dng", ".nef", ...), in the order a file dialog or a file mask lists them. Formats that viva
// refuses (CRW, MRW, X3F) are not among them: a folder stands for the photos viva can tag.
const std::vector<std::string>& PhotoExtensions();

// True for a name whose extension is one of PhotoExtensions(), in any letter case. The name alone
// decides: nothing is read, and a folder named "x.jpg" is the caller's to tell apart.
bool IsPhotoName(const std::filesystem::path& name);

}  // namespace viva
