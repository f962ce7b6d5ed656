// Shortening a path so that it fits a label of fixed width, the way the window shows the track log
// and the save folder: leading folders give way to "...", the file or folder name itself stays.
#pragma once

#include <functional>
#include <string>

namespace viva {

// Shortens `path` (UTF-8, its separators being `separator`) until `fits` accepts it or nothing is
// left to cut. The path is taken as drive (the first two characters when the second is ':'),
// folder part (up to and including the last separator) and last component. Each step: a folder
// part that is just the root marker (separator, "...", separator) becomes "..." + separator and
// the drive goes; otherwise a non-empty folder part loses its first folder, the rest being put
// behind "..." + separator (a leading separator stays in front; an earlier "..." is not a folder);
// an empty folder part lets the drive go. So C:\A\B\C\x becomes C:\...\B\C\x, C:\...\C\x,
// C:\...\x, ...\x and x. The last component is never cut, so the result may still not fit. Always
// ends: every step removes a folder, a marker or the drive. The separator is ASCII, so no
// multi-byte character is ever split.
std::string ShortenPath(const std::string& path, char separator,
                        const std::function<bool(const std::string&)>& fits);

}  // namespace viva
