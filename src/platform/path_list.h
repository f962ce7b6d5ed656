// Many paths in little room: the photos of a command line or of a selection. Held as
// std::filesystem::path, a hundred thousand photos would cost 40 bytes each, and for each one with
// a folder part a list of its components on the heap as well.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <string_view>
#include <vector>

namespace viva {

// Paths in the order they were added: their native characters one after another in one buffer,
// and where each one ends as a 32-bit offset, so that a path costs its characters and 4 bytes. A
// path comes back as a std::filesystem::path where a file is opened, and as a view of its
// characters where it is only compared or told.
class PathList {
 public:
  using Char = std::filesystem::path::value_type;
  using Text = std::basic_string_view<Char>;  // a path's native characters

  // Walks the list, making each path as it is reached.
  class Iterator {
   public:
    Iterator(const PathList& list, size_t place) : list_(&list), place_(place) {}
    std::filesystem::path operator*() const { return (*list_)[place_]; }
    Iterator& operator++() {
      ++place_;
      return *this;
    }
    friend bool operator==(const Iterator&, const Iterator&) = default;

   private:
    const PathList* list_;
    size_t place_;
  };

  PathList() = default;
  PathList(std::initializer_list<std::filesystem::path> paths);

  size_t size() const { return ends_.size(); }
  bool empty() const { return ends_.empty(); }
  // Room for `paths` more paths of `characters` native characters in all, so that adding them
  // does not copy the list again. A list that was empty gets just that room; one that has room
  // already gets at least twice as much.
  void reserve(size_t paths, size_t characters);

  // Adds a path at the end. Throws std::length_error when the list's characters would reach 4 GiB.
  void push_back(const std::filesystem::path& path) { push_back(Text(path.native())); }
  void push_back(Text native);

  // REQUIRES: place < size().
  std::filesystem::path operator[](size_t place) const { return std::filesystem::path(Native(place)); }
  Text Native(size_t place) const {
    const uint32_t begin = place == 0 ? 0 : ends_[place - 1];
    return Text(characters_.data() + begin, ends_[place] - begin);
  }
  // The characters of (*this)[place].filename(), without making the path: the end of Native(place).
  Text FileName(size_t place) const;

  Iterator begin() const { return Iterator(*this, 0); }
  Iterator end() const { return Iterator(*this, size()); }

  // The same paths, spelt alike, in the same order.
  friend bool operator==(const PathList&, const PathList&) = default;

 private:
  std::vector<Char> characters_;
  std::vector<uint32_t> ends_;  // one past each path's last character in characters_
};

}  // namespace viva
