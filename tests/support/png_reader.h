// Reads the PNG pictures that a browser's screenshot gives (8 bits a sample, grey, RGB or RGBA,
// not interlaced), so that a test can look at what was drawn.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

namespace viva::testing {

struct Picture {
  int width = 0;
  int height = 0;
  std::vector<uint32_t> pixels;  // 0xRRGGBB, row by row
  uint32_t At(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x]; }
};

// Empty when the file is no such PNG, or when this build has no zlib (Windows).
std::optional<Picture> ReadPng(const std::filesystem::path& file);

// How many pixels lie within `tolerance` (in each of red, green and blue) of `colour`.
size_t CountNear(const Picture& picture, uint32_t colour, int tolerance);
// How many pixels (0xRRGGBB) `take` takes.
size_t CountWhere(const Picture& picture, const std::function<bool(uint32_t)>& take);

}  // namespace viva::testing
