// The text forms that reports write: HTML and JSON escaping, base64, CSV fields, numbers and times,
// each independent of the process's locale.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "exif_write/photo_write.h"

namespace viva {

// The text with every byte sequence that is not well-formed UTF-8 replaced by U+FFFD, so that
// a file name in another encoding cannot make a report invalid.
std::string ValidUtf8(std::string_view text);

// Text for HTML element content and quoted attribute values: ValidUtf8, with & < > " ' as
// character references.
std::string HtmlEscape(std::string_view text);

// JSON text made safe to stand inside an HTML <script> element: every <, > and & (which JSON text
// holds only inside strings) and U+2028/U+2029 written as \uXXXX escapes, so that no "</script>"
// or "<!--" in a file name can end or change the script. The JSON value is unchanged.
std::string JsonForScript(std::string_view json);

// Standard base64 (RFC 4648) with padding.
std::string Base64(const std::vector<uint8_t>& bytes);

// One CSV field by RFC 4180: quoted, with quotes doubled, when it holds a comma, a quote, CR or LF.
std::string CsvField(std::string_view text);

// A number with `decimals` decimals and a '.' whatever the locale ("-35.6895120").
std::string FixedNumber(double value, int decimals);

// Seconds since 1970 as "yyyy-mm-ddThh:nn:ss" (ISO 8601 without a zone).
std::string IsoDateTime(int64_t seconds);

// A place's names for people: "Weil am Rhein, Baden-Württemberg, Germany (DE)", the empty ones left
// out.
std::string PlaceText(const PlaceNames& names);

// A signed count of seconds as "+H:MM:SS" / "-H:MM:SS".
std::string SignedClock(int64_t seconds);

}  // namespace viva
