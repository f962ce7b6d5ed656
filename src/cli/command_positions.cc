/*
 * Joins positions given by hand to the photos of the command. Read loads the lines and appends
 * their photos to the options; JoinPhotos, called on the resulting list, indexes the lines by
 * photo key and drops repeats; Of then looks up one run's photos in that index. The order matters:
 * before JoinPhotos the index is empty and Of finds nothing. Without position lines, JoinPhotos
 * and Of do nothing.
 */
#include "cli/command_positions.h"

#include <set>
#include <string>

#include "cli/cli_run.h"
#include "platform/file_services.h"
#include "platform/file_system.h"
#include "platform/path_text.h"
#include "platform/stream.h"

namespace viva {

namespace {

constexpr char kProgram[] = "viva-cli: ";

}  // namespace

// A photo's folder by its identity (the same folder however it is spelt), and its name.
std::filesystem::path CommandPositions::Key(const std::filesystem::path& photo) {
  const std::filesystem::path spelt = FolderOf(photo);
  // Each spelling of a folder is resolved once and kept, since many photos share a folder.
  auto known = folders_.find(spelt);
  if (known == folders_.end()) known = folders_.emplace(spelt, FolderIdentity(spelt)).first;
  return known->second / photo.filename();
}

StepEnd CommandPositions::Read(CliOptions& options, std::ostream& err) {
  if (options.positions.empty()) return std::nullopt;
  try {
    lines_ = ReadPositionsFile(options.positions);
  } catch (const std::exception& e) {
    err << kProgram << "--positions: " << e.what() << "; nothing was read or written\n";
    return kExitEndedEarly;
  }
  if (lines_.empty()) {
    err << kProgram << "--positions " << PathText(options.positions) << " names no photo\n";
    return kExitUsage;
  }
  // Appended after the command line's own photos; JoinPhotos counts on them being last.
  for (const PositionLine& line : lines_) options.photos.push_back(line.photo);
  return std::nullopt;
}

StepEnd CommandPositions::JoinPhotos(const CliOptions& options, PathList& photos, std::ostream& err) {
  if (lines_.empty()) return std::nullopt;
  // emplace keeps the first line when two have the same key.
  for (size_t i = 0; i < lines_.size(); ++i) line_of_.emplace(Key(lines_[i].photo), i);
  // The file's photos stand at the end of the list: one of them that came before is dropped
  // there. Photos the command line itself names twice stay, for GroupByFolder to refuse.
  const size_t named = photos.size() - lines_.size();
  std::set<std::filesystem::path> seen;
  PathList joined;
  for (size_t i = 0; i < photos.size(); ++i) {
    const std::filesystem::path key = Key(photos[i]);
    const bool first = seen.insert(key).second;
    if (i >= named && !first) continue;
    joined.push_back(photos.Native(i));
  }
  photos = std::move(joined);
  // With a track, a photo without a line is let through.
  if (options.track.empty()) {
    for (const std::filesystem::path& photo : photos) {
      if (line_of_.count(Key(photo))) continue;
      err << kProgram << PathText(photo) << ": no position in --positions "
          << PathText(options.positions) << ", and no --track to place it\n";
      return kExitUsage;
    }
  }
  return std::nullopt;
}

std::vector<GivenPosition> CommandPositions::Of(const PathList& selection) {
  std::vector<GivenPosition> given;
  if (lines_.empty()) return given;
  for (size_t place = 0; place < selection.size(); ++place) {
    const auto found = line_of_.find(Key(selection[place]));
    if (found == line_of_.end()) continue;
    const PositionLine& line = lines_[found->second];
    // `place` is the index in this selection, not in the command's list, so it fits only the run
    // that the selection belongs to.
    given.push_back(GivenPosition{place, line.latitude, line.longitude, line.altitude});
  }
  return given;
}

}  // namespace viva
