// The computer's time zone, as the operating system gives it.
#pragma once

namespace viva {

// The standard time bias in minutes, without any daylight saving part: UTC = local time + bias
// (-540 in Japan, 300 on the US east coast).
int StandardTimeBiasMinutes();

}  // namespace viva
