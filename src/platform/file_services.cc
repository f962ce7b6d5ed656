#include "platform/file_services.h"

namespace viva {

namespace fs = std::filesystem;

std::optional<DosDateTime> PackDosDateTime(const std::tm& local) {
  const int year = local.tm_year + 1900;
  if (year < 1980 || year > 2107) return std::nullopt;
  const uint32_t date = (static_cast<uint32_t>(year - 1980) << 9) |
                        (static_cast<uint32_t>(local.tm_mon + 1) << 5) |
                        static_cast<uint32_t>(local.tm_mday);
  // A leap second (60) is kept as 58, the last value the 5-bit field of seconds / 2 can mean.
  const int seconds = local.tm_sec > 59 ? 59 : local.tm_sec;
  const uint32_t time = (static_cast<uint32_t>(local.tm_hour) << 11) |
                        (static_cast<uint32_t>(local.tm_min) << 5) |
                        static_cast<uint32_t>(seconds / 2);
  return (date << 16) | time;
}

std::tm UnpackDosDateTime(DosDateTime packed) {
  const uint32_t date = packed >> 16;
  const uint32_t time = packed & 0xFFFF;
  std::tm local{};
  local.tm_year = static_cast<int>((date >> 9) & 0x7F) + 80;
  local.tm_mon = static_cast<int>((date >> 5) & 0x0F) - 1;
  local.tm_mday = static_cast<int>(date & 0x1F);
  local.tm_hour = static_cast<int>((time >> 11) & 0x1F);
  local.tm_min = static_cast<int>((time >> 5) & 0x3F);
  local.tm_sec = static_cast<int>(time & 0x1F) * 2;
  local.tm_isdst = -1;
  return local;
}

bool NamesATime(const std::tm& local) {
  return local.tm_mon >= 0 && local.tm_mon <= 11 && local.tm_mday >= 1 && local.tm_hour <= 23 &&
         local.tm_min <= 59 && local.tm_sec <= 59;
}

fs::path FolderOf(const fs::path& file) {
  fs::path folder = file.parent_path();
  return folder.empty() ? fs::path(".") : folder;
}

}  // namespace viva
