#include "report/photo_records.h"

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "exif_read/date_value.h"
#include "platform/path_text.h"
#include "platform/stream.h"
#include "report/text_forms.h"

namespace viva {

namespace {

// One photo's fields as texts; empty optional for "no value".
struct RecordFields {
  std::string path;
  std::optional<std::string> shooting_time, utc, offset_seconds, offset, latitude, longitude,
      altitude, speed;
  std::string outcome, reason;
  std::optional<std::string> camera, clock;
  std::optional<std::string> zone, city, state, country, country_code;
  // The numbers as numbers for JSON.
  std::optional<double> latitude_value, longitude_value, altitude_value, speed_value;
  std::optional<int64_t> offset_value;
};

RecordFields FieldsOf(const PhotoRecord& record) {
  RecordFields fields;
  fields.path = ValidUtf8(PathText(record.photo));
  if (record.shooting_time > 0)
    fields.shooting_time = IsoDateTime(UnixSecondsOfDateValue(record.shooting_time));
  if (record.utc) {
    fields.utc = IsoDateTime(*record.utc) + "Z";
    fields.offset_value = record.offset_seconds;
    fields.offset_seconds = std::to_string(record.offset_seconds);
    fields.offset = ValidUtf8(record.offset_source);
  }
  if (record.position && DrawablePosition(record.position->latitude, record.position->longitude)) {
    const PhotoPosition& at = *record.position;
    fields.latitude_value = at.latitude;
    fields.longitude_value = at.longitude;
    fields.latitude = FixedNumber(at.latitude, 7);
    fields.longitude = FixedNumber(at.longitude, 7);
    if (at.altitude && std::isfinite(*at.altitude)) {
      fields.altitude_value = *at.altitude;
      fields.altitude = FixedNumber(*at.altitude, 2);
    }
    if (at.speed && std::isfinite(*at.speed)) {
      fields.speed_value = *at.speed;
      fields.speed = FixedNumber(*at.speed, 2);
    }
  }
  if (!record.camera.empty()) fields.camera = ValidUtf8(record.camera);
  if (record.clock_seconds) fields.clock = SignedClock(*record.clock_seconds);
  if (!record.zone.empty()) fields.zone = ValidUtf8(record.zone);
  if (record.place_names) {
    const auto name = [](const std::string& text) {
      return text.empty() ? std::nullopt : std::optional<std::string>(ValidUtf8(text));
    };
    fields.city = name(record.place_names->city);
    fields.state = name(record.place_names->state);
    fields.country = name(record.place_names->country);
    fields.country_code = name(record.place_names->country_code);
  }
  fields.outcome = OutcomeName(record.result);
  if (record.result != PhotoResult::kTagged || record.by_hand)
    fields.reason = ValidUtf8(OutcomeReason(record));
  return fields;
}

}  // namespace

void WritePhotoCsv(const RunLog& log, std::ostream& out, bool places) {
  out << "path,shooting_time,utc,offset_seconds,offset,latitude,longitude,altitude,speed,outcome,"
         "reason,camera,clock"
      << (places ? ",zone,city,state,country,country_code" : "") << "\r\n";
  const auto field = [](const std::optional<std::string>& text) {
    return text ? CsvField(*text) : std::string();
  };
  for (const ReportRun& run : log.runs()) {
    for (const PhotoRecord& record : run.photos) {
      const RecordFields f = FieldsOf(record);
      out << CsvField(f.path) << ',' << field(f.shooting_time) << ',' << field(f.utc) << ','
          << field(f.offset_seconds) << ',' << field(f.offset) << ',' << field(f.latitude) << ','
          << field(f.longitude) << ',' << field(f.altitude) << ',' << field(f.speed) << ','
          << CsvField(f.outcome) << ',' << CsvField(f.reason) << ',' << field(f.camera) << ','
          << field(f.clock);
      if (places) {
        out << ',' << field(f.zone) << ',' << field(f.city) << ',' << field(f.state) << ','
            << field(f.country) << ',' << field(f.country_code);
      }
      out << "\r\n";
    }
  }
}

void WritePhotoJson(const RunLog& log, std::ostream& out, bool places) {
  rapidjson::StringBuffer buffer;
  rapidjson::Writer<rapidjson::StringBuffer> json(buffer);
  const auto text = [&](const char* key, const std::optional<std::string>& value) {
    json.Key(key);
    if (value)
      json.String(value->c_str(), static_cast<rapidjson::SizeType>(value->size()));
    else
      json.Null();
  };
  const auto number = [&](const char* key, const std::optional<double>& value) {
    json.Key(key);
    if (value)
      json.Double(*value);
    else
      json.Null();
  };
  json.StartObject();
  json.Key("dry_run");
  json.Bool(log.dry_run());
  json.Key("photos");
  json.StartArray();
  for (const ReportRun& run : log.runs()) {
    for (const PhotoRecord& record : run.photos) {
      const RecordFields f = FieldsOf(record);
      json.StartObject();
      text("path", f.path);
      text("shooting_time", f.shooting_time);
      text("utc", f.utc);
      json.Key("offset_seconds");
      if (f.offset_value)
        json.Int64(*f.offset_value);
      else
        json.Null();
      text("offset", f.offset);
      number("latitude", f.latitude_value);
      number("longitude", f.longitude_value);
      number("altitude", f.altitude_value);
      number("speed", f.speed_value);
      text("outcome", f.outcome);
      text("reason", f.reason.empty() ? std::nullopt : std::optional<std::string>(f.reason));
      text("camera", f.camera);
      text("clock", f.clock);
      if (places) {
        text("zone", f.zone);
        text("city", f.city);
        text("state", f.state);
        text("country", f.country);
        text("country_code", f.country_code);
      }
      json.EndObject();
    }
  }
  json.EndArray();
  json.EndObject();
  out << buffer.GetString() << '\n';
}

}  // namespace viva
