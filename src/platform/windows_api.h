// The Windows API as viva's code for Windows includes it: <windows.h> without its min and max
// macros, which would stand in the way of std::min and std::max. Included by code built for
// Windows only.
#pragma once

#ifndef _WIN32
#error "platform/windows_api.h is included by code built for Windows only"
#endif

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
