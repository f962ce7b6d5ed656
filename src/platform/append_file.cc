#include "platform/append_file.h"

#include <utility>

namespace viva {

AppendFile::AppendFile(std::filesystem::path path, intptr_t handle)
    : path_(std::move(path)), handle_(handle) {}

}  // namespace viva
