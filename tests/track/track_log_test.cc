#include "track/track_log.h"

#include <bit>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/errors.h"
#include "support/builders.h"
#include "support/environment.h"

namespace viva {
namespace {

using testing::Bytes;

void PutU32(Bytes& bytes, size_t at, uint32_t value) {
  if (bytes.size() < at + 4) bytes.resize(at + 4);
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

void PutFloat(Bytes& bytes, size_t at, float value) {
  PutU32(bytes, at, std::bit_cast<uint32_t>(value));
}

// One TRL16 record: time, latitude, longitude, the altitude's three high-order bytes at 12..14,
// and the unread byte 15.
Bytes Trl16(uint32_t time, float latitude, float longitude, uint8_t alt12, uint8_t alt13,
            uint8_t alt14, uint8_t byte15 = 0) {
  Bytes record(16, 0);
  PutU32(record, 0, time);
  PutFloat(record, 4, latitude);
  PutFloat(record, 8, longitude);
  record[12] = alt12;
  record[13] = alt13;
  record[14] = alt14;
  record[15] = byte15;
  return record;
}

// One TRL20 record: as TRL16, then the speed at 15..18 and the unread byte 19.
Bytes Trl20(uint32_t time, float latitude, float longitude, uint8_t alt12, uint8_t alt13,
            uint8_t alt14, float speed, uint8_t byte19 = 0) {
  Bytes record = Trl16(time, latitude, longitude, alt12, alt13, alt14);
  record.resize(20);
  PutFloat(record, 15, speed);
  record[19] = byte19;
  return record;
}

Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// Records whose times are given; everything else zero. For the detection only the bytes 2 and 3
// of each time matter.
Bytes Times16(std::initializer_list<uint32_t> times) {
  Bytes bytes;
  for (uint32_t t : times) {
    Bytes record = Trl16(t, 0, 0, 0, 0, 0);
    bytes.insert(bytes.end(), record.begin(), record.end());
  }
  return bytes;
}

Bytes Times20(std::initializer_list<uint32_t> times) {
  Bytes bytes;
  for (uint32_t t : times) {
    Bytes record = Trl20(t, 0, 0, 0, 0, 0, 0);
    bytes.insert(bytes.end(), record.begin(), record.end());
  }
  return bytes;
}

Bytes WithLength(Bytes bytes, size_t length) {
  bytes.resize(length, 0);
  return bytes;
}

// 0x49FA0000 is 2009-04-30 20:03:12 UTC; its high word 0x49FA lasts 65536 seconds.
constexpr uint32_t kBase = 0x49FA0000;

TEST(DetectTrackFormat, DecidesFromTheHighWordsOfTheFirstRecords) {
  struct Case {
    const char* name;
    Bytes file;
    int size;                     // 16, 20, or 0 when undecided
    QuestionButton default_button;  // only when undecided
  };
  const Case cases[] = {
      {"empty file: every word stays 0", {}, 16, QuestionButton::kAbort},
      {"three TRL16 records of one high word", Times16({kBase + 1, kBase + 2, kBase + 3}), 16,
       QuestionButton::kAbort},
      {"three TRL20 records of one high word (speed 0 at offset 18)",
       Times20({kBase + 1, kBase + 2, kBase + 3}), 20, QuestionButton::kAbort},
      {"two TRL16 records: offset 34 lies beyond the end, C keeps the word at 18",
       Times16({kBase + 1, kBase + 2}), 16, QuestionButton::kAbort},
      {"two TRL20 records: offset 42 lies beyond the end, C keeps the word at 22",
       Times20({kBase + 1, kBase + 2}), 20, QuestionButton::kAbort},
      {"one TRL16 record at 65536 s or later: nothing matches R", Times16({kBase}),
       0, QuestionButton::kAbort},
      {"one TRL16 record before 65536 s: R is 0 like the words beyond the end", Times16({5}),
       16, QuestionButton::kAbort},
      {"TRL16 log whose third record starts a new high word",
       Times16({0x49FAFFF0, 0x49FAFFF8, 0x49FB0001}), 0, QuestionButton::kNo},
      {"TRL20 log whose third record starts a new high word",
       Times20({0x49FAFFF0, 0x49FAFFF8, 0x49FB0001}), 0, QuestionButton::kYes},
      {"TRL16 log whose second record starts a new high word",
       Times16({0x49FAFFF0, 0x49FB0001, 0x49FB0009}), 0, QuestionButton::kAbort},
      {"one byte left at offset 34 replaces the low half: FA keeps 49FA",
       Concat({Times16({kBase + 1, kBase + 2}), Bytes{0x00, 0x00, 0xFA}}), 16,
       QuestionButton::kAbort},
      {"one byte left at offset 34 replaces the low half: 49 makes 4949",
       Concat({Times16({kBase + 1, kBase + 2}), Bytes{0x00, 0x00, 0x49}}), 0, QuestionButton::kNo},
      {"one byte left at offset 2: R is 00FA, C at 18 beyond the end stays 0",
       WithLength(Times16({kBase}), 3), 0, QuestionButton::kAbort},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryStream track(c.file);
    const TrackDetection detection = DetectTrackFormat(track);
    EXPECT_EQ(detection.TrackRecordSize, c.size);
    if (c.size == 0) {
      EXPECT_EQ(detection.default_button, c.default_button);
    }
  }
}

TEST(DetectTrackFormat, ReadsOnlyTheWordsItCompares) {
  // Undecided at the 20-byte spacing: the words at 2, 18, 22 and 42 are read.
  Bytes file = Times20({0x49FAFFF0, 0x49FAFFF8, 0x49FB0001});
  file.resize(100000, 0x55);
  MemoryStream track(file);
  DetectTrackFormat(track);
  EXPECT_LE(track.bytes_read(), 10u);  // five words at most
}

void ExpectPoint(const TrackPoint& point, uint32_t time, float latitude, float longitude,
                 float altitude, float speed) {
  EXPECT_EQ(point.time, time);
  EXPECT_EQ(point.latitude, latitude);
  EXPECT_EQ(point.longitude, longitude);
  EXPECT_EQ(point.altitude, altitude);
  EXPECT_EQ(point.speed, speed);
}

TEST(LoadTrackLog, Trl16FileOf35BytesGivesTwoPoints) {
  // Altitude bytes 00 C8 42 with longitude 0: the single 0x42C80000, exactly 100.0.
  const Bytes file = Concat({Trl16(kBase + 10, 35.5f, 0.0f, 0x00, 0xC8, 0x42),
                             Trl16(kBase + 20, -33.25f, 0.0f, 0x00, 0x48, 0xC2),  // -50.0
                             Bytes{0x01, 0x02, 0x03}});
  ASSERT_EQ(file.size(), 35u);
  MemoryStream track(file);
  const std::vector<TrackPoint> points = LoadTrackLog(track, kTrl16);
  ASSERT_EQ(points.size(), 2u);
  ExpectPoint(points[0], kBase + 10, 35.5f, 0.0f, 100.0f, 0.0f);
  ExpectPoint(points[1], kBase + 20, -33.25f, 0.0f, -50.0f, 0.0f);
}

TEST(LoadTrackLog, Trl20ReadsTheSpeedAtBytes15To18) {
  const Bytes file = Concat({Trl20(kBase + 1, 35.0f, 0.0f, 0x00, 0xC8, 0x42, 12.5f),
                             Trl20(kBase + 2, 36.0f, 0.0f, 0x00, 0x00, 0x00, 80.0f),
                             Bytes(19, 0x7F)});  // a 19-byte tail is not a record
  MemoryStream track(file);
  const std::vector<TrackPoint> points = LoadTrackLog(track, kTrl20);
  ASSERT_EQ(points.size(), 2u);
  ExpectPoint(points[0], kBase + 1, 35.0f, 0.0f, 100.0f, 12.5f);
  ExpectPoint(points[1], kBase + 2, 36.0f, 0.0f, 0.0f, 80.0f);
}

TEST(LoadTrackLog, FileShorterThanOneRecordGivesNoPoint) {
  struct Case {
    const char* name;
    size_t length;
    int size;
  };
  const Case cases[] = {{"empty", 0, kTrl16}, {"15 bytes TRL16", 15, kTrl16},
                        {"19 bytes TRL20", 19, kTrl20}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryStream track(Bytes(c.length, 0x42));
    EXPECT_TRUE(LoadTrackLog(track, c.size).empty());
  }
}

TEST(LoadTrackLog, AltitudeBorrowsTheLongitudesHighByte) {
  // Longitude 135.0 is the single 0x43070000 (bytes 00 00 07 43); with altitude bytes 00 C8 42 the
  // altitude is the single of bytes 43 00 C8 42: 0x42C80043 = 100 + 67 * 2^-17 = 100.000511...
  const Bytes record = Trl16(kBase, 35.0f, 135.0f, 0x00, 0xC8, 0x42);
  ASSERT_EQ(record[11], 0x43);
  MemoryStream track(record);
  const std::vector<TrackPoint> points = LoadTrackLog(track, kTrl16);
  ASSERT_EQ(points.size(), 1u);
  EXPECT_EQ(points[0].longitude, 135.0f);
  EXPECT_EQ(std::bit_cast<uint32_t>(points[0].altitude), 0x42C80043u);
  EXPECT_NEAR(points[0].altitude, 100.0005, 0.0001);
  EXPECT_NE(points[0].altitude, 100.0f);
}

TEST(LoadTrackLog, UnreadByteChangesNoPoint) {
  struct Case {
    const char* name;
    int size;
    Bytes plain, marked;
  };
  const Case cases[] = {
      {"byte 15 of TRL16", kTrl16, Trl16(kBase, 1.5f, 0.0f, 0x00, 0xC8, 0x42, 0x00),
       Trl16(kBase, 1.5f, 0.0f, 0x00, 0xC8, 0x42, 0xFF)},
      {"byte 19 of TRL20", kTrl20, Trl20(kBase, 1.5f, 0.0f, 0x00, 0xC8, 0x42, 9.0f, 0x00),
       Trl20(kBase, 1.5f, 0.0f, 0x00, 0xC8, 0x42, 9.0f, 0xFF)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryStream plain(Concat({c.plain, c.plain}));
    MemoryStream marked(Concat({c.marked, c.marked}));
    const std::vector<TrackPoint> a = LoadTrackLog(plain, c.size);
    const std::vector<TrackPoint> b = LoadTrackLog(marked, c.size);
    ASSERT_EQ(a.size(), 2u);
    ASSERT_EQ(b.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
      ExpectPoint(b[i], a[i].time, a[i].latitude, a[i].longitude, a[i].altitude, a[i].speed);
    }
    // A reader that took the altitude from bytes 12 to 15 (or the speed from 16 to 19) would see
    // the marked byte.
    EXPECT_EQ(a[0].altitude, 100.0f);
  }
}

TEST(LoadTrackLog, LargeLogKeepsEveryRecordInFileOrder) {
  constexpr uint32_t kCount = 10001;  // spans several read blocks, with an odd remainder
  Bytes file;
  for (uint32_t i = 0; i < kCount; ++i) {
    Bytes record = Trl20(1000000 + i, static_cast<float>(i), -static_cast<float>(i), 0, 0, 0,
                         static_cast<float>(i % 100));
    file.insert(file.end(), record.begin(), record.end());
  }
  MemoryStream track(file);
  const std::vector<TrackPoint> points = LoadTrackLog(track, kTrl20);
  ASSERT_EQ(points.size(), kCount);
  for (uint32_t i = 0; i < kCount; ++i) {
    if (points[i].time != 1000000 + i || points[i].latitude != static_cast<float>(i) ||
        points[i].speed != static_cast<float>(i % 100)) {
      ADD_FAILURE() << "point " << i << " is wrong";
      break;
    }
  }
  EXPECT_EQ(track.bytes_read(), file.size());  // one pass, nothing read twice
  EXPECT_LT(track.read_calls(), 10u);
}

TEST(LoadTrackLog, RejectsARecordSizeOtherThan16Or20WithoutReading) {
  for (int size : {0, 15, 18, 24}) {
    SCOPED_TRACE(size);
    MemoryStream track(Times16({kBase, kBase + 1}));
    EXPECT_THROW(LoadTrackLog(track, size), RangeError);
    EXPECT_EQ(track.read_calls(), 0u);
  }
}

// A stream whose data is shorter than the size it states, as a file cut while being read.
class ShrunkStream : public MemoryStream {
 public:
  ShrunkStream(Bytes bytes, uint64_t stated) : MemoryStream(std::move(bytes), "shrunk.trl"),
                                               stated_(stated) {}
  uint64_t Size() const override { return stated_; }

 private:
  uint64_t stated_;
};

TEST(LoadTrackLog, DataEndingBeforeItsStatedSizeIsAnError) {
  ShrunkStream track(Times16({kBase, kBase + 1}), 48);
  try {
    LoadTrackLog(track, kTrl16);
    FAIL() << "no error";
  } catch (const ReadError& error) {
    EXPECT_NE(std::string(error.what()).find("shrunk.trl"), std::string::npos) << error.what();
  }
}

TEST(LoadTrackLog, FromAFile) {
  testing::ScratchDir dir;
  const auto path = dir / "log.trl";
  testing::WriteFileBytes(path, Concat({Trl16(kBase + 5, 35.0f, 0.0f, 0x00, 0xC8, 0x42),
                                        Trl16(kBase + 6, 35.5f, 0.0f, 0x00, 0x00, 0x00)}));
  const std::vector<TrackPoint> points = LoadTrackLog(path, kTrl16);
  ASSERT_EQ(points.size(), 2u);
  ExpectPoint(points[0], kBase + 5, 35.0f, 0.0f, 100.0f, 0.0f);
  ExpectPoint(points[1], kBase + 6, 35.5f, 0.0f, 0.0f, 0.0f);

  EXPECT_THROW(LoadTrackLog(dir / "missing.trl", kTrl16), OpenError);
  EXPECT_THROW(LoadTrackLog(path, 0), RangeError);
}

}  // namespace
}  // namespace viva
