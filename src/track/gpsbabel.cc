#include "track/gpsbabel.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <system_error>
#include <vector>

#ifndef _WIN32
#include <unistd.h>
#endif

#include "platform/errors.h"
#include "platform/file_system.h"
#include "platform/process.h"
#include "platform/stream.h"

namespace viva {

namespace {

#ifdef _WIN32
constexpr char kGpsbabelMissing[] =
    "it is not installed (GPSBabel for Windows from gpsbabel.org, in its own folder under Program Files or on "
    "PATH)";
#else
constexpr char kGpsbabelMissing[] = "it is not installed (apt install gpsbabel)";
#endif

const char* GpsbabelInputFormat(TrackFileFormat format) {
  switch (format) {
    case TrackFileFormat::kGarminFit: return "garmin_fit";
    case TrackFileFormat::kTcx: return "gtrnctr";
    case TrackFileFormat::kIgc: return "igc";
    default: return nullptr;
  }
}

bool IsExecutable(const std::filesystem::path& path) {
  if (!IsRegularFile(path)) return false;
#ifdef _WIN32
  return true;
#else
  return access(path.c_str(), X_OK) == 0;
#endif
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

}  // namespace

std::optional<std::filesystem::path> FindGpsbabel(const std::filesystem::path& configured) {
  if (!configured.empty()) {
    if (IsExecutable(configured)) return configured;
    return std::nullopt;
  }
#ifdef _WIN32
  // GPSBabel's Windows installer does not put its folder on PATH.
  for (const std::filesystem::path& folder : ProgramFilesFolders()) {
    const std::filesystem::path candidate = folder / "GPSBabel" / "gpsbabel.exe";
    if (IsExecutable(candidate)) return candidate;
  }
#endif
  const char* path = std::getenv("PATH");
  if (path == nullptr) return std::nullopt;
  std::string list(path);
#ifdef _WIN32
  const char separator = ';';
  const char* program = "gpsbabel.exe";
#else
  const char separator = ':';
  const char* program = "gpsbabel";
#endif
  size_t start = 0;
  while (start <= list.size()) {
    size_t end = list.find(separator, start);
    if (end == std::string::npos) end = list.size();
    const std::string folder = list.substr(start, end - start);
    if (!folder.empty()) {
      const std::filesystem::path candidate = std::filesystem::path(folder) / program;
      if (IsExecutable(candidate)) return candidate;
    }
    start = end + 1;
  }
  return std::nullopt;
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
  int exit_code = 0;
  try {
    exit_code = RunProgram(*program,
                           {"-i", input_format, "-f", PathText(input), "-x", "nuketypes,waypoints",
                            "-o", "gpx", "-F", PathText(gpx)},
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
  return ParseXmlTrack(source, name + " (" + format_name + " through gpsbabel)", first_segment, sink);
}

}  // namespace viva
