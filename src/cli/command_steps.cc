#include "cli/command_steps.h"

#include <algorithm>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <utility>

#include "cli/cli_messages.h"
#include "cli/cli_run.h"
#include "cli/photo_folders.h"
#include "exif_read/date_value.h"
#include "exif_read/photo_time.h"
#include "platform/file_services.h"
#include "platform/file_system.h"
#include "platform/path_text.h"
#include "platform/stream.h"
#include "platform/time_zone.h"
#include "run/time_zones.h"

namespace viva {

namespace fs = std::filesystem;

namespace {

// Why a named photo cannot be read, or an empty text when it can. A photo that looks readable
// costs a look at it (the run's own open reports what only an open finds); the reason for one that
// does not is looked for afterwards.
std::string PhotoProblem(const fs::path& photo) {
  if (LooksReadable(photo)) return {};
  const PathKind kind = KindOf(photo);
  if (kind == PathKind::kMissing) return PathText(photo) + ": no such file";
  if (kind == PathKind::kFolder) return PathText(photo) + ": is a folder, not a photo";
  try {
    OpenForRead(photo);
  } catch (const std::exception& e) {
    return e.what();
  }
  return {};
}

// Why the records that `option` (--report, --csv, --json) asks for cannot go to `file`, or an
// empty text when they can. Told before anything is read: a run over many photos does not end in a
// file that cannot be written, and a shell that expands "--csv *.jpg" never has the first photo
// replaced by the records. A device or a named pipe takes the records as they are written.
std::string RecordFileProblem(const char* option, const fs::path& file, const CliOptions& options) {
  const std::string named = std::string(option) + " " + PathText(file);
  const fs::path folder = FolderOf(file);
  if (!IsFolder(folder)) return named + ": there is no folder " + PathText(folder);
  const PathKind kind = KindOf(file);
  if (kind == PathKind::kFolder) return named + ": is a folder";
  if (kind != PathKind::kFile) return {};
  std::vector<fs::path> tracks = {options.track};
  tracks.insert(tracks.end(), options.more_tracks.begin(), options.more_tracks.end());
  for (const fs::path& track : tracks) {
    if (CompareFileNames(track.filename().native(), file.filename().native()) == 0 &&
        SameFolder(FolderOf(track), folder)) {
      return named + ": is a track file of this command: the records would replace it";
    }
  }
  uint8_t head[3] = {};
  try {
    const std::unique_ptr<Stream> stream = OpenForRead(file);
    ReadZeroFilled(*stream, head, sizeof head);
  } catch (const std::exception&) {
    return {};  // not read: the records' own write tells what stands in the way
  }
  if (head[0] == 0xFF && head[1] == 0xD8 && head[2] == 0xFF) {
    return named + ": is a JPEG photo: the records would replace it";
  }
  return {};
}

// The folder that identifies a photo's folder however the command line spells it. Resolving a
// folder costs a look-up of each of its components, so each spelling is resolved once: the photos
// of a command line mostly share one folder.
class FolderIdentities {
 public:
  const fs::path& Of(const fs::path& photo) {
    const fs::path spelt = FolderOf(photo);
    const auto known = identities_.find(spelt);
    if (known != identities_.end()) return known->second;
    return identities_.emplace(spelt, FolderIdentity(spelt)).first->second;
  }

