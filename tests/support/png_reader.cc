#include "support/png_reader.h"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#ifdef VIVA_HAVE_ZLIB
#include <zlib.h>
#endif

namespace viva::testing {

namespace {

uint32_t BigEndian(const std::vector<uint8_t>& bytes, size_t at) {
  return uint32_t{bytes[at]} << 24 | uint32_t{bytes[at + 1]} << 16 | uint32_t{bytes[at + 2]} << 8 |
         bytes[at + 3];
}

}  // namespace

std::optional<Picture> ReadPng(const std::filesystem::path& file) {
#ifndef VIVA_HAVE_ZLIB
  (void)file;
  return std::nullopt;
#else
  std::ifstream in(file, std::ios::binary);
  const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (bytes.size() < 8 || bytes[1] != 'P' || bytes[2] != 'N' || bytes[3] != 'G') return std::nullopt;
  Picture picture;
  int channels = 0;
  std::vector<uint8_t> compressed;
  for (size_t at = 8; at + 12 <= bytes.size();) {
    const uint32_t length = BigEndian(bytes, at);
    const std::string type(bytes.begin() + static_cast<std::ptrdiff_t>(at + 4),
                           bytes.begin() + static_cast<std::ptrdiff_t>(at + 8));
    if (at + 12 + length > bytes.size()) return std::nullopt;
    const uint8_t* data = bytes.data() + at + 8;
    if (type == "IHDR") {
      picture.width = static_cast<int>(BigEndian(bytes, at + 8));
      picture.height = static_cast<int>(BigEndian(bytes, at + 12));
      const int depth = data[8], colour = data[9], interlace = data[12];
      channels = colour == 0 ? 1 : colour == 2 ? 3 : colour == 6 ? 4 : colour == 4 ? 2 : 0;
      if (depth != 8 || channels == 0 || interlace != 0) return std::nullopt;
    } else if (type == "IDAT") {
      compressed.insert(compressed.end(), data, data + length);
    }
    at += 12 + length;
  }
  if (picture.width <= 0 || picture.height <= 0) return std::nullopt;
  const size_t stride = static_cast<size_t>(picture.width) * channels;
  std::vector<uint8_t> raw((stride + 1) * static_cast<size_t>(picture.height));
  uLongf raw_size = static_cast<uLongf>(raw.size());
  if (uncompress(raw.data(), &raw_size, compressed.data(), static_cast<uLong>(compressed.size())) != Z_OK ||
      raw_size != raw.size())
    return std::nullopt;
  // Undo each row's filter (None, Sub, Up, Average, Paeth: PNG's five filter types).
  std::vector<uint8_t> previous(stride, 0), row(stride);
  picture.pixels.resize(static_cast<size_t>(picture.width) * picture.height);
  for (int y = 0; y < picture.height; ++y) {
    const uint8_t* line = raw.data() + static_cast<size_t>(y) * (stride + 1);
    const int filter = line[0];
    for (size_t i = 0; i < stride; ++i) {
      const int a = i >= static_cast<size_t>(channels) ? row[i - channels] : 0;
      const int b = previous[i];
      const int c = i >= static_cast<size_t>(channels) ? previous[i - channels] : 0;
      int predicted = 0;
      switch (filter) {
        case 1: predicted = a; break;
        case 2: predicted = b; break;
        case 3: predicted = (a + b) / 2; break;
        case 4: {
          const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
          predicted = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
          break;
        }
        default: break;
      }
      row[i] = static_cast<uint8_t>(line[1 + i] + predicted);
    }
    for (int x = 0; x < picture.width; ++x) {
      const uint8_t* p = row.data() + static_cast<size_t>(x) * channels;
      const uint32_t r = p[0], g = channels >= 3 ? p[1] : p[0], bl = channels >= 3 ? p[2] : p[0];
      picture.pixels[static_cast<size_t>(y) * picture.width + x] = r << 16 | g << 8 | bl;
    }
    previous.swap(row);
  }
  return picture;
#endif
}

size_t CountNear(const Picture& picture, uint32_t colour, int tolerance) {
  size_t count = 0;
  for (const uint32_t pixel : picture.pixels) {
    bool near = true;
    for (int shift : {16, 8, 0}) {
      const int a = static_cast<int>((pixel >> shift) & 0xFF), b = static_cast<int>((colour >> shift) & 0xFF);
      near = near && std::abs(a - b) <= tolerance;
    }
    count += near;
  }
  return count;
}

size_t CountWhere(const Picture& picture, const std::function<bool(uint32_t)>& take) {
  size_t count = 0;
  for (const uint32_t pixel : picture.pixels) count += take(pixel);
  return count;
}

}  // namespace viva::testing
