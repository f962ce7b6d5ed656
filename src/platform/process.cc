#include "platform/process.h"

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <lmcons.h>
#include <shellapi.h>
#else
#include <unistd.h>
#endif

namespace viva {

#ifdef _WIN32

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

#else

long CurrentProcessId() { return static_cast<long>(::getpid()); }

std::string CurrentUserKey() { return std::to_string(static_cast<unsigned long long>(::getuid())); }

CommandLineArguments::CommandLineArguments(int argc, const char* const* argv)
    : count_(argc), values_(argv) {}

void UseUtf8Console() {}

#endif

#ifdef _WIN32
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
#endif

}  // namespace viva