 private:
  std::map<fs::path, fs::path> identities_;  // folder as spelt -> its identity
};

// A photo given twice and the first photo of its name before it, by their places in the command.
struct GivenTwice {
  uint32_t photo = 0;
  uint32_t before = 0;
};

// The first photo, in the command's order, whose name was given before it: `order` holds every
// photo's place, sorted so that the photos that `same` puts together follow each other, in the
// command's order. Empty when no two are the same.
std::optional<GivenTwice> FirstGivenTwice(const std::vector<uint32_t>& order,
                                          const std::function<bool(uint32_t, uint32_t)>& same) {
  std::optional<GivenTwice> first;
  for (size_t begin = 0, end = 0; begin < order.size(); begin = end) {
    end = begin + 1;
    while (end < order.size() && same(order[begin], order[end])) ++end;
    // Within the group the second photo is the first one given again.
    if (end - begin > 1 && (!first || order[begin + 1] < first->photo)) {
      first = GivenTwice{order[begin + 1], order[begin]};
    }
  }
  return first;
}

}  // namespace

StepEnd CommandZone(const CliOptions& options, std::ostream& err, std::string& zone) {
  if (options.zone) {
    zone = *options.zone;
  } else if (!options.track.empty() || !options.positions.empty()) {
    // (photos named from their own positions read no time)
    const int bias = StandardTimeBiasMinutes();
    const std::optional<int> index = PreselectedZoneIndex(bias);
    if (!index) {
      err << kProgram << "this computer's standard time offset (a bias of " << bias
          << " minutes) has no time zone entry: give --zone\n";
      return kExitUsage;
    }
    zone = ZoneEntries().at(static_cast<size_t>(*index));
  }
  return std::nullopt;
}

StepEnd ReadSyncPhotos(const CliOptions& options, const std::string& zone, std::ostream& err,
                       std::vector<ClockSyncPoint>& sync) {
  if (options.sync.empty()) return std::nullopt;
  const std::optional<ZoneRules> rules = ParseZone(zone);
  if (!rules) {
    err << kProgram << "\"" << zone << "\" is no time zone\n";
    return kExitUsage;
  }
  const CameraClock camera(*rules, 0, {});
  for (const SyncOption& option : options.sync) {
    std::string problem;
    try {
      const PhotoTime time =
          ReadPhotoTime(option.photo, options.photo_offset, options.date_fallback);
      if (time.shooting_time > 0) {
        const int64_t camera_local = UnixSecondsOfDateValue(time.shooting_time);
        sync.push_back({camera.ReadWithoutDeviation(camera_local, time.own_offset).utc,
                        GpsUtc(*rules, option.gps_local)});
      } else {
        problem = PathText(option.photo) + ": no shooting time";
      }
    } catch (const std::exception& e) {
      problem = e.what();
    }
    if (!problem.empty()) {
      err << kProgram << "--sync: " << problem << "; nothing was read or written\n";
      return kExitEndedEarly;
    }
  }
  return std::nullopt;
}

StepEnd CheckNamedFiles(CliOptions& options, std::ostream& err, PathList& photos) {
  bool files_usable = true;
  if (options.save) {
    if (!IsFolder(*options.save)) {
      err << kProgram << "save folder " << PathText(*options.save)
          << " is not an existing folder\n";
      files_usable = false;
    }
  }
  const std::pair<const char*, const fs::path*> records[] = {
      {"--report", &options.report}, {"--csv", &options.csv}, {"--json", &options.json}};
  for (const auto& [option, file] : records) {
    if (file->empty()) continue;
    const std::string problem = RecordFileProblem(option, *file, options);
    if (!problem.empty()) {
      err << kProgram << problem << '\n';
      files_usable = false;
    }
  }
  std::vector<std::string> folder_problems;
  // The command's one list of photos: the arguments' own list when they name no folder.
  photos = ExpandPhotoArguments(std::move(options.photos), options.recursive, options.save,
                                folder_problems);
  for (const std::string& problem : folder_problems) {
    err << kProgram << problem << '\n';
    files_usable = false;
  }
  if (photos.empty() && files_usable) {
    err << kProgram << "no photo (JPEG, HEIC, TIFF, DNG, RAW) in the folders given\n";
    return kExitUsage;
  }
  for (const fs::path& photo : photos) {
    const std::string problem = PhotoProblem(photo);
    if (!problem.empty()) {
      err << kProgram << problem << '\n';
      files_usable = false;
    }
  }
  if (!files_usable) {
    err << kProgram << "nothing was read or written\n";
    return kExitEndedEarly;
  }
  return std::nullopt;
}

StepEnd GroupByFolder(PathList photos, const std::optional<fs::path>& save, std::ostream& err,
                      std::vector<PhotoFolderRun>& runs) {
  // One run per folder, in the order the folders first appear. Photos named one after another
  // with the same folder part are in one folder; only where the spelling changes is the
  // folder's identity looked up.
  runs.clear();
  std::vector<uint32_t> run_of(photos.size());  // each photo's run
  {
    std::map<fs::path, uint32_t> run_of_folder;
    FolderIdentities identities;
    PathList::Text spelt_before;
    for (size_t i = 0; i < photos.size(); ++i) {
      const PathList::Text native = photos.Native(i);
      const PathList::Text spelt = native.substr(0, native.size() - photos.FileName(i).size());
      if (i > 0 && spelt == spelt_before) {
        run_of[i] = run_of[i - 1];
        continue;
      }
      spelt_before = spelt;
      const fs::path photo = photos[i];
      const auto [where, added] =
          run_of_folder.emplace(identities.Of(photo), static_cast<uint32_t>(runs.size()));
      if (added) runs.push_back(PhotoFolderRun{FolderOf(photo), {}});
      run_of[i] = where->second;
    }
  }
  // Names given twice, found by sorting the photos' places by name instead of by a map of every
  // name. What is told is the first photo, in the command line's order, whose name came before:
  // in its own folder it is the same photo; elsewhere, with --save, both would be saved under
  // one name.
  // Names compare as the file system compares them: on Windows "IMG_1.JPG" and "img_1.jpg" are
  // one name, and would be one file in a save folder.
  const auto name_less = [&photos](uint32_t a, uint32_t b) {
    const int order = CompareFileNames(photos.FileName(a), photos.FileName(b));
    return order != 0 ? order < 0 : a < b;
  };
  const auto same_name = [&photos](uint32_t a, uint32_t b) {
    return CompareFileNames(photos.FileName(a), photos.FileName(b)) == 0;
  };
  std::vector<uint32_t> order(photos.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = static_cast<uint32_t>(i);
  std::sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
    return run_of[a] != run_of[b] ? run_of[a] < run_of[b] : name_less(a, b);
  });
  const std::optional<GivenTwice> twice = FirstGivenTwice(
      order, [&](uint32_t a, uint32_t b) { return run_of[a] == run_of[b] && same_name(a, b); });
  std::optional<GivenTwice> saved_twice;
  if (save) {
    std::sort(order.begin(), order.end(), name_less);
    saved_twice = FirstGivenTwice(order, same_name);
  }
  order = std::vector<uint32_t>();
  if (twice && (!saved_twice || twice->photo <= saved_twice->photo)) {
    err << kProgram << PathText(photos[twice->photo]) << " and "
        << PathText(photos[twice->before]) << " are one photo: give each photo once\n";
    return kExitUsage;
  }
  if (saved_twice) {
    err << kProgram << PathText(photos[saved_twice->photo]) << " and "
        << PathText(photos[saved_twice->before]) << " would both be saved as "
        << PathText(*save / photos[saved_twice->photo].filename())
        << ": tag them with separate commands\n";
    return kExitUsage;
  }

