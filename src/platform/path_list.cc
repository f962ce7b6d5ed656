#include "platform/path_list.h"

#include <algorithm>
#include <limits>
#include <stdexcept>

namespace viva {

PathList::PathList(std::initializer_list<std::filesystem::path> paths) {
  size_t characters = 0;
  for (const std::filesystem::path& path : paths) characters += path.native().size();
  reserve(paths.size(), characters);
  for (const std::filesystem::path& path : paths) push_back(path);
}

namespace {

// Room for `wanted` elements, and never less than twice the room before: a list that many calls
// fill (the files of many folders, one after another) is copied a few times, not once a call.
template <class Vector>
void Grow(Vector& elements, size_t wanted) {
  if (wanted > elements.capacity()) elements.reserve(std::max(wanted, 2 * elements.capacity()));
}

}  // namespace

void PathList::reserve(size_t paths, size_t characters) {
  Grow(ends_, ends_.size() + paths);
  Grow(characters_, characters_.size() + characters);
}

void PathList::push_back(Text native) {
  if (native.size() > std::numeric_limits<uint32_t>::max() - characters_.size()) {
    throw std::length_error("too many characters in one list of paths");
  }
  characters_.insert(characters_.end(), native.begin(), native.end());
  ends_.push_back(static_cast<uint32_t>(characters_.size()));
}

PathList::Text PathList::FileName(size_t place) const {
  const Text path = Native(place);
#ifdef _WIN32
  // Everything after the last separator, when that lies beyond any root name ("C:", "\\server").
  const size_t separator = path.find_last_of(L"\\/");
  if (separator != Text::npos && separator >= 2) return path.substr(separator + 1);
  // A short path may be or hold a root name, whose rules std::filesystem knows. The file name is
  // always the path's last characters.
  return path.substr(path.size() - std::filesystem::path(path).filename().native().size());
#else
  // Everything after the last separator: empty when the path ends with one, the whole path when
  // it has none (npos + 1 is 0).
  return path.substr(path.rfind('/') + 1);
#endif
}

}  // namespace viva
