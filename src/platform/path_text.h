// Paths as UTF-8 text and back: for messages, keys and the records, whatever the platform's
// native form of a path (wide on Windows).
#pragma once

#include <filesystem>
#include <string>

namespace viva {

// UTF-8 text of a path, for messages and keys, whatever the platform's native form.
std::string PathText(const std::filesystem::path& path);
// The path that PathText() gave this text for.
std::filesystem::path PathFromText(const std::string& text);

}  // namespace viva