  // Each run takes its photos into a list of its own, which becomes its selection; the
  // command's list is then given up. The photos of one folder keep the command's list itself.
  if (runs.size() == 1) {
    runs.front().photos = std::move(photos);
  } else {
    std::vector<size_t> counts(runs.size()), characters(runs.size());
    for (size_t i = 0; i < photos.size(); ++i) {
      ++counts[run_of[i]];
      characters[run_of[i]] += photos.Native(i).size();
    }
    for (size_t r = 0; r < runs.size(); ++r) runs[r].photos.reserve(counts[r], characters[r]);
    for (size_t i = 0; i < photos.size(); ++i) runs[run_of[i]].photos.push_back(photos.Native(i));
  }
  return std::nullopt;
}

RunSettings CommandRunSettings(const CliOptions& options, const std::string& zone,
                               std::vector<ClockSyncPoint> sync) {
  RunSettings settings;
  settings.zone = zone;
  settings.deviation_sign = options.deviation_sign;
  settings.deviation_hours = options.deviation_hours;
  settings.deviation_minutes = options.deviation_minutes;
  settings.deviation_seconds = options.deviation_seconds;
  settings.use_photo_offset = options.photo_offset;
  settings.date_fallback = options.date_fallback;
  settings.clock_auto = options.clock_auto;
  settings.sync = std::move(sync);
  return settings;
}

}  // namespace viva
