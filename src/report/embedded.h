// Files built into the program (cmake/EmbedFile.cmake): Debian's libjs-leaflet and npm's
// topojson-client (which decodes the base map, map/embedded_map_data.h), so that a report needs
// nothing beside it.
#pragma once

#include <string_view>

namespace viva::embedded {

extern const std::string_view kLeafletJs;
extern const std::string_view kLeafletCss;
extern const std::string_view kLayersPng;
extern const std::string_view kLayers2xPng;
extern const std::string_view kMarkerIconPng;
extern const std::string_view kTopojsonClientJs;

}  // namespace viva::embedded
