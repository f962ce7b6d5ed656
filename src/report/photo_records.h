// One record per photo for scripts, as CSV (RFC 4180) or JSON, over every run of a RunLog.
//
// Fields: path (UTF-8), shooting_time (the camera's clock, "yyyy-mm-ddThh:nn:ss"), utc
// ("yyyy-mm-ddThh:nn:ssZ"), offset_seconds (subtracted from the camera's time to reach UTC),
// offset (where it came from: "+9:00", ...), latitude and longitude (degrees, 7 decimals),
// altitude (metres, 2 decimals), speed (km/h, 2 decimals), outcome (OutcomeName) and reason (why
// a photo was not tagged; for one tagged at a position given by hand, "position given by hand");
// with `places` (a command that named places or took zones from them) also zone (the tz database
// zone the time was read with, PhotoRecord::zone) and the place names a photo received: city,
// state, country and country_code (ISO 3166-1, "JP"). A field that a photo has no value for is empty in CSV and null in JSON. In a dry run "tagged"
// means the photo would be tagged. Texts that are not well-formed UTF-8 have U+FFFD in place of
// the bytes that are not.
#pragma once

#include <ostream>

#include "report/run_log.h"

namespace viva {

// CSV: a header line, then one line per photo; lines end with CR LF.
void WritePhotoCsv(const RunLog& log, std::ostream& out, bool places = false);

// JSON: {"dry_run": bool, "photos": [{...}, ...]}, the fields above as members.
void WritePhotoJson(const RunLog& log, std::ostream& out, bool places = false);

}  // namespace viva
