#include "track/track_log.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <string>

#include "platform/byte_order.h"
#include "platform/errors.h"
#include "platform/path_text.h"

namespace viva {

namespace {

// Where the detection looks: the high half of a record's time (bytes 2 and 3 of the record).
constexpr uint64_t kFirstTimeHigh = 2;
constexpr uint64_t kSecondTimeHigh16 = kFirstTimeHigh + kTrl16;
constexpr uint64_t kThirdTimeHigh16 = kFirstTimeHigh + 2 * kTrl16;
constexpr uint64_t kSecondTimeHigh20 = kFirstTimeHigh + kTrl20;
constexpr uint64_t kThirdTimeHigh20 = kFirstTimeHigh + 2 * kTrl20;

// Records read per block while loading: large enough that the stream serves them in few reads.
constexpr size_t kRecordsPerBlock = 4096;

// Reads the little-endian word at `offset` into `word`. Near the end of the data only the bytes
// that are there replace their half of the word (the low byte comes first); a word wholly beyond
// the end leaves `word` as it was.
void ReadWordAt(Stream& track, uint64_t offset, uint16_t& word) {
  uint8_t bytes[2] = {0, 0};
  track.Seek(offset);
  const size_t got = track.Read(bytes, sizeof bytes);
  if (got >= 1) word = static_cast<uint16_t>((word & 0xFF00) | bytes[0]);
  if (got >= 2) word = static_cast<uint16_t>((word & 0x00FF) | (bytes[1] << 8));
}

float LittleEndianFloat(const uint8_t* bytes) {
  return std::bit_cast<float>(LittleEndian32(bytes));
}

// One record into a point. The altitude is taken from bytes 11 to 14: the logger stores only its
// three high-order bytes (12 to 14), and the lowest mantissa byte is borrowed from the longitude,
// which changes the value by far less than a logger's precision.
TrackPoint PointOfRecord(const uint8_t* record, int TrackRecordSize) {
  TrackPoint point;
  point.time = LittleEndian32(record);
  point.latitude = LittleEndianFloat(record + 4);
  point.longitude = LittleEndianFloat(record + 8);
  point.altitude = LittleEndianFloat(record + 11);
  if (TrackRecordSize == kTrl20) point.speed = LittleEndianFloat(record + 15);
  return point;
}

}  // namespace

TrackDetection DetectTrackFormat(Stream& track) {
  uint16_t reference = 0;
  uint16_t compared = 0;
  ReadWordAt(track, kFirstTimeHigh, reference);
  ReadWordAt(track, kSecondTimeHigh16, compared);

  TrackDetection detection;
  if (compared == reference) {
    ReadWordAt(track, kThirdTimeHigh16, compared);
    if (compared == reference) {
      detection.TrackRecordSize = kTrl16;
    } else {
      detection.default_button = QuestionButton::kNo;
    }
    return detection;
  }

  ReadWordAt(track, kSecondTimeHigh20, compared);
  if (compared == reference) {
    ReadWordAt(track, kThirdTimeHigh20, compared);
    if (compared == reference) {
      detection.TrackRecordSize = kTrl20;
    } else {
      detection.default_button = QuestionButton::kYes;
    }
    return detection;
  }
  detection.default_button = QuestionButton::kAbort;
  return detection;
}

std::vector<TrackPoint> LoadTrackLog(Stream& track, int TrackRecordSize) {
  if (TrackRecordSize != kTrl16 && TrackRecordSize != kTrl20) {
    throw RangeError("cannot load the track log " + track.Name() + ": record size " +
                     std::to_string(TrackRecordSize) + " is neither 16 (TRL16) nor 20 (TRL20)");
  }
  const size_t record_size = static_cast<size_t>(TrackRecordSize);
  const uint64_t count = track.Size() / record_size;

  std::vector<TrackPoint> points;
  points.reserve(static_cast<size_t>(count));
  std::vector<uint8_t> block(static_cast<size_t>(std::min<uint64_t>(count, kRecordsPerBlock)) *
                             record_size);
  track.Seek(0);
  uint64_t left = count;
  while (left > 0) {
    const size_t records = static_cast<size_t>(std::min<uint64_t>(left, kRecordsPerBlock));
    const size_t want = records * record_size;
    const size_t got = track.Read(block.data(), want);
    if (got < want) {
      // The file became shorter while it was being read: its points cannot be trusted.
      throw ReadError(track.Name() + " ends at byte " + std::to_string(track.Position()) +
                      ", before its last record (" + std::to_string(count) + " records of " +
                      std::to_string(record_size) + " bytes expected)");
    }
    for (size_t r = 0; r < records; ++r) {
      points.push_back(PointOfRecord(block.data() + r * record_size, TrackRecordSize));
    }
    left -= records;
  }
  return points;
}

std::vector<TrackPoint> LoadTrackLog(const std::filesystem::path& TrackPath, int TrackRecordSize) {
  if (TrackRecordSize != kTrl16 && TrackRecordSize != kTrl20) {
    throw RangeError("cannot load the track log " + PathText(TrackPath) + ": record size " +
                     std::to_string(TrackRecordSize) + " is neither 16 (TRL16) nor 20 (TRL20)");
  }
  const std::unique_ptr<Stream> track = OpenForRead(TrackPath);
  return LoadTrackLog(*track, TrackRecordSize);
}

}  // namespace viva
