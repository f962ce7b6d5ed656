// Who this process is, and the programs it runs, on Windows.
#ifdef _WIN32

#include "platform/process.h"

#include <cstdio>
#include <system_error>
#include <thread>

#include "platform/file_system.h"
#include "platform/path_text.h"
#include "platform/process_internal.h"
#include "platform/stream.h"

#include "platform/windows_api.h"
#include <io.h>
#include <lmcons.h>
#include <shellapi.h>

namespace viva {

std::FILE* OpenSmallFile(const std::filesystem::path& path) {
  return ::_wfopen(SystemPath(path).c_str(), L"rb");
}

unsigned UsableProcessorCount() {
  DWORD_PTR process_mask = 0;
  DWORD_PTR system_mask = 0;
  unsigned processors = 0;
  if (::GetProcessAffinityMask(::GetCurrentProcess(), &process_mask, &system_mask)) {
    for (DWORD_PTR mask = process_mask; mask != 0; mask &= mask - 1) ++processors;
  }
  // A process whose threads span several processor groups is given no mask: the machine's count.
  return processors != 0 ? processors : std::thread::hardware_concurrency();
}

namespace {

std::string Utf8(const wchar_t* text, int length) {
  const int bytes = ::WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
  if (bytes <= 0) return std::string();
  std::string utf8(static_cast<size_t>(bytes), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text, length, utf8.data(), bytes, nullptr, nullptr);
  return utf8;
}

}  // namespace

CommandLineArguments::CommandLineArguments(int argc, const char* const* argv)
    : count_(argc), values_(argv) {
  int count = 0;
  wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  if (wide != nullptr && count == argc) {
    converted_.reserve(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) converted_.push_back(Utf8(wide[i], -1).c_str());
    for (const std::string& argument : converted_) pointers_.push_back(argument.c_str());
    values_ = pointers_.data();
  }
  if (wide != nullptr) ::LocalFree(wide);
}

bool StandardErrorIsTerminal() { return ::_isatty(::_fileno(stderr)) != 0; }

void UseUtf8Console() {
  ::SetConsoleOutputCP(CP_UTF8);
  ::SetConsoleCP(CP_UTF8);
}

long CurrentProcessId() { return static_cast<long>(::GetCurrentProcessId()); }

std::string CurrentUserKey() {
  wchar_t name[UNLEN + 1];
  DWORD length = UNLEN + 1;
  if (!::GetUserNameW(name, &length) || length <= 1) return "unknown";
  // length counts the terminating zero.
  const std::string text = Utf8(name, static_cast<int>(length - 1));
  return text.empty() ? "unknown" : text;
}

namespace {

struct HandleCloser {
  HANDLE handle;
  ~HandleCloser() {
    if (handle != nullptr && handle != INVALID_HANDLE_VALUE) ::CloseHandle(handle);
  }
};

}  // namespace

int RunProgram(const std::filesystem::path& program, const std::vector<std::string>& arguments,
               const std::filesystem::path& output) {
  std::wstring command_line = QuoteCommandLineArgument(program.wstring());
  for (const std::string& argument : arguments) {
    command_line += L" " + QuoteCommandLineArgument(PathFromText(argument).wstring());
  }
  SECURITY_ATTRIBUTES inherited{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  const HandleCloser written{::CreateFileW(SystemPath(output).c_str(), GENERIC_WRITE,
                                           FILE_SHARE_READ, &inherited, CREATE_ALWAYS,
                                           FILE_ATTRIBUTE_NORMAL, nullptr)};
  const HandleCloser input{::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                         &inherited, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                                         nullptr)};
  if (written.handle == INVALID_HANDLE_VALUE || input.handle == INVALID_HANDLE_VALUE) {
    throw std::system_error(static_cast<int>(::GetLastError()), std::system_category());
  }
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = input.handle;
  startup.hStdOutput = written.handle;
  startup.hStdError = written.handle;
  PROCESS_INFORMATION process{};
  if (!::CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, TRUE,
                        CREATE_NO_WINDOW, nullptr, nullptr, &startup, &process)) {
    throw std::system_error(static_cast<int>(::GetLastError()), std::system_category());
  }
  const HandleCloser thread{process.hThread};
  const HandleCloser child{process.hProcess};
  ::WaitForSingleObject(process.hProcess, INFINITE);
  DWORD code = 0;
  if (!::GetExitCodeProcess(process.hProcess, &code)) return -1;
  return static_cast<int>(code);
}

std::vector<std::filesystem::path> ProgramFilesFolders() {
  std::vector<std::filesystem::path> folders;
  for (const wchar_t* variable : {L"ProgramFiles", L"ProgramFiles(x86)"}) {
    const wchar_t* folder = ::_wgetenv(variable);
    if (folder != nullptr && *folder != L'\0') folders.emplace_back(folder);
  }
  return folders;
}

bool IsExecutableFile(const std::filesystem::path& path) { return IsRegularFile(path); }

char PathListSeparator() { return ';'; }

std::string ProgramFileName(const std::string& name) { return name + ".exe"; }

std::wstring QuoteCommandLineArgument(const std::wstring& argument) {
  std::wstring quoted = L"\"";
  size_t backslashes = 0;
  for (const wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    quoted.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
    backslashes = 0;
    quoted.push_back(c);
  }
  quoted.append(2 * backslashes, L'\\');
  quoted.push_back(L'"');
  return quoted;
}

}  // namespace viva

#endif  // _WIN32
