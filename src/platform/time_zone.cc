#include "platform/time_zone.h"

#include <ctime>
#include <initializer_list>

#ifdef _WIN32
#include "platform/windows_api.h"
#endif

namespace viva {

#ifdef _WIN32

int StandardTimeBiasMinutes() {
  TIME_ZONE_INFORMATION info;
  if (::GetTimeZoneInformation(&info) == TIME_ZONE_ID_INVALID) return 0;
  return static_cast<int>(info.Bias);
}

#else

int StandardTimeBiasMinutes() {
  ::tzset();
  // The offset of a moment in standard time: now, or half a year away from now when daylight
  // saving time is in force (the other hemisphere's summer included).
  const time_t now = std::time(nullptr);
  constexpr time_t kHalfYear = 183 * 24 * 3600;
  for (const time_t moment : {now, now - kHalfYear, now + kHalfYear}) {
    std::tm local{};
    if (::localtime_r(&moment, &local) != nullptr && local.tm_isdst == 0) {
      return static_cast<int>(-local.tm_gmtoff / 60);
    }
  }
  // Daylight saving time all year: the zone's declared standard offset.
  return static_cast<int>(::timezone / 60);
}

#endif

}  // namespace viva
