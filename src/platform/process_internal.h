// Within the platform layer: what the portable part of process.h takes from the platform's
// (process_posix.cc, process_windows.cc).
#pragma once

#include <cstdio>
#include <filesystem>
#include <string>

namespace viva {

// Opens a small file for reading through the C library, not inherited by programs started
// meanwhile where the platform can say so; null when it cannot be opened.
std::FILE* OpenSmallFile(const std::filesystem::path& path);

// At most the first 4 KiB of a small file; empty when it cannot be read.
std::string SmallFileText(const std::filesystem::path& path);

}  // namespace viva
