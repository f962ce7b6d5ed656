#include "support/environment.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <fstream>
#include <random>
#include <stdexcept>

#include "platform/file_system.h"
#include "support/builders.h"

#include <sys/stat.h>
#ifdef _WIN32
#include <io.h>
#include <stdio.h>
#include <sys/utime.h>
#else
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace viva::testing {

namespace fs = std::filesystem;

fs::path CorpusDir() {
  std::error_code ec;
  const fs::path dir = PathFromUtf8(VIVA_CORPUS_DIR);
  return fs::is_directory(dir, ec) ? fs::canonical(dir) : fs::path();
}

std::vector<fs::path> CorpusPhotos() { return PhotosIn(CorpusDir()); }

fs::path MakersCorpusDir() {
  std::error_code ec;
  const fs::path corpus = CorpusDir();
  if (corpus.empty()) return {};
  const fs::path dir = corpus.parent_path() / "corpus-makers";
  return fs::is_directory(dir, ec) ? fs::canonical(dir) : fs::path();
}

fs::path FormatsCorpusDir() {
  std::error_code ec;
  const fs::path corpus = CorpusDir();
  if (corpus.empty()) return {};
  const fs::path dir = corpus.parent_path() / "corpus-formats";
  return fs::is_directory(dir, ec) ? fs::canonical(dir) : fs::path();
}

std::vector<fs::path> PhotosIn(const fs::path& dir) {
  std::vector<fs::path> photos;
  if (dir.empty()) return photos;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    if (!entry.is_regular_file()) continue;
    std::string ext = PathToUtf8(entry.path().extension());
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    if (ext == ".jpg" || ext == ".jpeg") photos.push_back(entry.path());
  }
  std::sort(photos.begin(), photos.end());
  return photos;
}

std::tm CalendarTime(int year, int month, int day, int hour, int minute, int second) {
  std::tm t{};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  t.tm_isdst = -1;
  return t;
}

ScratchDir::ScratchDir() : ScratchDir(fs::temp_directory_path()) {}

ScratchDir::ScratchDir(const fs::path& base) {
  std::random_device random;
  for (int attempt = 0; attempt < 100; ++attempt) {
    fs::path candidate = base / ("viva-test-" + std::to_string(random()));
    if (fs::create_directory(candidate)) {
      path_ = candidate;
      return;
    }
  }
  throw std::runtime_error("cannot create a scratch folder");
}

fs::path ScratchDir::operator/(const std::string& name) const { return path_ / PathFromUtf8(name); }

ScratchDir::~ScratchDir() {
#ifdef _WIN32
  // The C++ library's listing of a folder (MinGW's) does not reach a folder whose path is long;
  // read-only files are removed too.
  RemoveFolderTree(path_);
#else
  std::error_code ec;
  // Read-only files and folders made by a test must not stop the clean-up.
  for (auto it = fs::recursive_directory_iterator(path_, ec); !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
  }
  fs::remove_all(path_, ec);
#endif
}

#ifdef _WIN32
// The command goes to cmd.exe; it is handed over as UTF-16 so that any path in it arrives whole.
FILE* OpenCommand(const std::string& command) {
  const std::filesystem::path wide = PathFromUtf8(command);
  return ::_wpopen(wide.c_str(), L"rb");
}
int CloseCommand(FILE* pipe) { return ::_pclose(pipe); }
int ExitStatus(int status) { return status; }
#else
FILE* OpenCommand(const std::string& command) {
  const std::string pinned = "LC_ALL=C.UTF-8; export LC_ALL; " + command;
  return ::popen(pinned.c_str(), "r");
}
int CloseCommand(FILE* pipe) { return ::pclose(pipe); }
int ExitStatus(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }
#endif

int RunCommand(const std::string& command, std::string* out) {
  FILE* pipe = OpenCommand(command);
  if (!pipe) return -1;
  std::array<char, 4096> chunk;
  std::string text;
  size_t got;
  while ((got = std::fread(chunk.data(), 1, chunk.size(), pipe)) > 0) text.append(chunk.data(), got);
  const int status = CloseCommand(pipe);
  if (out) *out = text;
  return ExitStatus(status);
}

#ifdef _WIN32
std::string ShellQuote(const fs::path& path) {
  // cmd.exe takes a double-quoted word whole; a double quote cannot occur in a Windows path.
  return "\"" + PathToUtf8(path) + "\"";
}

bool HaveExiftool() { return RunCommand("exiftool -ver >NUL 2>&1") == 0; }
bool HaveHeifTools() { return false; }  // Debian's libheif-examples is not built for Windows
#else
std::string ShellQuote(const fs::path& path) {
  std::string quoted = "'";
  for (char c : path.string()) {
    if (c == '\'') quoted += "'\\''";
    else quoted += c;
  }
  return quoted + "'";
}

