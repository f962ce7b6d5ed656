# Fails, naming each file and the line, when a source file outside src/platform/ and
# src/window_win32/ (the Win32 window) includes a header of the operating system: POSIX's, Linux's
# or Windows'. Those are the platform layer's to include, behind interfaces that every platform
# implements, so that the rest of viva is the same code everywhere. The C and C++ standard headers
# (<cstdio>, <filesystem>) and the libraries' own (<zip.h>, Qt's) are not the system's.
# Run by ctest: cmake -DSOURCE_DIR=<the source tree's src> -P CheckSystemHeaders.cmake
if(NOT IS_DIRECTORY "${SOURCE_DIR}")
  message(FATAL_ERROR "SOURCE_DIR (${SOURCE_DIR}) is not a folder")
endif()

set(windows_headers
    windows winbase windef winerror winnt winuser winreg winternl winioctl winsock2 ws2tcpip
    shellapi shlobj shlwapi knownfolders lmcons objbase objidl ole2 combaseapi xmllite bcrypt
    commctrl commdlg dbghelp psapi tlhelp32 io share direct conio)
set(posix_headers
    unistd dlfcn fcntl spawn pthread sched poll termios pwd grp dirent libgen fnmatch glob utime
    syslog)
list(JOIN windows_headers "|" windows_names)
list(JOIN posix_headers "|" posix_names)
set(system_header
    "^[ \t]*#[ \t]*include[ \t]*<((${windows_names}|[Ww]indows)|(${posix_names})|(sys|linux|netinet|arpa|net)/[A-Za-z0-9_/]+)\\.h>")

file(GLOB_RECURSE sources RELATIVE "${SOURCE_DIR}" "${SOURCE_DIR}/*.cc" "${SOURCE_DIR}/*.h")
set(offences "")
foreach(source IN LISTS sources)
  if(source MATCHES "^(platform|window_win32)/")
    continue()
  endif()
  file(STRINGS "${SOURCE_DIR}/${source}" lines REGEX "${system_header}")
  foreach(line IN LISTS lines)
    string(STRIP "${line}" line)
    string(APPEND offences "\n  src/${source}: ${line}")
  endforeach()
endforeach()
if(offences)
  message(FATAL_ERROR "system headers outside the platform layer (src/platform/ is where they go):"
                      "${offences}")
endif()
list(LENGTH sources count)
message(STATUS "${count} source files checked: system headers only in src/platform/ and src/window_win32/")
