#include "platform/process.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <system_error>

#include "platform/process_internal.h"

namespace viva {

std::optional<unsigned> ProcessorsOfCpuMax(std::string_view cpu_max) {
  while (!cpu_max.empty() && (cpu_max.back() == '\n' || cpu_max.back() == ' ')) {
    cpu_max.remove_suffix(1);
  }
  const size_t blank = cpu_max.find(' ');
  if (blank == std::string_view::npos) return std::nullopt;
  const auto whole_number = [](std::string_view text, unsigned long long& value) {
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size() && value != 0;
  };
  unsigned long long quota = 0;
  unsigned long long period = 0;
  if (!whole_number(cpu_max.substr(blank + 1), period)) return std::nullopt;
  if (!whole_number(cpu_max.substr(0, blank), quota)) return std::nullopt;  // "max" among them
  const unsigned long long processors = quota / period + (quota % period != 0 ? 1 : 0);
  return static_cast<unsigned>(std::min<unsigned long long>(processors, 1u << 20));
}

std::string SmallFileText(const std::filesystem::path& path) {
  std::string text;
  std::FILE* file = OpenSmallFile(path);
  if (file != nullptr) {
    char buffer[4096];
    const size_t read = std::fread(buffer, 1, sizeof buffer, file);
    text.assign(buffer, read);
    std::fclose(file);
  }
  return text;
}

std::optional<unsigned> CgroupProcessorLimit(std::string_view self_cgroup,
                                             const std::filesystem::path& cgroup_root) {
  size_t start = 0;  // the start of the cgroup v2 line, "0::/path"
  while (self_cgroup.compare(start, 4, "0::/") != 0) {
    const size_t line_end = self_cgroup.find('\n', start);
    if (line_end == std::string_view::npos) return std::nullopt;
    start = line_end + 1;
  }
  const size_t end = self_cgroup.find('\n', start);
  const std::filesystem::path relative(std::string(
      self_cgroup.substr(start + 4, end == std::string_view::npos ? end : end - start - 4)));
  // From the root down to the process's own cgroup: each level may set a quota of its own.
  std::optional<unsigned> limit;
  const auto consider = [&limit](const std::filesystem::path& folder) {
    const std::optional<unsigned> here = ProcessorsOfCpuMax(SmallFileText(folder / "cpu.max"));
    if (here) {
      limit = limit ? std::min(*limit, *here) : *here;
    }
  };
  std::filesystem::path group = cgroup_root;
  consider(group);
  for (const std::filesystem::path& part : relative) {
    if (part.empty() || part == "." || part == "..") continue;
    group /= part;
    consider(group);
  }
  return limit;
}

std::optional<std::filesystem::path> FindProgramIn(const std::string& folders,
                                                   const std::string& name) {
  const char separator = PathListSeparator();
  const std::string program = ProgramFileName(name);
  size_t start = 0;
  while (start <= folders.size()) {
    size_t end = folders.find(separator, start);
    if (end == std::string::npos) end = folders.size();
    const std::string folder = folders.substr(start, end - start);
    if (!folder.empty()) {
      const std::filesystem::path candidate = std::filesystem::path(folder) / program;
      if (IsExecutableFile(candidate)) return candidate;
    }
    start = end + 1;
  }
  return std::nullopt;
}

std::optional<std::filesystem::path> FindProgramOnPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  if (path == nullptr) return std::nullopt;
  return FindProgramIn(path, name);
}

}  // namespace viva