bool HaveExiftool() { return RunCommand("exiftool -ver >/dev/null 2>&1") == 0; }
bool HaveHeifTools() {
  return RunCommand("command -v heif-info >/dev/null 2>&1 && command -v heif-convert >/dev/null 2>&1") == 0;
}
#endif

fs::path PathFromUtf8(const std::string& text) { return fs::path(std::u8string(text.begin(), text.end())); }

std::string PathToUtf8(const fs::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

namespace {

#ifdef _WIN32
using FileStat = struct _stat64;
bool StatFile(const fs::path& file, FileStat* st) { return ::_wstat64(file.c_str(), st) == 0; }
#else
using FileStat = struct stat;
bool StatFile(const fs::path& file, FileStat* st) { return ::stat(file.c_str(), st) == 0; }
#endif

FileStat StatOrFail(const fs::path& file) {
  FileStat st{};
  if (!StatFile(file, &st)) ADD_FAILURE() << "cannot examine " << PathToUtf8(file);
  return st;
}

}  // namespace

time_t LastWriteTime(const fs::path& file) { return StatOrFail(file).st_mtime; }

time_t LastAccessTime(const fs::path& file) { return StatOrFail(file).st_atime; }

void SetFileTimes(const fs::path& file, time_t access, time_t modification) {
#ifdef _WIN32
  struct __utimbuf64 times = {access, modification};
  const bool done = ::_wutime64(SystemPath(file).c_str(), &times) == 0;
#else
  struct timespec times[2] = {{access, 0}, {modification, 0}};
  const bool done = ::utimensat(AT_FDCWD, file.c_str(), times, 0) == 0;
#endif
  if (!done) ADD_FAILURE() << "cannot set the times of " << PathToUtf8(file);
}

unsigned FileMode(const fs::path& file) { return StatOrFail(file).st_mode & 07777; }

UnwrittenPipes::UnwrittenPipes(std::vector<fs::path> pipes, std::chrono::seconds patience)
    : pipes_(std::move(pipes)) {
#ifdef _WIN32
  (void)patience;
  ADD_FAILURE() << "no named pipes in the file system here";
#else
  for (const fs::path& pipe : pipes_) {
    if (::mkfifo(pipe.c_str(), 0644) != 0) ADD_FAILURE() << "cannot create the pipe " << pipe;
  }
  writer_ = std::thread([this, patience] {
    std::unique_lock<std::mutex> lock(mutex_);
    if (gone_.wait_for(lock, patience, [this] { return going_; })) return;
    waited_for_ = true;
    // Opened to read and write, a pipe never waits; a reader waiting on it goes on and sees its
    // end. Again and again, for a program that opens a pipe more than once.
    do {
      for (const fs::path& pipe : pipes_) {
        const int fd = ::open(pipe.c_str(), O_RDWR | O_NONBLOCK);
        if (fd >= 0) ::close(fd);
      }
    } while (!gone_.wait_for(lock, std::chrono::milliseconds(50), [this] { return going_; }));
  });
#endif
}

UnwrittenPipes::~UnwrittenPipes() {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    going_ = true;
  }
  gone_.notify_all();
  if (writer_.joinable()) writer_.join();
}

void SetFileMode(const fs::path& file, unsigned mode) {
#ifdef _WIN32
  const bool done =
      ::_wchmod(SystemPath(file).c_str(), static_cast<int>(mode & (_S_IREAD | _S_IWRITE))) == 0;
#else
  const bool done = ::chmod(file.c_str(), static_cast<mode_t>(mode)) == 0;
#endif
  if (!done) ADD_FAILURE() << "cannot set the mode of " << PathToUtf8(file);
}

unsigned ModeAsKept(unsigned mode) {
#ifdef _WIN32
  return (mode & 0200) ? 0666u : 0444u;
#else
  return mode;
#endif
}

// Through the form the platform hands to the system: the tests' folders may be deeper than
// Windows' ordinary paths reach.
std::vector<uint8_t> ReadFileBytes(const fs::path& path) {
  std::ifstream in(SystemPath(path), std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + PathToUtf8(path));
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

void WriteFileBytes(const fs::path& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(SystemPath(path), std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + PathToUtf8(path));
}

void WriteNumberedPhotos(const std::filesystem::path& folder, int count, const std::string& date_time) {
  std::filesystem::create_directories(folder);
  for (int i = 0; i < count; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "p%03d.jpg", i);
    WriteFileBytes(folder / name, PhotoWithDate(i % 2 == 0, date_time));
  }
}

}  // namespace viva::testing
