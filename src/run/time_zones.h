// The time zone entries of the window's list and the zone texts that a user may type.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace viva {

// The seconds east of UTC of a zone text: one of the 35 entries, or +H:MM / -H:MM with one or two
// hour digits, hours 0 to 14 and minutes 0 to 59. Blanks around the text are ignored (so "0" is
// the entry " 0"). Empty for any other text.
std::optional<int32_t> ZoneSeconds(const std::string& zone);

// The 35 time zone entries of the window's list, in its order ("+13:00" ... " 0" ... "-12:00").
const std::vector<std::string>& ZoneEntries();

// The index of the zone entry that a computer with this standard time bias (minutes, UTC = local +
// bias; -540 for Japan) starts with, or empty when the bias lies outside the table.
std::optional<int> PreselectedZoneIndex(int bias_minutes);

}  // namespace viva
