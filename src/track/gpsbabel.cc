#include "track/gpsbabel.h"

#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <system_error>
#include <vector>

#include "platform/errors.h"
#include "platform/file_system.h"
#include "platform/path_text.h"
#include "platform/process.h"
#include "platform/stream.h"
#include "track/track_parsers.h"

namespace viva {

namespace {

#ifdef _WIN32
// Starts in lower case because it completes the sentence "... which viva reads through the
// gpsbabel program; " of the error for a missing program.
constexpr char kGpsbabelMissing[] =
    "it is not installed (GPSBabel for Windows from gpsbabel.org, in its own folder under Program Files or on "
    "PATH)";
#else
constexpr char kGpsbabelMissing[] = "it is not installed (apt install gpsbabel)";
#endif

// The names gpsbabel expects after -i. Null means the format is not converted here; the caller
// reports that before it looks for the program.
const char* GpsbabelInputFormat(TrackFileFormat format) {
  switch (format) {
    case TrackFileFormat::kGarminFit: return "garmin_fit";
    case TrackFileFormat::kTcx: return "gtrnctr";
    case TrackFileFormat::kIgc: return "igc";
    default: return nullptr;
  }
}

// A new, empty folder for the conversion; removed by the destructor with what it holds.
class TemporaryFolder {
 public:
  TemporaryFolder() {
    std::random_device random;
    const std::filesystem::path base = TemporaryFilesFolder();
    for (int attempt = 0; attempt < 100; ++attempt) {
      const std::filesystem::path candidate = base / ("viva-gpsbabel-" + std::to_string(random()) + std::to_string(random()));
      if (CreateFolder(candidate)) {
        path_ = candidate;
        return;
      }
    }
    throw OpenError("cannot create a temporary folder in " + PathText(base));
  }
  ~TemporaryFolder() { RemoveFolderTree(path_); }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// The first line of gpsbabel's messages, without its line break; empty when there is none. Read
// through the C library, which lets another handle on the file write it: the ended program's
// handle may stay open for a moment (seen under wine; a virus scanner may do the same).
std::string FirstLine(const std::filesystem::path& messages) {
  const CFile text = OpenCFileForRead(messages);
  if (!text) return std::string();
  std::string line;
  for (int c; line.size() < 4096 && (c = std::fgetc(text.get())) != EOF && c != '\n';) {
    line.push_back(static_cast<char>(c));
  }
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

// The fixes with every segment left out that a later segment repeats (the same times and
// positions): gpsbabel makes two tracks of an IGC file that records two altitudes, the pressure
// altitude's first and the GNSS altitude's second. The later one stays: its altitude is the
// receiver's, as the positions are.
std::vector<TrackFix> WithoutRepeatedSegments(const std::vector<TrackFix>& fixes) {
  // [begin, end) of each segment's fixes, in order; a reader hands a segment's fixes together.
  std::vector<std::pair<size_t, size_t>> runs;
  for (size_t i = 0; i < fixes.size(); ++i) {
    if (runs.empty() || fixes[i].segment != fixes[runs.back().first].segment) runs.push_back({i, i});
    runs.back().second = i + 1;
  }
  const auto repeats = [&fixes](std::pair<size_t, size_t> a, std::pair<size_t, size_t> b) {
    if (a.second - a.first != b.second - b.first) return false;
    for (size_t i = 0; i < a.second - a.first; ++i) {
      const TrackFix& x = fixes[a.first + i];
      const TrackFix& y = fixes[b.first + i];
      if (x.time != y.time || x.latitude != y.latitude || x.longitude != y.longitude) return false;
    }
    return true;
  };
  std::vector<TrackFix> kept;
  kept.reserve(fixes.size());
  for (size_t r = 0; r < runs.size(); ++r) {
    bool repeated_later = false;
    for (size_t later = r + 1; later < runs.size() && !repeated_later; ++later) {
      repeated_later = repeats(runs[r], runs[later]);
    }
    if (repeated_later) continue;
    kept.insert(kept.end(), fixes.begin() + static_cast<std::ptrdiff_t>(runs[r].first),
                fixes.begin() + static_cast<std::ptrdiff_t>(runs[r].second));
  }
  return kept;
}

}  // namespace

std::optional<std::filesystem::path> FindGpsbabel(const std::filesystem::path& configured) {
  if (!configured.empty()) {
    if (IsExecutableFile(configured)) return configured;
    return std::nullopt;
  }
  // GPSBabel's Windows installer does not put its folder on PATH. (There are no such folders
  // elsewhere.)
  for (const std::filesystem::path& folder : ProgramFilesFolders()) {
    const std::filesystem::path candidate = folder / "GPSBabel" / ProgramFileName("gpsbabel");
    if (IsExecutableFile(candidate)) return candidate;
  }
  return FindProgramOnPath("gpsbabel");
}

uint32_t ConvertAndParseWithGpsbabel(const std::filesystem::path& path, TrackFileFormat format,
                                     const std::filesystem::path& gpsbabel, uint32_t first_segment,
                                     const TrackFixSink& sink) {
  const std::string name = PathText(path);
  const std::string format_name = TrackFileFormatName(format);
  const char* input_format = GpsbabelInputFormat(format);
  if (input_format == nullptr) throw TrackFileError(name + ": no gpsbabel format for " + format_name);
  const std::optional<std::filesystem::path> program = FindGpsbabel(gpsbabel);
  if (!program) {
    throw TrackFileError(name + ": a " + format_name + " file, which viva reads through the gpsbabel program; " +
                         kGpsbabelMissing);
  }
  TemporaryFolder folder;
  const std::filesystem::path gpx = folder.path() / "converted.gpx";
  const std::filesystem::path messages = folder.path() / "messages.txt";
  // gpsbabel is not made for long paths: a track that it could not open where it lies (a deep
  // folder on Windows) is given to it as a copy in the temporary folder.
  std::filesystem::path input = path;
  if (NeedsExtendedLength(path)) {
    input = folder.path() / "track";
    try {
      const std::unique_ptr<Stream> from = OpenForRead(path);
      const std::unique_ptr<Stream> to = CreateForWrite(input);
      CopyBytes(*from, *to, from->Size());
      to->Flush();
    } catch (const StreamError& error) {
      throw TrackFileError(name + ": it could not be copied for gpsbabel: " + error.what());
    }
  }
  // An IGC file's routes are its task declaration (C records): turnpoints planned for the flight,
  // dated when it was declared. Only its fixes (B records) are a track.
  const char* nuked = format == TrackFileFormat::kIgc ? "nuketypes,waypoints,routes"
                                                       : "nuketypes,waypoints";
  int exit_code = 0;
  try {
    exit_code = RunProgram(*program,
                           {"-i", input_format, "-f", PathText(input), "-x", nuked, "-o", "gpx",
                            "-F", PathText(gpx)},
                           messages);
  } catch (const std::system_error& error) {
    throw TrackFileError(name + ": gpsbabel (" + PathText(*program) +
                         ") could not be started: " + error.what());
  }
  if (exit_code != 0) {
    const std::string first_line = FirstLine(messages);
    throw TrackFileError(name + ": gpsbabel could not convert this " + format_name + " file" +
                         (first_line.empty() ? std::string() : ": " + first_line.substr(0, 200)));
  }
  const std::unique_ptr<Stream> stream = OpenForRead(gpx);
  const ChunkSource source = [&](char* dst, size_t n) { return stream->Read(dst, n); };
  const std::string converted_name = name + " (" + format_name + " through gpsbabel)";
  if (format != TrackFileFormat::kIgc) return ParseXmlTrack(source, converted_name, first_segment, sink);
  std::vector<TrackFix> fixes;
  const uint32_t segments = ParseXmlTrack(source, converted_name, first_segment,
                                          [&fixes](const TrackFix& fix) { fixes.push_back(fix); });
  for (const TrackFix& fix : WithoutRepeatedSegments(fixes)) sink(fix);
  return segments;
}

}  // namespace viva
