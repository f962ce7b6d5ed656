# viva::rapidjson: Debian's RapidJSON (rapidjson-dev), header-only. A cross build searches only the
# target system's folders, and the host's /usr/include must not join its include path (its C headers
# would shadow the target's): the cross build sees the one folder through a link of its own.
find_path(VIVA_RAPIDJSON_INCLUDE_DIR rapidjson/reader.h NO_CMAKE_FIND_ROOT_PATH REQUIRED)
add_library(viva_rapidjson INTERFACE)
if(CMAKE_CROSSCOMPILING)
  set(linked "${CMAKE_BINARY_DIR}/rapidjson-include")
  file(MAKE_DIRECTORY "${linked}")
  file(CREATE_LINK "${VIVA_RAPIDJSON_INCLUDE_DIR}/rapidjson" "${linked}/rapidjson" SYMBOLIC)
  target_include_directories(viva_rapidjson SYSTEM INTERFACE "${linked}")
else()
  target_include_directories(viva_rapidjson SYSTEM INTERFACE "${VIVA_RAPIDJSON_INCLUDE_DIR}")
endif()
add_library(viva::rapidjson ALIAS viva_rapidjson)
