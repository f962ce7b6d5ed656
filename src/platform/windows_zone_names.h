// The table from tz database names to Windows' own time zone names, generated at build time for the
// Windows build (cmake/WindowsZoneNames.cmake); sorted by tz name.
#pragma once

#include <cstddef>

namespace viva {

struct WindowsZoneName {
  const char* tz_name;          // "Europe/Berlin"
  const wchar_t* windows_name;  // "W. Europe Standard Time", the key under which Windows keeps it
};

extern const WindowsZoneName kWindowsZoneNames[];
extern const size_t kWindowsZoneNameCount;

}  // namespace viva
