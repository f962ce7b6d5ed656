// Files built into the program (cmake/EmbedFile.cmake): Natural Earth's countries and land at
// 1:50 million, as npm's world-atlas package holds them in TopoJSON.
#pragma once

#include <string_view>

namespace viva::embedded {

extern const std::string_view kWorldAtlasTopoJson;

}  // namespace viva::embedded
