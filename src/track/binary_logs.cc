#include "track/binary_logs.h"

#include <cmath>
#include <cstdio>
#include <functional>

#include "platform/stream.h"
#include "track/track_geometry.h"

namespace viva {

namespace {

// 1980-01-06 00:00:00 UTC, where GPS time begins: no receiver dates a fix before it.
constexpr int64_t kFirstGpsSecond = 315964800;
constexpr double kLowestAltitude = -1000;
constexpr double kHighestAltitude = 50000;
constexpr double kFastestKmh = 2000;
// A step between two records: at most this fast (a camera in orbit, 28,000 km/h, is the fastest
// there is), and this much more for the receiver's noise.
constexpr double kFastestStepMetresPerSecond = 30000 / 3.6;
constexpr double kStepSlackMetres = 2000;

// A frame of a receiver's protocol at `at`: its whole length when its framing and checksum are
// right, else 0.
using FrameAt = std::function<size_t(const uint8_t* bytes, size_t size, size_t at)>;

// u-blox UBX: B5 62, class, id, a little-endian length, the payload, and two Fletcher sums over
// class to payload.
size_t UbxFrame(const uint8_t* bytes, size_t size, size_t at) {
  if (at + 8 > size || bytes[at] != 0xB5 || bytes[at + 1] != 0x62) return 0;
  const size_t length = bytes[at + 4] | size_t{bytes[at + 5]} << 8;
  if (at + 8 + length > size) return 0;
  uint8_t a = 0, b = 0;
  for (size_t i = at + 2; i < at + 6 + length; ++i) {
    a = static_cast<uint8_t>(a + bytes[i]);
    b = static_cast<uint8_t>(b + a);
  }
  return a == bytes[at + 6 + length] && b == bytes[at + 7 + length] ? 8 + length : 0;
}

// SiRF binary: A0 A2, a big-endian 15-bit length, the payload, its 15-bit sum, B0 B3.
size_t SirfFrame(const uint8_t* bytes, size_t size, size_t at) {
  if (at + 8 > size || bytes[at] != 0xA0 || bytes[at + 1] != 0xA2) return 0;
  const size_t length = (size_t{bytes[at + 2]} << 8 | bytes[at + 3]) & 0x7FFF;
  if (length == 0 || at + 8 + length > size) return 0;
  unsigned sum = 0;
  for (size_t i = at + 4; i < at + 4 + length; ++i) sum = (sum + bytes[i]) & 0x7FFF;
  const size_t end = at + 4 + length;
  const unsigned stored = (unsigned{bytes[end]} << 8 | bytes[end + 1]) & 0x7FFF;
  return sum == stored && bytes[end + 2] == 0xB0 && bytes[end + 3] == 0xB3 ? 8 + length : 0;
}

// RTCM 3: D3, six zero bits and a 10-bit length, the message, and a CRC-24Q over all before it.
size_t Rtcm3Frame(const uint8_t* bytes, size_t size, size_t at) {
  if (at + 6 > size || bytes[at] != 0xD3 || (bytes[at + 1] & 0xFC) != 0) return 0;
  const size_t length = (size_t{bytes[at + 1]} & 0x03) << 8 | bytes[at + 2];
  if (length == 0 || at + 6 + length > size) return 0;
  uint32_t crc = 0;
  for (size_t i = at; i < at + 3 + length; ++i) {
    crc ^= uint32_t{bytes[i]} << 16;
    for (int bit = 0; bit < 8; ++bit) {
      crc <<= 1;
      if (crc & 0x1000000) crc ^= 0x1864CFB;
    }
  }
  const size_t end = at + 3 + length;
  const uint32_t stored = uint32_t{bytes[end]} << 16 | uint32_t{bytes[end + 1]} << 8 | bytes[end + 2];
  return (crc & 0xFFFFFF) == stored ? 6 + length : 0;
}

// Whether the bytes hold two frames with correct checksums, the second right behind the first,
// or one frame that ends where the bytes do.
bool HoldsFrames(const uint8_t* bytes, size_t size, const FrameAt& frame_at) {
  for (size_t at = 0; at < size; ++at) {
    const size_t first = frame_at(bytes, size, at);
    if (first == 0) continue;
    if (at + first == size || frame_at(bytes, size, at + first) != 0) return true;
  }
  return false;
}

std::string Number(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.6g", value);
  return text;
}

}  // namespace

std::optional<std::string> ReceiverLogKind(const uint8_t* head, size_t size) {
  if (HoldsFrames(head, size, UbxFrame)) {
    return std::string("a u-blox UBX log (the binary messages of a u-blox receiver): convert it to "
                       "NMEA or GPX (u-center: File > Database Export; RTKLIB: convbin), or set "
                       "the receiver to log NMEA");
  }
  if (HoldsFrames(head, size, SirfFrame)) {
    return std::string("a SiRF binary log (the messages of a SiRF receiver): convert it to NMEA or "
                       "GPX with the receiver maker's program, or set the receiver to log NMEA");
  }
  if (HoldsFrames(head, size, Rtcm3Frame)) {
    return std::string("an RTCM 3 stream (corrections that a base station sends a receiver, no "
                       "track): give the track that the receiver itself logged");
  }
  return std::nullopt;
}

std::string TrlFault(const std::vector<TrackPoint>& points, int TrackRecordSize, size_t most) {
  const TrackPoint* previous = nullptr;       // the record before
  const TrackPoint* previous_place = nullptr;  // the last one with a position of a fix
  size_t previous_place_number = 0;
  for (size_t i = 0; i < points.size() && i < most; ++i) {
    const TrackPoint& point = points[i];
    const std::string record = "record " + std::to_string(i + 1) + ": ";
    if (point.time < kFirstGpsSecond) return record + "its time lies before 1980, when GPS began";
    if (previous != nullptr && point.time < previous->time) {
      return record + "its time lies before record " + std::to_string(i) + "'s";
    }
    if (!std::isfinite(point.latitude) || !std::isfinite(point.longitude) ||
        std::fabs(point.latitude) > 90 || std::fabs(point.longitude) > 180) {
      return record + "latitude " + Number(point.latitude) + ", longitude " +
             Number(point.longitude) + " is no position on the earth";
    }
    if (!std::isfinite(point.altitude) || point.altitude < kLowestAltitude ||
        point.altitude > kHighestAltitude) {
      return record + "an altitude of " + Number(point.altitude) + " m";
    }
    if (TrackRecordSize == kTrl20 &&
        (!std::isfinite(point.speed) || point.speed < 0 || point.speed > kFastestKmh)) {
      return record + "a speed of " + Number(point.speed) + " km/h";
    }
    previous = &point;
    if (point.latitude == 0 && point.longitude == 0) continue;
    if (previous_place != nullptr) {
      const double seconds = static_cast<double>(point.time - previous_place->time);
      const double metres = DistanceMetres(previous_place->latitude, previous_place->longitude,
                                           point.latitude, point.longitude);
      if (metres > kFastestStepMetresPerSecond * seconds + kStepSlackMetres) {
        return record + "its position lies " + Number(metres / 1000) + " km from record " +
               std::to_string(previous_place_number) + "'s, " + Number(seconds) +
               " seconds before it";
      }
    }
    previous_place = &point;
    previous_place_number = i + 1;
  }
  return {};
}

TrlReading ReadAsTrl(const uint8_t* head, size_t size) {
  TrlReading reading;
  for (const int record_size : {kTrl16, kTrl20}) {
    MemoryStream stream(std::vector<uint8_t>(head, head + size));
    const std::vector<TrackPoint> points = LoadTrackLog(stream, record_size);
    (record_size == kTrl16 ? reading.trl16 : reading.trl20) =
        points.empty() ? "no complete record" : TrlFault(points, record_size, kTrlRecordsJudged);
  }
  return reading;
}

}  // namespace viva
