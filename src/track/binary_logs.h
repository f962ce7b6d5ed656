// Binary files given as track files: receivers' own logs, which viva does not read, told by their
// framing; and TRL logs, which carry no signature, told by whether their first records make a
// track at all. docs/formats.md lists what is looked for.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "track/track_log.h"

namespace viva {

// What a receiver's binary log is, when the bytes hold at least two frames of one protocol with
// correct checksums (or one that fills them): u-blox UBX, SiRF binary or RTCM 3. The text names
// it and says what to do with it ("a u-blox UBX log (...): ..."). Empty for anything else.
std::optional<std::string> ReceiverLogKind(const uint8_t* head, size_t size);

// The first record among points[0, most) that cannot belong to a TRL log, and why ("record 3:
// its time lies before record 2's"); empty when they make a track. A track's records have times
// from 1980-01-06 (the first GPS week) on that never go back, positions on the earth, altitudes
// between -1000 and 50000 metres, speeds (TRL20) from 0 to 2000 km/h, and steps between
// consecutive positions that a camera can make in the time between them (at most 30,000 km/h, an
// orbit's speed, and 2 km more); a record at exactly 0°, 0°, which loggers write before their
// first fix, is not taken for a step.
std::string TrlFault(const std::vector<TrackPoint>& points, int TrackRecordSize, size_t most);

// How the first complete records of `head` read in each layout: the fault that TrlFault finds in
// the first 64 of them ("no complete record" when there is none).
struct TrlReading {
  std::string trl16;
  std::string trl20;
  // The layout has a complete record, and its first records make a track.
  bool Fits(int TrackRecordSize) const {
    return (TrackRecordSize == kTrl16 ? trl16 : trl20).empty();
  }
  const std::string& Fault(int TrackRecordSize) const {
    return TrackRecordSize == kTrl16 ? trl16 : trl20;
  }
};
TrlReading ReadAsTrl(const uint8_t* head, size_t size);

// How many records ReadAsTrl judges.
constexpr size_t kTrlRecordsJudged = 64;

}  // namespace viva
