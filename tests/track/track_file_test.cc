// Track files of every kind: real GPX files from devices and apps, small fixtures shaped like what
// loggers and phones write, and a table of malformed files with their messages.
#include "track/track_file.h"
#include "track/gpsbabel.h"

#ifdef VIVA_HAVE_LIBZIP
#include <zip.h>
#endif

#ifndef _WIN32
#include <pthread.h>
#include <signal.h>
#endif

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/file_system.h"
#include "support/environment.h"
#include "track/track_text.h"

namespace viva {
namespace {

using testing::ScratchDir;

// 2024-05-17T10:00:00Z: the base of the fixtures' times.
constexpr double kBase = 1715940000;

std::filesystem::path Write(const ScratchDir& dir, const std::string& name, const std::string& text) {
  const std::filesystem::path path = dir / name;
  std::ofstream(path, std::ios::binary) << text;
  return path;
}

#ifdef VIVA_HAVE_LIBZIP
std::filesystem::path WriteKmz(const ScratchDir& dir, const std::string& name, const std::string& entry,
                               const std::string& kml) {
  const std::filesystem::path path = dir / name;
  int error = 0;
  zip_t* zip = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  EXPECT_NE(zip, nullptr);
  zip_source_t* source = zip_source_buffer(zip, kml.data(), kml.size(), 0);
  EXPECT_GE(zip_file_add(zip, entry.c_str(), source, ZIP_FL_OVERWRITE), 0);
  EXPECT_EQ(zip_close(zip), 0);
  return path;
}
#endif

LoadedTrack Load(const std::vector<std::filesystem::path>& paths) {
  return LoadTrackFiles(paths, TrackLoadOptions{});
}

// What the fixtures expect of one point: time, position, altitude and speed (NAN: absent).
struct Expected {
  double time;
  double latitude;
  double longitude;
  double altitude;
  double speed;
};

// Compares the loaded points segment by segment (in the track's segment order) with `expected`;
// `segments` gives the number of points of each segment.
void ExpectTrack(const LoadedTrack& track, const std::vector<size_t>& segments,
                 const std::vector<Expected>& expected, double position_tolerance = 1e-9) {
  ASSERT_EQ(track.segments.size(), segments.size());
  size_t k = 0;
  for (size_t s = 0; s < segments.size(); ++s) {
    const TrackSegment& segment = track.segments[s];
    ASSERT_EQ(segment.end - segment.begin, segments[s]) << "segment " << s;
    for (size_t i = segment.begin; i < segment.end; ++i, ++k) {
      SCOPED_TRACE("point " + std::to_string(k));
      ASSERT_LT(k, expected.size());
      const TrackFix& fix = track.points[i];
      const Expected& want = expected[k];
      EXPECT_NEAR(fix.time, want.time, 1e-6);
      EXPECT_NEAR(fix.latitude, want.latitude, position_tolerance);
      EXPECT_NEAR(fix.longitude, want.longitude, position_tolerance);
      if (std::isnan(want.altitude)) {
        EXPECT_FALSE(fix.altitude.has_value());
      } else {
        ASSERT_TRUE(fix.altitude.has_value());
        EXPECT_NEAR(*fix.altitude, want.altitude, 1e-9);
      }
      if (std::isnan(want.speed)) {
        EXPECT_FALSE(fix.speed.has_value());
      } else {
        ASSERT_TRUE(fix.speed.has_value());
        EXPECT_NEAR(*fix.speed, want.speed, 1e-9);
      }
    }
  }
  EXPECT_EQ(k, expected.size());
}

const double kNone = NAN;

// `text` (UTF-8) in UTF-16 of the byte order asked for, behind a byte order mark when asked for.
std::string Utf16(const std::string& text, bool big_endian, bool mark) {
  std::string out;
  const auto put = [&](uint32_t unit) {
    const char high = static_cast<char>(unit >> 8), low = static_cast<char>(unit & 0xFF);
    out += big_endian ? std::string{high, low} : std::string{low, high};
  };
  if (mark) put(0xFEFF);
  for (size_t i = 0; i < text.size();) {
    const auto byte = static_cast<uint8_t>(text[i]);
    const size_t length = byte < 0x80 ? 1 : byte < 0xE0 ? 2 : byte < 0xF0 ? 3 : 4;
    uint32_t c = length == 1 ? byte : byte & (0x3F >> (length - 1));
    for (size_t k = 1; k < length; ++k) c = c << 6 | (static_cast<uint8_t>(text[i + k]) & 0x3F);
    i += length;
    if (c >= 0x10000) {
      put(0xD800 + ((c - 0x10000) >> 10));
      put(0xDC00 + ((c - 0x10000) & 0x3FF));
    } else {
      put(c);
    }
  }
  return out;
}

// Adds the checksum to a sentence body.
std::string Sentence(const std::string& body) {
  unsigned sum = 0;
  for (char c : body) sum ^= static_cast<unsigned char>(c);
  char tail[8];
  std::snprintf(tail, sizeof tail, "*%02X\r\n", sum);
  return "$" + body + tail;
}

// ---- ISO 8601 times ----

TEST(ParseIsoTime, TableOfTexts) {
  struct Row {
    const char* text;
    bool assume_utc;
    std::optional<double> seconds;
  } rows[] = {
      {"2024-05-17T10:00:00Z", false, kBase},
      {"2024-05-17T12:00:00+02:00", false, kBase},
      {"2024-05-17T05:30:00-0430", false, kBase},
      {"2024-05-17T19:00:00+09", false, kBase},
      {"2024-05-17 10:00:00z", false, kBase},
      {"2024-05-17T10:00:00.5Z", false, kBase + 0.5},
      {"2024-05-17T10:00:00.123456789Z", false, kBase + 0.123456789},
      {"1901-12-13T20:45:52.2073437Z", false, -2147483647.7926563},
      {"2024-02-29T00:00:00Z", false, 1709164800},
      {"2024-05-17T10:00:00", true, kBase},
      {"2024-05-17T10:00:00", false, std::nullopt},  // no zone
      {"2023-02-29T00:00:00Z", false, std::nullopt},  // no such day
      {"2024-13-01T00:00:00Z", false, std::nullopt},
      {"2024-05-17T24:00:00Z", false, std::nullopt},
      {"2024-05-17T10:00Z", false, std::nullopt},       // no seconds
      {"2024-05-17T10:00:00.Z", false, std::nullopt},   // a point without digits
      {"2024-05-17T10:00:00+15:00", false, std::nullopt},
      {"2024-05-17T10:00:00Zjunk", false, std::nullopt},
      {"", false, std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    const std::optional<double> got = ParseIsoTime(row.text, row.assume_utc);
    ASSERT_EQ(got.has_value(), row.seconds.has_value());
    if (got) {
      EXPECT_NEAR(*got, *row.seconds, 1e-6);
    }
  }
}

// ---- Detection ----

// A loaded point as a TrackPoint: whole seconds (the fraction dropped towards the past), single
// precision, no altitude or speed as 0.
// A fix of the fields a TRL record has, and its segment.
TrackFix FixOf(double time, double latitude, double longitude, std::optional<double> altitude,
               std::optional<double> speed, uint32_t segment) {
  TrackFix fix;
  fix.time = time;
  fix.latitude = latitude;
  fix.longitude = longitude;
  fix.altitude = altitude;
  fix.speed = speed;
  fix.segment = segment;
  return fix;
}

TEST(ToTrackPoint, TableOfFixes) {
  struct Case {
    const char* name;
    TrackFix fix;
    TrackPoint expected;
  };
  const Case cases[] = {
      {"every field", FixOf(1241146680.75, 35.5, 139.25, 42.5, 12.0, 0), {1241146680, 35.5f, 139.25f, 42.5f, 12.0f}},
      {"no altitude, no speed", FixOf(100.0, -33.875, -70.5, std::nullopt, std::nullopt, 3), {100, -33.875f, -70.5f, 0, 0}},
      {"a fraction below one second", FixOf(0.999, 0, 0, -10.0, std::nullopt, 0), {0, 0, 0, -10.0f, 0}},
      {"double precision rounded to single", FixOf(5.0, 35.123456789, 0, std::nullopt, 1e-3, 0),
       {5, 35.123456789f, 0, 0, 1e-3f}},
      {"before 1970, the fraction dropped towards the past", FixOf(-14182940.25, 1, 2, std::nullopt, std::nullopt, 0),
       {-14182941, 1, 2, 0, 0}},
      {"after 2^32 seconds, not wrapped", FixOf(4294967396.5, 1, 2, std::nullopt, std::nullopt, 0),
       {4294967396, 1, 2, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TrackPoint point = ToTrackPoint(c.fix);
    EXPECT_EQ(point.time, c.expected.time);
    EXPECT_EQ(point.latitude, c.expected.latitude);
    EXPECT_EQ(point.longitude, c.expected.longitude);
    EXPECT_EQ(point.altitude, c.expected.altitude);
    EXPECT_EQ(point.speed, c.expected.speed);
  }
}

// The segments' points one segment after the other, in the segments' order, not the points'.
TEST(ToTrackPoint, SegmentsOneAfterTheOther) {
  LoadedTrack track;
  for (double time : {10.0, 11.0, 12.0, 5.0, 6.0}) track.points.push_back(FixOf(time, 1, 2, std::nullopt, std::nullopt, 0));
  track.segments = {{3, 5}, {0, 3}};  // the second file's segment starts earlier
  std::vector<uint32_t> times;
  for (const TrackPoint& point : TrackPointsInSegmentOrder(track)) times.push_back(point.time);
  EXPECT_EQ(times, (std::vector<uint32_t>{5, 6, 10, 11, 12}));
  times.clear();
  for (const TrackPoint& point : SegmentTrackPoints(track, track.segments[1])) times.push_back(point.time);
  EXPECT_EQ(times, (std::vector<uint32_t>{10, 11, 12}));
}

const std::string kUbxFrames = std::string("\xB5\x62\x05\x01\x02\x00\x06\x01\x0F\x38", 10) +
                               std::string("\xB5\x62\x05\x01\x02\x00\x06\x01\x0F\x38", 10);
const std::string kSirfFrames = std::string("\xA0\xA2\x00\x02\x84\x00\x00\x84\xB0\xB3", 10) +
                                std::string("\xA0\xA2\x00\x02\x84\x00\x00\x84\xB0\xB3", 10);
const std::string kRtcmFrame = std::string(
    "\xD3\x00\x13\x3E\xD7\xD3\x02\x02\x98\x0E\xDE\xEF\x34\xB4\xBD\x62\xAC\x09\x41\x98\x6F\x33\x36\x0B\x98",
    25);
const std::string kRtcmFrames = kRtcmFrame + kRtcmFrame;

TEST(DetectTrackFileFormat, ByContentNotName) {
  struct Row {
    const char* name;
    std::string head;
    TrackFileFormat format;
  } rows[] = {
      {"gpx", "<?xml version=\"1.0\"?>\n<!-- a comment -->\n<gpx version=\"1.1\">", TrackFileFormat::kGpx},
      {"gpx with BOM and prefix", "\xEF\xBB\xBF<gpx:gpx xmlns:gpx=\"x\">", TrackFileFormat::kGpx},
      {"kml", "<?xml version='1.0'?><kml xmlns='http://www.opengis.net/kml/2.2'>", TrackFileFormat::kKml},
      {"tcx", "<?xml version=\"1.0\"?>\r\n<TrainingCenterDatabase>", TrackFileFormat::kTcx},
      {"other xml", "<?xml version=\"1.0\"?><html>", TrackFileFormat::kUnknownText},
      {"zip", std::string("PK\x03\x04\x14\x00", 6), TrackFileFormat::kKmz},
      {"nmea", "$GPRMC,100000,A,4807.038,N,01131.000,E,0,0,170524,,*00\r\n", TrackFileFormat::kNmea},
      {"records json", "{\n  \"locations\" : [", TrackFileFormat::kLocationHistory},
      {"ios json", "[{\"endTime\":", TrackFileFormat::kLocationHistory},
      {"csv", "time;lat;lon\n", TrackFileFormat::kCsv},
      {"csv date and time", "\"Date\",\"Time\",\"Latitude\",\"Longitude\"\r\n", TrackFileFormat::kCsv},
      {"csv without position", "time,value\n1,2\n", TrackFileFormat::kUnknownText},
      {"csv, lines ending in CR alone", "time,lat,lon\r2024-05-17T10:00:00Z,1,2\r", TrackFileFormat::kCsv},
      {"igc", "AXXXABC\r\nHFDTE170524\r\nB1000004807038N01131000EA0050000500\r\n", TrackFileFormat::kIgc},
      {"fit", std::string("\x0e\x10\x00\x00\x00\x00\x00\x00.FIT\x00\x00", 14), TrackFileFormat::kGarminFit},
      {"trl", std::string("\xA5\x2A\x47\x66\x00\x00\x0E\x42", 8), TrackFileFormat::kTrl},
      {"plain text", "hello world\n", TrackFileFormat::kUnknownText},
      // Text that Windows programs save as "Unicode": told by its characters.
      {"gpx in UTF-16, little-endian with BOM", Utf16("<?xml version=\"1.0\"?><gpx>", false, true),
       TrackFileFormat::kGpx},
      {"kml in UTF-16, big-endian without BOM", Utf16("<?xml version='1.0'?><kml>", true, false),
       TrackFileFormat::kKml},
      {"csv in UTF-16 with BOM", Utf16("time\tlat\tlon\r\n", false, true), TrackFileFormat::kCsv},
      {"nmea in UTF-16 with BOM", Utf16("$GPRMC,100000,A,4807.038,N,01131.000,E,0,0,170524,,*00\r\n", true, true),
       TrackFileFormat::kNmea},
      // Loggers that write something else before or between their sentences.
      {"nmea behind a logger's header line",
       "@Sonygps/ver1.0/wgs-84\r\n" +
           Sentence("GPGGA,100000.000,4806.0000,N,01130.0000,E,1,08,0.9,520.4,M,47.0,M,,"),
       TrackFileFormat::kNmea},
      {"nmea behind NULs",
       std::string(600, '\0') + Sentence("GNRMC,100000.00,A,4806.0000,N,01130.0000,E,0,0,170524,,,A"),
       TrackFileFormat::kNmea},
      {"nmea behind a u-blox binary message",
       std::string("\xB5\x62\x01\x07\x04\x00\x01\x02\x0A\x0D\x11\x22", 12) +
           Sentence("GPRMC,100000.00,A,4806.0000,N,01130.0000,E,0,0,170524,,,A"),
       TrackFileFormat::kNmea},
      // Android's GnssLogger and serial loggers write each sentence inside a line of their own.
      {"nmea inside lines of a logger's own",
       "# Version: v3.0.5.6\n12:00:00.123 NMEA," +
           Sentence("GPRMC,100000.00,A,4806.0000,N,01130.0000,E,0,0,170524,,,A").substr(0, 61) + ",1715940000000\n",
       TrackFileFormat::kNmea},
      // A record at 35.5° N, 139° E, then a sentence whose checksum is wrong.
      {"trl with a '$' and no sentence",
       std::string("\xA5\x2A\x47\x66\x00\x00\x0E\x42\x00\x00\x0B\x43\x00\x00\x00\x00$GPRMC,1*00\r\n", 29),
       TrackFileFormat::kTrl},
      // Receivers' own binary messages, two frames each with its checksum: UBX-ACK-ACK, SiRF's
      // software version poll, RTCM 3's message 1005 as its standard prints it.
      {"u-blox UBX", kUbxFrames, TrackFileFormat::kReceiverLog},
      {"SiRF binary", kSirfFrames, TrackFileFormat::kReceiverLog},
      {"RTCM 3", kRtcmFrames, TrackFileFormat::kReceiverLog},
      {"a CSV padded with NULs", "time,lat,lon\n2024-05-17T10:00:00Z,1,2\n" + std::string(3000, '\0'),
       TrackFileFormat::kCsv},
      {"NULs before a CSV", std::string(600, '\0') + "time,lat,lon\n2024-05-17T10:00:00Z,1,2\n",
       TrackFileFormat::kCsv},
      // 32 bytes that make no track as TRL16 or TRL20 records (times of 1972, positions far off).
      {"binary data",
       std::string("\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\x0c\x0d\x0e\x0f\x10"
                   "\x11\x12\x13\x14\x15\x16\x17\x18\x19\x1a\x1b\x1c\x1d\x1e\x1f\x20", 32),
       TrackFileFormat::kUnknownBinary},
      {"text with a sentence whose checksum is wrong", "notes\n$GPRMC,100000,A,4806.0,N,01130.0,E,0,0,170524,,*00\r\n",
       TrackFileFormat::kUnknownText},
      {"trl whose first time begins like a BOM", std::string("\xFF\xFE\x47\x66\x00\x00\x0E\x42", 8),
       TrackFileFormat::kTrl},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(DetectTrackFileFormat(reinterpret_cast<const uint8_t*>(row.head.data()), row.head.size()),
              row.format);
  }
}

// A CSV that its logger padded with NUL bytes is read as the CSV it holds.
TEST(LoadTrackFiles, CsvPaddedWithNulsIsReadAsItsText) {
  ScratchDir dir;
  const std::string csv = "time,lat,lon\n2024-05-17T10:00:00Z,48.1,11.5\n2024-05-17T10:00:01Z,48.2,11.6\n";
  ExpectTrack(Load({Write(dir, "padded.csv", csv + std::string(5000, '\0'))}), {2},
              {{kBase, 48.1, 11.5, kNone, kNone}, {kBase + 1, 48.2, 11.6, kNone, kNone}});
}

// A TRL log is told from other binary data by its first records, also where the layout's own
// test (the high halves of the first three times) cannot tell its layout; a layout given that
// its records do not fit is refused, saying why.
TEST(LoadTrackFiles, TrlLayoutToldByItsRecords) {
  ScratchDir dir;
  // Three TRL20 records 70000 seconds apart: their times' high halves differ at both spacings.
  std::string trl20;
  const auto put32 = [&trl20](uint32_t value) {
    for (int i = 0; i < 4; ++i) trl20.push_back(static_cast<char>(value >> (8 * i)));
  };
  const auto put_float = [&](float value) {
    uint32_t bits;
    std::memcpy(&bits, &value, 4);
    put32(bits);
  };
  for (int i = 0; i < 3; ++i) {
    put32(static_cast<uint32_t>(kBase) + 70000u * static_cast<uint32_t>(i));
    put_float(35.5f);
    put_float(139.25f);
    trl20.append(std::string("\x00\x48\x43", 3));  // the altitude's high bytes: 200 m
    put_float(12.5f);
    trl20.push_back('\0');
  }
  const auto path = Write(dir, "undecided.trl", trl20);
  EXPECT_EQ(PlausibleTrlLayout(path, 0), kTrl20);
  const LoadedTrack track = Load({path});
  ASSERT_EQ(track.points.size(), 3u);
  EXPECT_EQ(track.points[2].time, kBase + 140000);
  EXPECT_NEAR(*track.points[2].speed, 12.5, 1e-6);
  TrackLoadOptions as16;
  as16.trl_record_size = kTrl16;
  try {
    LoadTrackFiles({path}, as16);
    ADD_FAILURE() << "a TRL20 log was read as TRL16 records";
  } catch (const TrackFileError& error) {
    const std::string text = error.what();
    EXPECT_NE(text.find("undecided.trl: no TRL16 log: as TRL16 records, record 2: its time lies before 1980"),
              std::string::npos)
        << text;
  }
}

// ---- Lines ----

// Lines end at LF, CR LF or CR alone, also where the CR and the LF fall into different chunks.
TEST(LineReader, LfCrLfAndCrAloneInAnyChunks) {
  const std::string text = "a\r\nb\rc\n\nd\r\r\ne";
  const std::vector<std::string> expected = {"a", "b", "c", "", "d", "", "e"};
  for (const size_t chunk : {1, 2, 3, 64}) {
    SCOPED_TRACE("chunks of " + std::to_string(chunk));
    size_t at = 0;
    const ChunkSource source = [&](char* dst, size_t n) {
      const size_t take = std::min({n, chunk, text.size() - at});
      std::memcpy(dst, text.data() + at, take);
      at += take;
      return take;
    };
    LineReader lines(source, 16);
    std::vector<std::string> got;
    std::string line;
    bool cut = false;
    while (lines.Next(line, cut)) got.push_back(line);
    EXPECT_EQ(got, expected);
    EXPECT_EQ(lines.number(), expected.size());
  }
}

// CSV and NMEA files read the same with each of the three line ends.
TEST(LoadTrackFiles, CsvAndNmeaWithEachLineEnd) {
  ScratchDir dir;
  for (const std::string end : {"\r\n", "\n", "\r"}) {
    SCOPED_TRACE(end == "\r" ? "CR" : end == "\n" ? "LF" : "CR LF");
    const std::string csv = "time,lat,lon" + end + "2024-05-17T10:00:00Z,48.1,11.5" + end +
                            "2024-05-17T10:00:05Z,48.2,11.6" + end;
    ExpectTrack(Load({Write(dir, "t.csv", csv)}), {2},
                {{kBase, 48.1, 11.5, kNone, kNone}, {kBase + 5, 48.2, 11.6, kNone, kNone}});
    std::string nmea;
    for (const char* body : {"GPRMC,100000.00,A,4806.0000,N,01130.0000,E,10.0,90.0,170524,,,A",
                             "GPRMC,100005.00,A,4812.0000,N,01136.0000,E,10.0,90.0,170524,,,A"}) {
      nmea += Sentence(body).substr(0, Sentence(body).size() - 2) + end;
    }
    ExpectTrack(Load({Write(dir, "t.nmea", nmea)}), {2},
                {{kBase, 48.1, 11.5, kNone, 18.52}, {kBase + 5, 48.2, 11.6, kNone, 18.52}});
  }
}

// ---- GPX ----

TEST(LoadTrackFiles, GpxSegmentsOffsetsFractionsBomCrlfAndOrder) {
  ScratchDir dir;
  // Two tracks, the first with two segments; an offset other than Z; fractional seconds; a point
  // without elevation; points out of order; a point without time (skipped); a BOM and CRLF ends;
  // speeds from GPX 1.0's <speed> style extension (m/s); a timed waypoint and route point.
  const std::string gpx =
      "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
      "<gpx version=\"1.1\" xmlns=\"http://www.topografix.com/GPX/1/1\"\r\n"
      "     xmlns:gpxtpx=\"http://www.garmin.com/xmlschemas/TrackPointExtension/v2\">\r\n"
      " <metadata><time>2000-01-01T00:00:00Z</time></metadata>\r\n"
      " <wpt lat=\"48.5\" lon=\"11.5\"><time>2024-05-17T09:00:00Z</time><name>start</name></wpt>\r\n"
      " <wpt lat=\"48.6\" lon=\"11.6\"><name>no time</name></wpt>\r\n"
      " <rte><rtept lat=\"1\" lon=\"2\"/><rtept lat=\"1.5\" lon=\"2.5\"><time>2024-05-17T08:00:00Z</time></rtept></rte>\r\n"
      " <trk><name>Walk</name>\r\n"
      "  <trkseg>\r\n"
      "   <trkpt lat=\"48.1371234567\" lon=\"11.5754321098\"><ele>520.25</ele>"
      "<time>2024-05-17T12:00:10.250+02:00</time></trkpt>\r\n"
      "   <trkpt lat=\"48.1\" lon=\"11.5\"><ele>519</ele><time>2024-05-17T12:00:00+02:00</time>"
      "<extensions><gpxtpx:TrackPointExtension><gpxtpx:speed>2.5</gpxtpx:speed>"
      "</gpxtpx:TrackPointExtension></extensions></trkpt>\r\n"
      "   <trkpt lat=\"48.2\" lon=\"11.6\"><ele>1</ele></trkpt>\r\n"
      "  </trkseg>\r\n"
      "  <trkseg>\r\n"
      "   <trkpt lat=\"-33.5\" lon=\"-70.25\"><time>2024-05-17T10:05:00Z</time></trkpt>\r\n"
      "  </trkseg>\r\n"
      " </trk>\r\n"
      " <trk><trkseg><trkpt lat=\"0.5\" lon=\"-0.5\"><time>2024-05-17T11:00:00Z</time></trkpt></trkseg></trk>\r\n"
      "</gpx>\r\n";
  const LoadedTrack track = Load({Write(dir, "walk.gpx", gpx)});
  // Segments by their first time: route 08:00, waypoints 09:00, segment 1 10:00, segment 2 10:05,
  // second track 11:00.
  ExpectTrack(track, {1, 1, 2, 1, 1},
              {
                  {kBase - 7200, 1.5, 2.5, kNone, kNone},
                  {kBase - 3600, 48.5, 11.5, kNone, kNone},
                  {kBase, 48.1, 11.5, 519, 9.0},
                  {kBase + 10.25, 48.1371234567, 11.5754321098, 520.25, kNone},
                  {kBase + 300, -33.5, -70.25, kNone, kNone},
                  {kBase + 3600, 0.5, -0.5, kNone, kNone},
              });
}

TEST(LoadTrackFiles, GpxAndKmlInTheCodePagesOfOlderSoftware) {
  // Japanese GPS software writes Shift_JIS, older Windows programs their code page; the names
  // hold characters of it (東京, 表: a second byte that is '\', Café), the points are read alike.
  ScratchDir dir;
  const std::string gpx_sjis =
      "<?xml version=\"1.0\" encoding=\"Shift_JIS\"?>\r\n"
      "<gpx version=\"1.1\" creator=\"\x93\x8C\x8B\x9E\" xmlns=\"http://www.topografix.com/GPX/1/1\">"
      "<trk><name>\x95\\\x93\x8C\x8B\x9E</name><trkseg>"
      "<trkpt lat=\"35.681\" lon=\"139.767\"><time>2024-05-17T10:00:00Z</time></trkpt>"
      "<trkpt lat=\"35.682\" lon=\"139.768\"><time>2024-05-17T10:01:00Z</time></trkpt>"
      "</trkseg></trk></gpx>\r\n";
  ExpectTrack(Load({Write(dir, "tokyo.gpx", gpx_sjis)}), {2},
              {{kBase, 35.681, 139.767, kNone, kNone}, {kBase + 60, 35.682, 139.768, kNone, kNone}});
  const std::string kml_1252 =
      "<?xml version=\"1.0\" encoding=\"windows-1252\"?>"
      "<kml xmlns=\"http://www.opengis.net/kml/2.2\" xmlns:gx=\"http://www.google.com/kml/ext/2.2\">"
      "<Document><name>Caf\xE9 \x80</name><Placemark><gx:Track>"
      "<when>2024-05-17T10:00:00Z</when><when>2024-05-17T10:01:00Z</when>"
      "<gx:coord>2.35 48.85 35</gx:coord><gx:coord>2.36 48.86 36</gx:coord>"
      "</gx:Track></Placemark></Document></kml>";
  ExpectTrack(Load({Write(dir, "paris.kml", kml_1252)}), {2},
              {{kBase, 48.85, 2.35, 35, kNone}, {kBase + 60, 48.86, 2.36, 36, kNone}});
  // An encoding that no converter knows is named in the message.
  const std::string unknown =
      "<?xml version=\"1.0\" encoding=\"x-no-such-code\"?><gpx version=\"1.1\"></gpx>";
  try {
    Load({Write(dir, "odd.gpx", unknown)});
    ADD_FAILURE() << "a GPX in an unknown encoding loaded";
  } catch (const TrackFileError& error) {
    EXPECT_NE(std::string(error.what()).find("unknown encoding \"x-no-such-code\""), std::string::npos)
        << error.what();
  }
}

TEST(LoadTrackFiles, GpxDuplicateTimesKeepTheFirstPoint) {
  ScratchDir dir;
  const std::string gpx =
      "<gpx><trk><trkseg>"
      "<trkpt lat=\"1\" lon=\"1\"><time>2024-05-17T10:00:00Z</time></trkpt>"
      "<trkpt lat=\"2\" lon=\"2\"><time>2024-05-17T10:00:00Z</time></trkpt>"
      "<trkpt lat=\"3\" lon=\"3\"><time>2024-05-17T10:00:01Z</time></trkpt>"
      "</trkseg><trkseg><trkpt lat=\"4\" lon=\"4\"><time>2024-05-17T10:00:00Z</time></trkpt></trkseg></trk></gpx>";
  const LoadedTrack track = Load({Write(dir, "d.gpx", gpx)});
  EXPECT_EQ(track.duplicates_dropped, 1u);
  ExpectTrack(track, {2, 1},
              {{kBase, 1, 1, kNone, kNone}, {kBase + 1, 3, 3, kNone, kNone}, {kBase, 4, 4, kNone, kNone}});
}

// The GPX files of devices and apps in ../shared/tracks: timed points counted independently
// (Python's ElementTree: trkpt/rtept/wpt elements with a non-empty <time> child) and written here.
TEST(LoadTrackFiles, SharedGpxFilesFromTheWild) {
  const std::filesystem::path folder = testing::PathFromUtf8(VIVA_CORPUS_DIR).parent_path() / "tracks";
  if (!std::filesystem::is_directory(folder)) GTEST_SKIP() << "no track samples at " << folder;
  // Timed points as read, before exact duplicate times are dropped; 0: refused (no timed point).
  const std::map<std::string, size_t> expected = {
      {"Mojstrovka.gpx", 184},
      {"around-visnjan-with-car.gpx", 104},
      {"cerknicko-jezero-no-creator.gpx", 297},
      {"cerknicko-jezero-with-elevations-zero.gpx", 296},
      {"cerknicko-jezero-without-elevations.gpx", 295},
      {"cerknicko-jezero.gpx", 297},
      {"cerknicko-without-times.gpx", 5},
      {"custom_schema_locations.gpx", 0},
      {"default_schema_locations.gpx", 0},
      {"first_and_last_elevation.gpx", 10},
      {"gpx-with-node-with-comments.gpx", 1},
      {"gpx1.0_with_all_fields.gpx", 3},
      {"gpx1.1_with_all_fields.gpx", 3},
      {"gpx1.1_with_extensions.gpx", 0},
      {"gpx1.1_with_extensions_without_namespaces.gpx", 0},
      {"gpx_with_garmin_extension.gpx", 1},
      {"korita-zbevnica.gpx", 513},
      {"route.gpx", 0},
      {"track-with-empty-segment.gpx", 9},
      {"track-with-extremes.gpx", 0},
      {"track-with-less-sec-time.gpx", 2},
      {"track-with-small-floats.gpx", 0},
      {"track_with_dilution_errors.gpx", 0},
      {"track_with_speed.gpx", 3},
      {"unicode.gpx", 0},
      {"unicode2.gpx", 0},
      {"unicode_with_bom.gpx", 1},
      {"unicode_with_bom_noencoding.gpx", 0},
  };
  size_t seen = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    if (entry.path().extension() != ".gpx") continue;
    const std::string name = entry.path().filename().string();
    SCOPED_TRACE(name);
    ++seen;
    const auto row = expected.find(name);
    ASSERT_NE(row, expected.end()) << "a sample file without its expected count";
    EXPECT_EQ(DetectTrackFileFormat(entry.path()), TrackFileFormat::kGpx);
    LoadedTrack track;
    if (row->second == 0) {
      try {
        AppendTrackFile(entry.path(), TrackLoadOptions{}, track);
        ADD_FAILURE() << "loaded a file without timed points";
      } catch (const TrackFileError& error) {
        EXPECT_NE(std::string(error.what()).find("without one timed point"), std::string::npos) << error.what();
        EXPECT_NE(std::string(error.what()).find(name), std::string::npos) << error.what();
      }
      continue;
    }
    AppendTrackFile(entry.path(), TrackLoadOptions{}, track);
    EXPECT_EQ(track.points.size(), row->second);
  }
  EXPECT_EQ(seen, expected.size());
}

TEST(LoadTrackFiles, SharedGpxDetails) {
  const std::filesystem::path folder = testing::PathFromUtf8(VIVA_CORPUS_DIR).parent_path() / "tracks";
  if (!std::filesystem::is_directory(folder)) GTEST_SKIP() << "no track samples at " << folder;
  // 184 points of one segment, 182 of them repeating a time: two distinct times remain.
  EXPECT_EQ(Load({folder / "Mojstrovka.gpx"}).points.size(), 2u);
  // Speeds in <speed> (GPX 1.0, metres per second): 1.2, 2.2 and 3.2 m/s.
  const LoadedTrack speeds = Load({folder / "track_with_speed.gpx"});
  ASSERT_EQ(speeds.points.size(), 3u);
  ASSERT_TRUE(speeds.points[0].speed.has_value());
  EXPECT_NEAR(*speeds.points[0].speed, 1.2 * 3.6, 1e-9);
  // Times with milliseconds and +01:00: 15:43:13.000 and 15:43:13.994 local, 14:43 UTC.
  const LoadedTrack fraction = Load({folder / "track-with-less-sec-time.gpx"});
  ASSERT_EQ(fraction.points.size(), 2u);
  EXPECT_NEAR(fraction.points[1].time - fraction.points[0].time, 0.994, 1e-6);
  // 2015-12-11 is day 16780 after 1970-01-01.
  EXPECT_NEAR(fraction.points[0].time, 16780 * 86400.0 + 14 * 3600 + 43 * 60 + 13, 1e-6);
}

// ---- KML / KMZ ----

const char kKml[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<kml xmlns=\"http://www.opengis.net/kml/2.2\" xmlns:gx=\"http://www.google.com/kml/ext/2.2\">\n"
    "<Document>\n"
    " <Placemark><TimeStamp><when>2024-05-17T09:00:00Z</when></TimeStamp>"
    "<Point><coordinates>11.5,48.5,500</coordinates></Point></Placemark>\n"
    " <Placemark><name>no time</name><Point><coordinates>11.6,48.6</coordinates></Point></Placemark>\n"
    " <Placemark><TimeStamp><when> </when></TimeStamp><Point><coordinates>11.7,48.7</coordinates></Point></Placemark>\n"
    " <Placemark><gx:MultiTrack>\n"
    "  <gx:Track>\n"
    // A point without a time, as GPSBabel writes one (an empty <when>), is skipped.
    "   <when>2024-05-17T12:00:10.5+02:00</when><when></when><when>2024-05-17T10:00:00Z</when>\n"
    "   <gx:coord>11.5754321 48.1371234 520.5</gx:coord><gx:coord>1 1</gx:coord><gx:coord>11.5 48.1</gx:coord>\n"
    "  </gx:Track>\n"
    "  <gx:Track><when>2024-05-17T10:10:00Z</when><gx:coord>-70.25 -33.5 10</gx:coord></gx:Track>\n"
    " </gx:MultiTrack></Placemark>\n"
    "</Document></kml>\n";

void ExpectKmlFixture(const LoadedTrack& track) {
  ExpectTrack(track, {1, 2, 1},
              {
                  {kBase - 3600, 48.5, 11.5, 500, kNone},
                  {kBase, 48.1, 11.5, kNone, kNone},
                  {kBase + 10.5, 48.1371234, 11.5754321, 520.5, kNone},
                  {kBase + 600, -33.5, -70.25, 10, kNone},
              });
}

TEST(LoadTrackFiles, KmlTracksAndTimedPlacemarks) {
  ScratchDir dir;
  ExpectKmlFixture(Load({Write(dir, "a.kml", kKml)}));
}

// A gx:Track as OpenTracks writes it, with an empty <gx:coord/> where the recording paused: the
// points after it are a segment of their own, and no photo is placed across the pause.
TEST(LoadTrackFiles, KmlPauseIsABreakBetweenSegments) {
  ScratchDir dir;
  const std::string kml =
      "<kml xmlns=\"http://www.opengis.net/kml/2.2\" xmlns:gx=\"http://www.google.com/kml/ext/2.2\">"
      "<Placemark><gx:MultiTrack><gx:Track>"
      "<when>2024-05-17T10:00:00Z</when><gx:coord>11.5 48.1 500</gx:coord>"
      "<when>2024-05-17T10:00:10Z</when><gx:coord>11.6 48.2 501</gx:coord>"
      "<when>2024-05-17T10:00:10Z</when><gx:coord/>"
      "<when>2024-05-17T11:00:00Z</when><gx:coord>12.5 49.1 600</gx:coord>"
      "<when>2024-05-17T11:00:10Z</when><gx:coord>12.6 49.2 601</gx:coord>"
      "</gx:Track></gx:MultiTrack></Placemark></kml>";
  ExpectTrack(Load({Write(dir, "paused.kml", kml)}), {2, 2},
              {{kBase, 48.1, 11.5, 500, kNone},
               {kBase + 10, 48.2, 11.6, 501, kNone},
               {kBase + 3600, 49.1, 12.5, 600, kNone},
               {kBase + 3610, 49.2, 12.6, 601, kNone}});
}

// The n-th <when> of a gx:Track belongs to its n-th <gx:coord>, whether the times come first (as
// KML writes them), the positions come first, or each position stands before its time.
TEST(LoadTrackFiles, KmlTrackPairsTheNthTimeWithTheNthPosition) {
  ScratchDir dir;
  const std::string head =
      "<kml xmlns=\"http://www.opengis.net/kml/2.2\" xmlns:gx=\"http://www.google.com/kml/ext/2.2\">"
      "<Placemark><gx:Track>";
  const std::string tail = "</gx:Track></Placemark></kml>";
  const std::string t0 = "<when>2024-05-17T10:00:00Z</when>", t1 = "<when>2024-05-17T10:00:05Z</when>";
  const std::string c0 = "<gx:coord>11.5 48.1</gx:coord>", c1 = "<gx:coord>11.6 48.2</gx:coord>";
  const struct {
    const char* name;
    std::string body;
  } rows[] = {
      {"times first", t0 + t1 + c0 + c1},
      {"positions first", c0 + c1 + t0 + t1},
      {"each position before its time", c0 + t0 + c1 + t1},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    ExpectTrack(Load({Write(dir, "order.kml", head + row.body + tail)}), {2},
                {{kBase, 48.1, 11.5, kNone, kNone}, {kBase + 5, 48.2, 11.6, kNone, kNone}});
  }
}

// Google's location history exported as KML (a day of its Timeline): each visit a place with its
// TimeSpan, each move a LineString without times between them.
TEST(LoadTrackFiles, KmlVisitsWithTimeSpans) {
  ScratchDir dir;
  const std::string timeline =
      "<?xml version='1.0' encoding='UTF-8'?>\n<kml xmlns=\"http://www.opengis.net/kml/2.2\" "
      "xmlns:gx=\"http://www.google.com/kml/ext/2.2\">\n<Document>\n<name>Location history from 2024-05-17 to "
      "2024-05-17 </name>\n<Placemark>\n<name>Home</name>\n<address>Marienplatz 1</address>\n<ExtendedData>\n"
      "<Data name=\"Category\"><value>Home</value></Data>\n</ExtendedData>\n<Point>\n<coordinates>11.5754321,48.1371234,0"
      "</coordinates>\n</Point>\n<TimeSpan>\n<begin>2024-05-17T09:00:00.000Z</begin>\n<end>2024-05-17T10:00:00.000Z</end>\n"
      "</TimeSpan>\n</Placemark>\n<Placemark>\n<name>Driving</name>\n<LineString>\n<altitudeMode>clampToGround"
      "</altitudeMode>\n<coordinates>11.5754321,48.1371234,0 11.58,48.15,0 11.6,48.2,0</coordinates>\n</LineString>\n"
      "<TimeSpan>\n<begin>2024-05-17T10:00:00.000Z</begin>\n<end>2024-05-17T10:30:00.000Z</end>\n</TimeSpan>\n</Placemark>\n"
      "<Placemark>\n<name>Work</name>\n<TimeSpan><begin>2024-05-17T12:30:00+02:00</begin><end>2024-05-17T17:00:00Z</end>"
      "</TimeSpan>\n<Point><coordinates>-70.25,-33.5,0</coordinates></Point>\n</Placemark>\n"
      // Open and reversed spans place nothing.
      "<Placemark><TimeSpan><begin>2024-05-17T18:00:00Z</begin></TimeSpan><Point><coordinates>1,1</coordinates></Point>"
      "</Placemark>\n<Placemark><TimeSpan><begin>2024-05-17T19:00:00Z</begin><end>2024-05-17T18:00:00Z</end></TimeSpan>"
      "<Point><coordinates>1,1</coordinates></Point></Placemark>\n</Document>\n</kml>\n";
  ExpectTrack(Load({Write(dir, "history-2024-05-17.kml", timeline)}), {2, 2},
              {{kBase - 3600, 48.1371234, 11.5754321, 0, kNone},
               {kBase, 48.1371234, 11.5754321, 0, kNone},
               {kBase + 1800, -33.5, -70.25, 0, kNone},
               {kBase + 7 * 3600, -33.5, -70.25, 0, kNone}});
}

// A <when> of a date only places nothing, in a Placemark or in a gx:Track, and the rest of the
// file is read.
TEST(LoadTrackFiles, KmlDatesOnlyPlaceNothing) {
  ScratchDir dir;
  const std::string dates =
      "<kml xmlns:gx=\"http://www.google.com/kml/ext/2.2\"><Document>"
      "<Placemark><TimeStamp><when>2024-05-17</when></TimeStamp><Point><coordinates>1,1</coordinates></Point></Placemark>"
      "<Placemark><TimeStamp><when>2024-05</when></TimeStamp><Point><coordinates>1,1</coordinates></Point></Placemark>"
      "<Placemark><TimeStamp><when>2024+09:00</when></TimeStamp><Point><coordinates>1,1</coordinates></Point></Placemark>"
      "<Placemark><gx:Track><when>2024-05-17T10:00:00Z</when><when>2024-05-17</when><when>2024-05-17T10:00:10Z</when>"
      "<gx:coord>11.5 48.1 1</gx:coord><gx:coord>1 1 1</gx:coord><gx:coord>11.6 48.2 2</gx:coord></gx:Track></Placemark>"
      "</Document></kml>";
  ExpectTrack(Load({Write(dir, "dates.kml", dates)}), {2},
              {{kBase, 48.1, 11.5, 1, kNone}, {kBase + 10, 48.2, 11.6, 2, kNone}});
}

#ifdef VIVA_HAVE_LIBZIP
TEST(LoadTrackFiles, KmzHoldsItsKml) {
  ScratchDir dir;
  ExpectKmlFixture(Load({WriteKmz(dir, "a.kmz", "doc.kml", kKml)}));
  ExpectKmlFixture(Load({WriteKmz(dir, "b.kmz", "files/Track 1.KML", kKml)}));
}
#else
// Without libzip (the Windows build) a KMZ is refused, and the message tells what to do instead.
TEST(LoadTrackFiles, KmzIsRefusedWithWhatToDoInstead) {
  ScratchDir dir;
  const auto path = Write(dir, "a.kmz", std::string("PK\x03\x04\x14\x00\x00\x00\x08\x00", 10));
  try {
    Load({path});
    ADD_FAILURE() << "a KMZ was read without libzip";
  } catch (const TrackFileError& error) {
    const std::string text = error.what();
    EXPECT_NE(text.find("a.kmz"), std::string::npos) << text;
    EXPECT_NE(text.find("unzip it and give its doc.kml"), std::string::npos) << text;
  }
}
#endif

// ---- NMEA ----

TEST(LoadTrackFiles, NmeaRmcWithGgaOfTheSameSecond) {
  ScratchDir dir;
  std::string nmea;
  nmea += Sentence("GPGGA,100000.00,4806.0000,N,01130.0000,E,1,08,0.9,520.4,M,47.0,M,,");
  nmea += Sentence("GPRMC,100000.00,A,4806.0000,N,01130.0000,E,10.0,90.0,170524,,,A");
  // A bad checksum: skipped.
  nmea += "$GPRMC,100001.00,A,4000.0000,N,01000.0000,E,0.0,0.0,170524,,,A*00\r\n";
  // Void fix: skipped.
  nmea += Sentence("GPRMC,100002.00,V,4806.0000,N,01130.0000,E,0.0,0.0,170524,,,N");
  // A GNSS talker, the GGA after its RMC, southern and western hemispheres.
  nmea += Sentence("GNRMC,100005.50,A,3330.0000,S,07015.0000,W,0.0,0.0,170524,,,A");
  nmea += Sentence("GNGGA,100005.50,3330.0000,S,07015.0000,W,2,10,1.0,-12.5,M,,M,,");
  // A GGA without a fix gives no altitude; its RMC still counts.
  nmea += Sentence("GPGGA,100010,4806.0000,N,01130.0000,E,0,00,,99.0,M,,M,,");
  nmea += Sentence("GPRMC,100010,A,4806.0000,N,01130.0000,E,,,170524,,,A");
  nmea += "garbage line\r\n" + Sentence("GPGSV,3,1,11,01,02,03,04") + "\n";
  const LoadedTrack track = Load({Write(dir, "log.nmea", nmea)});
  ExpectTrack(track, {3},
              {
                  {kBase, 48.1, 11.5, 520.4, 18.52},
                  {kBase + 5.5, -33.5, -70.25, -12.5, 0},
                  {kBase + 10, 48.1, 11.5, kNone, kNone},
              },
              1e-9);
}

// Receivers set to send GGA without RMC date their fixes by ZDA, before or after the GGA of its
// second or once at the start; a day carried on turns at midnight. An epoch's RMC decides, void
// too.
TEST(LoadTrackFiles, NmeaGgaDatedByZdaOrAnEarlierRmc) {
  ScratchDir dir;
  const double midnight = kBase + 14 * 3600;  // 2024-05-18T00:00:00Z
  const std::string gga_late =
      Sentence("GPGGA,235959.00,4806.0000,N,01130.0000,E,1,08,0.9,520.4,M,47.0,M,,");
  const std::string gga_early =
      Sentence("GPGGA,000001.00,4812.0000,N,01136.0000,E,2,08,0.9,521.0,M,47.0,M,,");
  const std::vector<Expected> across = {{midnight - 1, 48.1, 11.5, 520.4, kNone},
                                        {midnight + 1, 48.2, 11.6, 521, kNone}};
  struct Row {
    const char* name;
    std::string log;
    std::vector<Expected> points;
  } rows[] = {
      {"ZDA after each GGA", gga_late + Sentence("GPGSA,A,3,05,13,15,,,,,,,,,,1.5,0.9,1.2") +
                                 Sentence("GPZDA,235959.00,17,05,2024,00,00") + gga_early +
                                 Sentence("GPZDA,000001.00,18,05,2024,00,00"),
       across},
      {"ZDA before each GGA", Sentence("GPZDA,235959.00,17,05,2024,00,00") + gga_late +
                                  Sentence("GPZDA,000001.00,18,05,2024,00,00") + gga_early,
       across},
      {"one ZDA at the start, the day carried past midnight", Sentence("GPZDA,235959.00,17,05,2024,00,00") + gga_late + gga_early,
       across},
      {"a GGA whose RMC was lost, dated by the RMC before",
       Sentence("GPRMC,100000.00,A,4806.0000,N,01130.0000,E,0.0,0.0,170524,,,A") +
           Sentence("GPGGA,100000.00,4806.0000,N,01130.0000,E,1,08,0.9,520.4,M,47.0,M,,") +
           Sentence("GPGGA,100001.00,4812.0000,N,01136.0000,E,1,08,0.9,521.0,M,47.0,M,,") +
           "$GPRMC,100001.00,A,4812.0000,N,01136.0000,E,0.0,0.0,170524,,,A*00\r\n",
       {{kBase, 48.1, 11.5, 520.4, 0}, {kBase + 1, 48.2, 11.6, 521, kNone}}},
      {"an estimated, a simulated and a void GGA give no point",
       Sentence("GPZDA,100000.00,17,05,2024,00,00") +
           Sentence("GPGGA,100000.00,4806.0000,N,01130.0000,E,1,08,0.9,520.4,M,47.0,M,,") +
           Sentence("GPGGA,100001.00,4812.0000,N,01136.0000,E,6,08,0.9,521.0,M,47.0,M,,") +
           Sentence("GPGGA,100002.00,4812.0000,N,01136.0000,E,8,08,0.9,521.0,M,47.0,M,,") +
           Sentence("GPGGA,100003.00,4812.0000,N,01136.0000,E,0,00,,,M,,M,,"),
       {{kBase, 48.1, 11.5, 520.4, kNone}}},
      {"a void RMC outweighs the GGA of its second",
       Sentence("GPRMC,100000.00,A,4806.0000,N,01130.0000,E,0.0,0.0,170524,,,A") +
           Sentence("GPGGA,100001.00,4812.0000,N,01136.0000,E,1,08,0.9,521.0,M,47.0,M,,") +
           Sentence("GPRMC,100001.00,V,4812.0000,N,01136.0000,E,0.0,0.0,170524,,,N"),
       {{kBase, 48.1, 11.5, kNone, 0}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ExpectTrack(Load({Write(dir, "t.nmea", row.log)}), {row.points.size()}, row.points);
  }
}

// Receivers that log their binary messages beside the NMEA ones (u-blox UBX, SiRF), NULs, a header
// line, and sentences that run into one another without a line end: every whole sentence counts.
// Fixes before the log's first date (GGA or GLL, the first RMC or ZDA coming later) are dated
// back from it while the log runs on; those before a pause longer than five minutes cannot be
// dated, and the note says how many were left out.
TEST(LoadTrackFiles, NmeaFixesBeforeTheFirstDate) {
  ScratchDir dir;
  const auto gga = [](const std::string& time, const std::string& latitude) {
    return Sentence("GPGGA," + time + "," + latitude + ",N,01130.0000,E,1,08,0.9,520.0,M,47.0,M,,");
  };
  const std::string rmc = Sentence("GPRMC,100000.00,A,4806.0000,N,01130.0000,E,0.0,0.0,170524,,,A");
  struct Row {
    const char* name;
    std::string log;
    std::vector<Expected> points;
    std::string note;  // a part of the one note, or empty for none
  } rows[] = {
      {"GGA before the first RMC",
       gga("095958.00", "4800.0000") + gga("095959.00", "4803.0000") + gga("100000.00", "4806.0000") + rmc,
       {{kBase - 2, 48.0, 11.5, 520, kNone}, {kBase - 1, 48.05, 11.5, 520, kNone}, {kBase, 48.1, 11.5, 520, 0}},
       ""},
      {"back across midnight to the day before the first ZDA",
       gga("235959.00", "4800.0000") + gga("000001.00", "4806.0000") + Sentence("GPZDA,000001.00,18,05,2024,00,00"),
       {{kBase + 14 * 3600 - 1, 48.0, 11.5, 520, kNone}, {kBase + 14 * 3600 + 1, 48.1, 11.5, 520, kNone}},
       ""},
      {"GLL, before and after the first RMC",
       Sentence("GPGLL,4803.0000,N,01130.0000,E,095959.00,A,A") + rmc +
           Sentence("GPGLL,4809.0000,N,01130.0000,E,100001.00,A,A") +
           Sentence("GPGLL,4812.0000,N,01130.0000,E,100002.00,V,N"),
       {{kBase - 1, 48.05, 11.5, kNone, kNone}, {kBase, 48.1, 11.5, kNone, 0}, {kBase + 1, 48.15, 11.5, kNone, kNone}},
       ""},
      {"a pause of an hour before the first date",
       gga("085959.00", "4700.0000") + gga("090000.00", "4703.0000") + gga("095959.00", "4803.0000") + rmc,
       {{kBase - 1, 48.05, 11.5, 520, kNone}, {kBase, 48.1, 11.5, kNone, 0}},
       "t.nmea: 2 fixes before the log's first date left out: a gap of 3599 seconds"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const LoadedTrack track = Load({Write(dir, "t.nmea", row.log)});
    ExpectTrack(track, {row.points.size()}, row.points);
    if (row.note.empty()) {
      EXPECT_TRUE(track.notes.empty());
    } else {
      ASSERT_EQ(track.notes.size(), 1u);
      EXPECT_NE(track.notes[0].find(row.note), std::string::npos) << track.notes[0];
    }
  }
}

TEST(LoadTrackFiles, NmeaAmongBinaryMessagesNulsAndHeaderLines) {
  ScratchDir dir;
  // With '$', LF, CR and '*' among its bytes.
  const std::string ubx("\xB5\x62\x01\x07\x5C\x00\x24\x0A\x00\x0D\x2A\x47\x50", 13);
  const std::string sirf("\xA0\xA2\x00\x05\x29\x00\x01\x02\x03\x00\x2F\xB0\xB3", 13);
  const auto bare = [](const std::string& body) {
    return Sentence(body).substr(0, Sentence(body).size() - 2);
  };
  std::string log = "@Sonygps/ver1.0/wgs-84\r\n" + std::string(40, '\0');
  log += ubx + Sentence("GNRMC,100000.00,A,4806.0000,N,01130.0000,E,10.0,90.0,170524,,,A,V");
  log += sirf + bare("GNGGA,100000.00,4806.0000,N,01130.0000,E,1,12,0.8,520.4,M,47.0,M,,");
  // A binary run longer than any sentence, without a line end, right before a sentence.
  log += std::string(300, '\x81') +
         bare("GPRMC,100001.00,A,4812.0000,N,01136.0000,E,0,0,170524,,,A");
  log += Sentence("PUBX,00,100001.00,4812.0000,N,01136.0000,E,520.0,G3,2.1,2.0,0.0,0,0.0,1.0,1.0,1.0,8,0,0");
  // A sentence cut off by the next one: the cut one is skipped.
  log += "$GPRMC,100002.00,A,40" + Sentence("GPRMC,100003.00,A,4818.0000,N,01142.0000,E,0,0,170524,,,A");
  // A sentence inside a line of the logger's own (Android's GnssLogger: "NMEA,<sentence>,<ms>").
  log += "NMEA," + bare("GPRMC,100004.00,A,4824.0000,N,01148.0000,E,0,0,170524,,,A") + ",1715940004000\n";
  const LoadedTrack track = Load({Write(dir, "mixed.ubx", log)});
  ExpectTrack(track, {4},
              {{kBase, 48.1, 11.5, 520.4, 18.52},
               {kBase + 1, 48.2, 11.6, kNone, 0},
               {kBase + 3, 48.3, 11.7, kNone, 0},
               {kBase + 4, 48.4, 11.8, kNone, 0}});
}

// ---- CSV ----

TEST(LoadTrackFiles, CsvHeadersSeparatorsAndUnits) {
  ScratchDir dir;
  struct Row {
    const char* name;
    std::string text;
    std::vector<Expected> points;
  } rows[] = {
      {"comma, ISO times, m/s",
       "\xEF\xBB\xBFtime,lat,lon,elevation,speed\r\n"
       "2024-05-17T10:00:10.5Z,48.1371234,11.5754321,520.5,2\r\n"
       "2024-05-17T12:00:00+02:00,48.1,11.5,,\r\n\r\n",
       {{kBase, 48.1, 11.5, kNone, kNone}, {kBase + 10.5, 48.1371234, 11.5754321, 520.5, 7.2}}},
      {"semicolon, quotes, km/h",
       "\"Timestamp\";\"Latitude\";\"Longitude\";\"Altitude (m)\";\"Speed (km/h)\"\n"
       "\"2024-05-17T10:00:00Z\";\"-33.5\";\"-70.25\";\"10\";\"36\"\n",
       {{kBase, -33.5, -70.25, kNone, 36}}},
      {"tab, Unix milliseconds",
       "timestamp\tlatitude\tlongitude\n1715940000000\t1\t2\n1715940001\t3\t4\n",
       {{kBase, 1, 2, kNone, kNone}, {kBase + 1, 3, 4, kNone, kNone}}},
      {"the advice for a date and a time without a zone followed",
       "DATE_UTC,TIME_UTC,LATITUDE N/S,LONGITUDE E/W\n240517,100003,35.5N,139.5E\n",
       {{kBase + 3, 35.5, 139.5, kNone, kNone}}},
      // A spreadsheet's serial dates: days since 1899-12-30; 38542 is 2005-07-09.
      {"serial dates of a spreadsheet, UTC named",
       "time_utc,lat,lon\n38542.598889,48.1,11.5\n38542.6,48.2,11.6\n",
       {{1120867200 + 51744.0096, 48.1, 11.5, kNone, kNone}, {1120867200 + 51840, 48.2, 11.6, kNone, kNone}}},
      {"date and time columns, UTC named",
       "date,time_utc,lat,lng,alt\n2024-05-17,10:00:00,5,6,7\n",
       {{kBase, 5, 6, 7, kNone}}},
      // The UTC column pairs of GPSBabel's unicsv (utc_d, utc_t) and of other programs.
      {"GPSBabel's utc_d and utc_t", "No,Latitude,Longitude,utc_d,utc_t\n1,45.5,14.25,2024/05/17,10:00:00\n",
       {{kBase, 45.5, 14.25, kNone, kNone}}},
      {"Date_UTC and Time_UTC", "Date_UTC,Time_UTC,Latitude,Longitude\n2024-05-17,10:00:01,45.5,14.25\n",
       {{kBase + 1, 45.5, 14.25, kNone, kNone}}},
      // GPSBabel's unicsv and many loggers: dates with slashes.
      {"dates with slashes",
       "No,Latitude,Longitude,Altitude,Date,Time_UTC\n1,45.772175,14.357659,542.3,2024/05/17,10:00:00\n",
       {{kBase, 45.772175, 14.357659, 542.3, kNone}}},
      {"date and time with slashes in one column",
       "time,lat,lon\n2024/05/17 10:00:01Z,1,2\n2024/05/17T12:00:02+02:00,3,4\n",
       {{kBase + 1, 1, 2, kNone, kNone}, {kBase + 2, 3, 4, kNone, kNone}}},
      // Loggers that write compact dates and times and the hemisphere as a letter (Columbus).
      {"compact date and time, hemisphere letters after the number",
       "INDEX,TAG,DATE,TIME (UTC),LATITUDE N/S,LONGITUDE E/W,HEIGHT\n1,T,240517,100003.5,35.662567N,139.704683W,51\n"
       "2,T,20240517,100004,35.5 S,E 139.5,52\n",
       {{kBase + 3.5, 35.662567, -139.704683, 51, kNone}, {kBase + 4, -35.5, 139.5, 52, kNone}}},
      {"hemisphere columns of their own",
       "time_utc,lat,N/S,lon,E/W\n2024-05-17 10:00:05,35.5,S,139.25,W\n2024-05-17 10:00:06,35.5,n,139.25,e\n",
       {{kBase + 5, -35.5, -139.25, kNone, kNone}, {kBase + 6, 35.5, 139.25, kNone, kNone}}},
      {"hemisphere columns spelt with other separators",
       "time_utc,lat,N-S,lon,e_w\n2024-05-17 10:00:08,35.5,S,139.25,W\n",
       {{kBase + 8, -35.5, -139.25, kNone, kNone}}},
      {"a column ns is no hemisphere", "time,lat,lon,ns\n2024-05-17T10:00:07Z,1,2,125000000\n",
       {{kBase + 7, 1, 2, kNone, kNone}}},
      // MTK loggers (QStarz, Holux, i-Blue through BT747 or QTravel) keep a row, with the last
      // position, for a second without a fix; VALID says so.
      {"a VALID column that marks rows without a fix",
       "INDEX,RCR,DATE,UTC TIME,VALID,LATITUDE,N/S,LONGITUDE,E/W\r\n1,T,2024/05/17,10:00:00,No fix,48.9,N,11.9,E\r\n"
       "2,T,2024/05/17,10:00:01,SPS,48.1,N,11.5,E\r\n3,T,2024/05/17,10:00:02,NO FIX,48.9,N,11.9,E\r\n"
       "4,T,2024/05/17,10:00:03,DGPS,48.2,N,11.6,E\r\n5,T,2024/05/17,10:00:04,Estimated,48.3,N,11.7,E\r\n",
       {{kBase + 1, 48.1, 11.5, kNone, kNone},
        {kBase + 3, 48.2, 11.6, kNone, kNone},
        {kBase + 4, 48.3, 11.7, kNone, kNone}}},
      {"a fix column as GPSBabel's unicsv writes it",
       "No,Latitude,Longitude,Fix,Date,Time_UTC\n1,48.9,11.9,none,2024/05/17,10:00:00\n2,48.1,11.5,3d,2024/05/17,10:00:01\n",
       {{kBase + 1, 48.1, 11.5, kNone, kNone}}},
      // Units behind the numbers, as BT747 and QTravel write them for MTK loggers.
      {"i-Blue 747: units behind height, speed and distance",
       "INDEX,RCR,DATE,TIME(UTC),VALID,LATITUDE,N/S,LONGITUDE,E/W,HEIGHT,SPEED,HEADING,DISTANCE,\r\n"
       "3656,T,2024/05/17,10:00:00,SPS,28.649061,N,17.896196,W,513.863 M,15.862 km/h,178.240250,34.60 M,\r\n",
       {{kBase, 28.649061, -17.896196, 513.863, 15.862}}},
      {"QStarz: units in lower case",
       "INDEX,RCR,DATE,UTC TIME,VALID,LATITUDE,N/S,LONGITUDE,E/W,HEIGHT,SPEED,HDOP,NSAT (USED/VIEW),DISTANCE,\r\n"
       "8,T,2024/05/17,10:00:00,SPS,49.126389,N,8.614000,E,245.512 m,0.759 km/h,1.4,8(10),0.22 m,\r\n",
       {{kBase, 49.126389, 8.614, 245.512, 0.759}}},
      {"Holux M-241 through BT747: units in the header",
       "TRACK,INDEX,RCR,DATE,UTC TIME,VALID,LATITUDE,N/S,LONGITUDE,E/W,HEIGHT(m),SPEED(km/h),HEADING\n"
       "1,1,T,2024/05/17,10:00:00,SPS,35.5,S,139.25,E,520.4,12.5,90.0\n",
       {{kBase, -35.5, 139.25, 520.4, 12.5}}},
      {"feet in the header or behind the number, m/s behind it",
       "time,lat,lon,Altitude (ft),speed_kmh\n2024-05-17T10:00:00Z,1,2,1000,10 m/s\n2024-05-17T10:00:01Z,1,2,100 m,5\n",
       {{kBase, 1, 2, 304.8, 36}, {kBase + 1, 1, 2, 100, 5}}},
      // A spreadsheet saved in much of Europe: semicolons between the fields, decimal commas.
      {"semicolons and decimal commas",
       "time_utc;lat;lon;ele;speed_kmh\r\n2024-05-17 10:00:00;48,1371234;-11,5754321;520,5;12,5\r\n"
       "2024-05-17 10:00:01;48.1;11.5;521;3\r\n",
       {{kBase, 48.1371234, -11.5754321, 520.5, 12.5}, {kBase + 1, 48.1, 11.5, 521, 3}}},
      {"tabs and decimal commas", "time\tlat\tlon\n2024-05-17T10:00:00Z\t35,5S\t139,25\n",
       {{kBase, -35.5, 139.25, kNone, kNone}}},
      // Databases and scripting languages print the zone as a word or behind a blank.
      {"a zone as a word or behind a blank",
       "time,lat,lon\n2024-05-17 10:00:00 UTC,1,2\n2024-05-17 10:00:01UTC,1,2\n2024-05-17 10:00:02 GMT,1,2\n"
       "2024-05-17 12:00:03 +0200,1,2\n2024-05-17 05:30:04 -04:30,1,2\n2024-05-17 10:00:05.5 Z,1,2\n",
       {{kBase, 1, 2, kNone, kNone},
        {kBase + 1, 1, 2, kNone, kNone},
        {kBase + 2, 1, 2, kNone, kNone},
        {kBase + 3, 1, 2, kNone, kNone},
        {kBase + 4, 1, 2, kNone, kNone},
        {kBase + 5.5, 1, 2, kNone, kNone}}},
      {"a fix quality column", "time,lat,lon,fix_quality\n2024-05-17T10:00:00Z,48.9,11.9,0\n2024-05-17T10:00:01Z,48.1,11.5,1\n",
       {{kBase + 1, 48.1, 11.5, kNone, kNone}}},
  };
  // "Altitude (m)" folds to "altitudem": an altitude column.
  rows[1].points[0].altitude = 10;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ExpectTrack(Load({Write(dir, "t.csv", row.text)}), {row.points.size()}, row.points);
  }
}

TEST(LoadTrackFiles, TextsInUtf16ReadAsInUtf8) {
  ScratchDir dir;
  // A note column of letters beyond ASCII and beyond the BMP (surrogate pairs), long enough that
  // pairs straddle the reader's chunks.
  std::string note;
  for (int i = 0; i < 3000; ++i) note += "\xC3\xA9\xF0\x9F\x93\xB7";  // é and a camera emoji
  const std::string csv = "time,lat,lon,note\r\n"
                          "2024-05-17T10:00:00Z,48.1,11.5,x" + note + "\r\n"
                          "2024-05-17T10:00:05Z,48.2,11.6,\xE6\x97\xA5\xE6\x9C\xAC\r\n";
  const std::string nmea = Sentence("GPRMC,100000.00,A,4806.0000,N,01130.0000,E,10.0,90.0,170524,,,A");
  const std::string gpx =
      "<?xml version=\"1.0\" encoding=\"UTF-16\"?><gpx version=\"1.1\"><trk><name>Caf\xC3\xA9 "
      "\xF0\x9F\x93\xB7</name><trkseg><trkpt lat=\"48.1\" lon=\"11.5\"><time>2024-05-17T10:00:00Z</time>"
      "</trkpt></trkseg></trk></gpx>";
  const std::string json =
      "{\"locations\": [{\"latitudeE7\": 481000000, \"longitudeE7\": 115000000, "
      "\"timestamp\": \"2024-05-17T10:00:00Z\", \"note\": \"\xF0\x9F\x93\xB7\"}]}";
  const std::vector<Expected> csv_points = {{kBase, 48.1, 11.5, kNone, kNone},
                                            {kBase + 5, 48.2, 11.6, kNone, kNone}};
  for (const bool big_endian : {false, true}) {
    SCOPED_TRACE(big_endian ? "big-endian" : "little-endian");
    ExpectTrack(Load({Write(dir, "t.csv", Utf16(csv, big_endian, true))}), {2}, csv_points);
    ExpectTrack(Load({Write(dir, "t.nmea", Utf16(nmea, big_endian, true))}), {1},
                {{kBase, 48.1, 11.5, kNone, 18.52}});
    ExpectTrack(Load({Write(dir, "Records.json", Utf16(json, big_endian, true))}), {1},
                {{kBase, 48.1, 11.5, kNone, kNone}});
    for (const bool mark : {true, false}) {
      ExpectTrack(Load({Write(dir, "t.gpx", Utf16(gpx, big_endian, mark))}), {1},
                  {{kBase, 48.1, 11.5, kNone, kNone}});
    }
  }
}

// ---- Location history ----

TEST(LoadTrackFiles, RecordsJsonLocations) {
  ScratchDir dir;
  const std::string json =
      "\xEF\xBB\xBF{\n  \"locations\" : [ {\n"
      "    \"latitudeE7\" : 481371234, \"longitudeE7\" : 115754321, \"accuracy\" : 10,\n"
      "    \"activity\" : [ { \"timestamp\" : \"1999-01-01T00:00:00Z\", \"latitudeE7\" : 1 } ],\n"
      "    \"altitude\" : 520, \"velocity\" : 2, \"timestamp\" : \"2024-05-17T12:00:10.123+02:00\"\n"
      "  }, {\n"
      "    \"timestampMs\" : \"1715940000000\", \"latitudeE7\" : 4284967296, \"longitudeE7\" : -702500000\n"
      "  }, { \"latitudeE7\" : 1, \"longitudeE7\" : 1 } ]\n}";
  ExpectTrack(Load({Write(dir, "Records.json", json)}), {2},
              {{kBase, -1.0, -70.25, kNone, kNone}, {kBase + 10.123, 48.1371234, 11.5754321, 520, 7.2}});
}

TEST(LoadTrackFiles, TimelineJsonPathsAndVisits) {
  ScratchDir dir;
  const std::string json =
      "{\"semanticSegments\": [\n"
      " {\"startTime\": \"2024-05-17T12:00:00.000+02:00\", \"endTime\": \"2024-05-17T14:00:00.000+02:00\",\n"
      "  \"timelinePath\": [{\"point\": \"48.1371234°, 11.5754321°\", \"time\": \"2024-05-17T12:00:00.000+02:00\"},\n"
      "                    {\"point\": \"48.1°, 11.5°\", \"time\": \"2024-05-17T12:01:00.000+02:00\"}]},\n"
      " {\"startTime\": \"2024-05-17T12:30:00.000+02:00\", \"endTime\": \"2024-05-17T13:00:00.000+02:00\",\n"
      "  \"visit\": {\"hierarchyLevel\": 0, \"topCandidate\": {\"placeId\": \"x\",\n"
      "   \"placeLocation\": {\"latLng\": \"-33.5°, -70.25°\"}}}}\n"
      "], \"rawSignals\": [], \"userLocationProfile\": {}}";
  ExpectTrack(Load({Write(dir, "Timeline.json", json)}), {2, 2},
              {{kBase, 48.1371234, 11.5754321, kNone, kNone},
               {kBase + 60, 48.1, 11.5, kNone, kNone},
               {kBase + 1800, -33.5, -70.25, kNone, kNone},
               {kBase + 3600, -33.5, -70.25, kNone, kNone}});
  // The phone's own fixes in rawSignals, beside its Wi-Fi scans and activity records: one segment,
  // with altitude and speed.
  const std::string raw =
      "{\"semanticSegments\": [], \"rawSignals\": [\n"
      " {\"position\": {\"LatLng\": \"48.1371234°, 11.5754321°\", \"accuracyMeters\": 10, \"altitudeMeters\": 520.5,\n"
      "  \"source\": \"GPS\", \"timestamp\": \"2024-05-17T12:00:00.000+02:00\", \"speedMetersPerSecond\": 2.0}},\n"
      " {\"wifiScan\": {\"deliveryTime\": \"2024-05-17T12:00:05.000+02:00\", \"devicesRecords\": [{\"mac\": 1, \"rawRssi\": -50}]}},\n"
      " {\"activityRecord\": {\"probableActivities\": [{\"type\": \"STILL\", \"confidence\": 0.9}], \"timestamp\": "
      "\"2024-05-17T12:00:06.000+02:00\"}},\n"
      " {\"position\": {\"LatLng\": \"-33.5°, -70.25°\", \"source\": \"WIFI\", \"timestamp\": \"2024-05-17T10:00:10Z\"}}\n"
      "], \"userLocationProfile\": {\"frequentPlaces\": [{\"placeId\": \"x\", \"placeLocation\": \"1°, 1°\"}]}}";
  ExpectTrack(Load({Write(dir, "Timeline.json", raw)}), {2},
              {{kBase, 48.1371234, 11.5754321, 520.5, 7.2},
               {kBase + 10, -33.5, -70.25, kNone, kNone}});
}

// ---- Values written as NaN ----

// Programs print NaN for an altitude or a speed they do not have: the point stays, without it.
TEST(LoadTrackFiles, AltitudesAndSpeedsWrittenAsNanAreNoValue) {
  ScratchDir dir;
  const std::vector<Expected> points = {{kBase, 48.1, 11.5, kNone, kNone},
                                        {kBase + 10, 48.2, 11.6, kNone, kNone},
                                        {kBase + 20, 48.3, 11.7, 3, kNone}};
  struct Row {
    const char* name;
    std::string text;
  } rows[] = {
      {"t.gpx",
       "<gpx><trk><trkseg><trkpt lat=\"48.1\" lon=\"11.5\"><ele>NaN</ele><time>2024-05-17T10:00:00Z</time>"
       "<extensions><speed>nan</speed></extensions></trkpt>"
       "<trkpt lat=\"48.2\" lon=\"11.6\"><ele> -nan </ele><time>2024-05-17T10:00:10Z</time></trkpt>"
       "<trkpt lat=\"48.3\" lon=\"11.7\"><ele>3</ele><time>2024-05-17T10:00:20Z</time><speed>-nan(ind)</speed></trkpt>"
       "</trkseg></trk></gpx>"},
      {"t.csv", "time,lat,lon,alt,speed\n2024-05-17T10:00:00Z,48.1,11.5,NaN,NaN\n2024-05-17T10:00:10Z,48.2,11.6,nan,\n"
                "2024-05-17T10:00:20Z,48.3,11.7,3,-nan\n"},
      {"t.kml", "<kml><gx:Track><when>2024-05-17T10:00:00Z</when><when>2024-05-17T10:00:10Z</when>"
                "<when>2024-05-17T10:00:20Z</when><gx:coord>11.5 48.1 NaN</gx:coord><gx:coord>11.6 48.2 nan</gx:coord>"
                "<gx:coord>11.7 48.3 3</gx:coord></gx:Track></kml>"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ExpectTrack(Load({Write(dir, row.name, row.text)}), {3}, points);
  }
}

// ---- Placeholders ----

// Points at exactly 0°, 0°, which loggers and apps write before their first fix, are left out in
// every text format; a point near but not at 0°, 0° stays.
TEST(LoadTrackFiles, PlaceholdersAtZeroZeroAreLeftOut) {
  ScratchDir dir;
  const std::vector<Expected> real = {{kBase + 20, 48.1, 11.5, kNone, kNone},
                                      {kBase + 30, 48.2, 11.6, kNone, kNone}};
  struct Row {
    const char* name;
    std::string text;
  } rows[] = {
      {"t.gpx",
       "<gpx><trk><trkseg><trkpt lat=\"0\" lon=\"0\"><time>2024-05-17T10:00:00Z</time></trkpt>"
       "<trkpt lat=\"0.000000\" lon=\"-0.0\"><time>2024-05-17T10:00:10Z</time></trkpt>"
       "<trkpt lat=\"48.1\" lon=\"11.5\"><time>2024-05-17T10:00:20Z</time></trkpt>"
       "<trkpt lat=\"48.2\" lon=\"11.6\"><time>2024-05-17T10:00:30Z</time></trkpt></trkseg></trk></gpx>"},
      {"t.csv", "time,lat,lon\n2024-05-17T10:00:00Z,0,0\n2024-05-17T10:00:10Z,0.0,0.0\n"
                "2024-05-17T10:00:20Z,48.1,11.5\n2024-05-17T10:00:30Z,48.2,11.6\n"},
      {"t.kml", "<kml><gx:Track><when>2024-05-17T10:00:00Z</when><when>2024-05-17T10:00:20Z</when>"
                "<when>2024-05-17T10:00:30Z</when><gx:coord>0 0 0</gx:coord><gx:coord>11.5 48.1</gx:coord>"
                "<gx:coord>11.6 48.2</gx:coord></gx:Track></kml>"},
      {"t.nmea", Sentence("GPRMC,100000.00,A,0000.0000,N,00000.0000,E,,,170524,,,A") +
                     Sentence("GPRMC,100020.00,A,4806.0000,N,01130.0000,E,,,170524,,,A") +
                     Sentence("GPRMC,100030.00,A,4812.0000,N,01136.0000,E,,,170524,,,A")},
      {"Records.json", "{\"locations\": [{\"latitudeE7\": 0, \"longitudeE7\": 0, \"timestamp\": \"2024-05-17T10:00:00Z\"},"
                       "{\"latitudeE7\": 481000000, \"longitudeE7\": 115000000, \"timestamp\": \"2024-05-17T10:00:20Z\"},"
                       "{\"latitudeE7\": 482000000, \"longitudeE7\": 116000000, \"timestamp\": \"2024-05-17T10:00:30Z\"}]}"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const LoadedTrack track = Load({Write(dir, row.name, row.text)});
    ExpectTrack(track, {2}, real);
    EXPECT_GE(track.placeholders_dropped, 1u);
  }
  // Near 0°, 0° but not at it: a real place in the Gulf of Guinea.
  const std::string near =
      "time,lat,lon\n2024-05-17T10:00:00Z,0.00001,0\n2024-05-17T10:00:01Z,0,-0.00001\n";
  ExpectTrack(Load({Write(dir, "near.csv", near)}), {2},
              {{kBase, 0.00001, 0, kNone, kNone}, {kBase + 1, 0, -0.00001, kNone, kNone}});
}

// Semantic Location History, Takeout's monthly files: each activity a segment from its start
// location through its raw path's timed points to its end location, each place visit a visit.
// Candidates, child visits and the inferred waypoint path (no times) place nothing.
TEST(LoadTrackFiles, SemanticLocationHistoryActivitiesAndVisits) {
  ScratchDir dir;
  const std::string json =
      "{\n  \"timelineObjects\": [\n    {\"placeVisit\": {\"location\": {\"latitudeE7\": 481000000, \"longitudeE7\": "
      "115000000, \"placeId\": \"ChIJ\", \"address\": \"Home\", \"sourceInfo\": {\"deviceTag\": 1}},\n"
      "      \"duration\": {\"startTimestamp\": \"2024-05-17T09:00:00.000Z\", \"endTimestamp\": \"2024-05-17T09:59:00Z\"},\n"
      "      \"otherCandidateLocations\": [{\"latitudeE7\": 400000000, \"longitudeE7\": 100000000}],\n"
      "      \"childVisits\": [{\"location\": {\"latitudeE7\": 1, \"longitudeE7\": 1}, \"duration\": "
      "{\"startTimestamp\": \"2024-05-17T09:10:00Z\", \"endTimestamp\": \"2024-05-17T09:20:00Z\"}}],\n"
      "      \"centerLatE7\": 481000100, \"centerLngE7\": 115000100}},\n"
      "    {\"activitySegment\": {\"startLocation\": {\"latitudeE7\": 481371234, \"longitudeE7\": 115754321},\n"
      "      \"endLocation\": {\"latitudeE7\": -335000000, \"longitudeE7\": -702500000},\n"
      "      \"duration\": {\"startTimestampMs\": \"1715940000000\", \"endTimestampMs\": \"1715940600000\"},\n"
      "      \"distance\": 1234, \"activityType\": \"CYCLING\",\n"
      "      \"waypointPath\": {\"waypoints\": [{\"latE7\": 10, \"lngE7\": 10}], \"source\": \"INFERRED\"},\n"
      "      \"simplifiedRawPath\": {\"points\": [{\"latE7\": 482000000, \"lngE7\": 116000000, \"accuracyMeters\": 10, "
      "\"timestamp\": \"2024-05-17T10:05:00Z\"}, {\"latE7\": 483000000, \"lngE7\": 117000000, "
      "\"timestampMs\": \"1715940420000\"}, {\"latE7\": 1, \"lngE7\": 1}]}}}\n  ]\n}\n";
  ExpectTrack(Load({Write(dir, "2024_MAY.json", json)}), {2, 4},
              {{kBase - 3600, 48.1, 11.5, kNone, kNone},
               {kBase - 60, 48.1, 11.5, kNone, kNone},
               {kBase, 48.1371234, 11.5754321, kNone, kNone},
               {kBase + 300, 48.2, 11.6, kNone, kNone},
               {kBase + 420, 48.3, 11.7, kNone, kNone},
               {kBase + 600, -33.5, -70.25, kNone, kNone}});
}

// ---- Course, HDOP and satellites ----

// The direction of travel, the HDOP and the satellites of a fix, as GPX (1.0's <course>, 1.1's
// extensions), NMEA (RMC's track made good, GGA's satellites and HDOP) and CSV write them.
TEST(LoadTrackFiles, CourseHdopAndSatellitesAsEachFormatGivesThem) {
  ScratchDir dir;
  const std::string gpx =
      "<gpx version=\"1.1\" xmlns:gpxtpx=\"http://www.garmin.com/xmlschemas/TrackPointExtension/v2\"><trk><trkseg>"
      "<trkpt lat=\"48.1\" lon=\"11.5\"><time>2024-05-17T10:00:00Z</time><course>271.5</course><sat>7</sat>"
      "<hdop>1.2</hdop></trkpt>"
      "<trkpt lat=\"48.2\" lon=\"11.6\"><time>2024-05-17T10:00:01Z</time><extensions><gpxtpx:TrackPointExtension>"
      "<gpxtpx:course>90</gpxtpx:course></gpxtpx:TrackPointExtension></extensions></trkpt>"
      "</trkseg></trk></gpx>";
  const std::string nmea = Sentence("GPGGA,100000.00,4806.0000,N,01130.0000,E,1,09,0.8,520.4,M,47.0,M,,") +
                           Sentence("GPRMC,100000.00,A,4806.0000,N,01130.0000,E,10.0,271.5,170524,,,A") +
                           Sentence("GPRMC,100001.00,A,4812.0000,N,01136.0000,E,10.0,360.0,170524,,,A");
  const std::string csv =
      "INDEX,DATE,UTC TIME,LATITUDE,N/S,LONGITUDE,E/W,HEADING,HDOP,NSAT (USED/VIEW)\r\n"
      "1,2024/05/17,10:00:00,48.1,N,11.5,E,271.5,1.2,7(10)\r\n2,2024/05/17,10:00:01,48.2,N,11.6,E,90,,\r\n";
  struct Want {
    std::optional<float> course;
    std::optional<float> hdop;
    std::optional<uint8_t> satellites;
  };
  const struct {
    const char* name;
    std::string text;
    std::vector<Want> points;
  } rows[] = {
      {"t.gpx", gpx, {{271.5f, 1.2f, 7}, {90.0f, std::nullopt, std::nullopt}}},
      {"t.nmea", nmea, {{271.5f, 0.8f, 9}, {0.0f, std::nullopt, std::nullopt}}},
      {"t.csv", csv, {{271.5f, 1.2f, 7}, {90.0f, std::nullopt, std::nullopt}}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const LoadedTrack track = Load({Write(dir, row.name, row.text)});
    ASSERT_EQ(track.points.size(), row.points.size());
    for (size_t i = 0; i < row.points.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(track.points[i].course, row.points[i].course);
      EXPECT_EQ(track.points[i].hdop, row.points[i].hdop);
      EXPECT_EQ(track.points[i].satellites, row.points[i].satellites);
    }
  }
}

// Fixes whose HDOP is too high or whose satellites are too few are left out where the source
// tells them; a fix that does not tell stays. The notes say how many were left out.
TEST(LoadTrackFiles, PoorFixesAreLeftOutWhereTheSourceTellsHowPoor) {
  ScratchDir dir;
  const auto point = [](int second, const std::string& quality) {
    return "<trkpt lat=\"48.1\" lon=\"11.5\"><time>2024-05-17T10:00:0" + std::to_string(second) +
           "Z</time>" + quality + "</trkpt>";
  };
  const std::string gpx = "<gpx version=\"1.1\"><trk><trkseg>" + point(0, "<sat>8</sat><hdop>0.9</hdop>") +
                          point(1, "<sat>3</sat><hdop>0.9</hdop>") + point(2, "<sat>8</sat><hdop>6.5</hdop>") +
                          point(3, "") + point(4, "<hdop>5</hdop>") + "</trkseg></trk></gpx>";
  const auto path = Write(dir, "quality.gpx", gpx);
  TrackLoadOptions options;
  options.max_hdop = 5;
  options.min_satellites = 4;
  const LoadedTrack track = LoadTrackFiles({path}, options);
  std::vector<double> times;
  for (const TrackFix& fix : track.points) times.push_back(fix.time - kBase);
  EXPECT_EQ(times, (std::vector<double>{0, 3, 4}));
  ASSERT_EQ(track.notes.size(), 1u);
  EXPECT_NE(track.notes[0].find("quality.gpx: 1 with an HDOP above 5 and 1 with fewer than 4 satellites left out "
                                "as poor fixes"),
            std::string::npos)
      << track.notes[0];
  // Without the limits every fix stays; with limits that leave none, the file says why it has none.
  EXPECT_EQ(Load({path}).points.size(), 5u);
  options.max_hdop = 0.5;
  options.min_satellites.reset();
  try {
    LoadTrackFiles({Write(dir, "poor.gpx", "<gpx version=\"1.1\"><trk><trkseg>" + point(0, "<hdop>0.9</hdop>") +
                                               "</trkseg></trk></gpx>")},
                   options);
    ADD_FAILURE() << "loaded a file whose every fix is poor";
  } catch (const TrackFileError& error) {
    const std::string text = error.what();
    EXPECT_NE(text.find("without one timed point (1 with an HDOP above 0.5 left out as poor fixes)"),
              std::string::npos)
        << text;
  }
}

// ---- Several files ----

TEST(LoadTrackFiles, SeveralFilesAreSeparateSegmentsMergedByTime) {
  ScratchDir dir;
  const auto later = Write(dir, "b.csv", "time,lat,lon\n2024-05-17T11:00:00Z,3,3\n2024-05-17T11:01:00Z,4,4\n");
  const auto earlier = Write(dir, "a.gpx",
                             "<gpx><trk><trkseg><trkpt lat=\"1\" lon=\"1\"><time>2024-05-17T10:00:00Z</time>"
                             "</trkpt><trkpt lat=\"2\" lon=\"2\"><time>2024-05-17T10:01:00Z</time></trkpt>"
                             "</trkseg></trk></gpx>");
  const LoadedTrack track = Load({later, earlier});
  ExpectTrack(track, {2, 2},
              {{kBase, 1, 1, kNone, kNone}, {kBase + 60, 2, 2, kNone, kNone},
               {kBase + 3600, 3, 3, kNone, kNone}, {kBase + 3660, 4, 4, kNone, kNone}});
}

// ---- gpsbabel ----

TEST(LoadTrackFiles, FormatsOnlyGpsbabelReads) {
  ScratchDir dir;
  const std::string tcx =
      "<?xml version=\"1.0\"?>\n<TrainingCenterDatabase "
      "xmlns=\"http://www.garmin.com/xmlschemas/TrainingCenterDatabase/v2\"><Activities>"
      "<Activity Sport=\"Biking\"><Id>2024-05-17T10:00:00Z</Id><Lap StartTime=\"2024-05-17T10:00:00Z\">"
      "<TotalTimeSeconds>60</TotalTimeSeconds><DistanceMeters>1</DistanceMeters><Calories>0</Calories>"
      "<Intensity>Active</Intensity><TriggerMethod>Manual</TriggerMethod><Track>"
      "<Trackpoint><Time>2024-05-17T10:00:00Z</Time><Position><LatitudeDegrees>48.1</LatitudeDegrees>"
      "<LongitudeDegrees>11.5</LongitudeDegrees></Position><AltitudeMeters>520</AltitudeMeters></Trackpoint>"
      "<Trackpoint><Time>2024-05-17T10:01:00Z</Time><Position><LatitudeDegrees>48.2</LatitudeDegrees>"
      "<LongitudeDegrees>11.6</LongitudeDegrees></Position><AltitudeMeters>521</AltitudeMeters></Trackpoint>"
      "</Track></Lap></Activity></Activities></TrainingCenterDatabase>\n";
  // A name with a blank and other scripts: the program gets it as one argument, whole.
  const std::filesystem::path path = dir.path() / testing::PathFromUtf8("ride 旅行 (1).tcx");
  std::ofstream(path, std::ios::binary) << tcx;
  // Without the program: the format and how to get it.
  TrackLoadOptions missing;
  missing.gpsbabel = dir / "no-such-gpsbabel";
  try {
    LoadTrackFiles({path}, missing);
    ADD_FAILURE() << "loaded a TCX file without gpsbabel";
  } catch (const TrackFileError& error) {
    const std::string text = error.what();
    EXPECT_NE(text.find("Garmin TCX"), std::string::npos) << text;
#ifdef _WIN32
    EXPECT_NE(text.find("GPSBabel for Windows from gpsbabel.org"), std::string::npos) << text;
#else
    EXPECT_NE(text.find("apt install gpsbabel"), std::string::npos) << text;
#endif
  }
  if (!FindGpsbabel({})) GTEST_SKIP() << "gpsbabel is not installed";
  ExpectTrack(Load({path}), {2},
              {{kBase, 48.1, 11.5, 520, kNone}, {kBase + 60, 48.2, 11.6, 521, kNone}}, 1e-6);
}

// An IGC flight log: its fixes (B records) are the track, once, with the GNSS altitude; its task
// declaration (C records: turnpoints planned 14 days before the flight) places nothing.
TEST(LoadTrackFiles, IgcFixesOnlyOnceWithTheGnssAltitude) {
  if (!FindGpsbabel({})) GTEST_SKIP() << "gpsbabel is not installed";
  ScratchDir dir;
  const std::string igc =
      "AXXX001 logger\r\nHFDTE170524\r\nHFPLTPILOTINCHARGE:Test\r\n"
      "C030524120000170524000102\r\nC0000000N00000000ELAUNCH\r\nC4612345N01412345ETURNPOINT ONE\r\n"
      "C4613345N01413345ETURNPOINT TWO\r\nC0000000N00000000ELANDING\r\n"
      // Time, latitude ddmmmmm, longitude dddmmmmm, validity, pressure and GNSS altitudes.
      "B1000004806000N01130000EA0052000540\r\nB1000104806600N01130600EA0052500545\r\n";
  ExpectTrack(Load({Write(dir, "flight.igc", igc)}), {2},
              {{kBase, 48.1, 11.5, 540, kNone}, {kBase + 10, 48.11, 11.51, 545, kNone}}, 1e-6);
}

// A track in a folder that gpsbabel, a program not made for long paths, could not open where it
// lies on Windows (deeper than 260 characters, through a name that ends in a dot): it is read all
// the same.
TEST(LoadTrackFiles, GpsbabelReadsATrackInADeepFolder) {
  ScratchDir dir;
  std::filesystem::path folder = dir.path() / "Trip.";
  ASSERT_TRUE(CreateFolder(folder));
  for (int level = 0; level < 6; ++level) {
    folder /= "a folder of the ride, level " + std::to_string(level) + ", with a long name";
    ASSERT_TRUE(CreateFolder(folder));
  }
  TrackLoadOptions options;
  options.gpsbabel = testing::PathFromUtf8(VIVA_GPSBABEL_STAND_IN);
  const std::filesystem::path track = folder / "ride.tcx";
  const std::string text = "<TrainingCenterDatabase/>";
  testing::WriteFileBytes(track, std::vector<uint8_t>(text.begin(), text.end()));
  ExpectTrack(LoadTrackFiles({track}, options), {2},
              {{kBase, 48.1, 11.5, kNone, kNone}, {kBase + 60, 48.2, 11.6, kNone, kNone}}, 1e-6);
  EXPECT_EQ(testing::ReadFileBytes(track).size(), text.size());
}

// How gpsbabel is run, through a stand-in that writes a fixed GPX: the file's name reaches it whole
// (blanks, brackets, other scripts), its GPX is read, and its failure is told with its own words.
TEST(LoadTrackFiles, GpsbabelGetsTheNameWholeAndItsFailureIsTold) {
  ScratchDir dir;
  TrackLoadOptions options;
  options.gpsbabel = testing::PathFromUtf8(VIVA_GPSBABEL_STAND_IN);
  const std::filesystem::path good = dir.path() / testing::PathFromUtf8("ride 旅行 (1) Åre.tcx");
  std::ofstream(good, std::ios::binary) << "<TrainingCenterDatabase/>";
  ExpectTrack(LoadTrackFiles({good}, options), {2},
              {{kBase, 48.1, 11.5, kNone, kNone}, {kBase + 60, 48.2, 11.6, kNone, kNone}}, 1e-6);

  const std::filesystem::path bad = dir.path() / "bad.tcx";
  std::ofstream(bad, std::ios::binary) << "<TrainingCenterDatabase>FAIL</TrainingCenterDatabase>";
  try {
    LoadTrackFiles({bad}, options);
    ADD_FAILURE() << "a failed conversion loaded";
  } catch (const TrackFileError& error) {
    const std::string text = error.what();
    EXPECT_NE(text.find("bad.tcx: gpsbabel could not convert this Garmin TCX file: stand-in: this file cannot be read"),
              std::string::npos)
        << text;
  }
}

#ifndef _WIN32
// A program started from a thread that blocks SIGINT, SIGTERM or SIGHUP would inherit that, and a
// Ctrl-C would leave it running.
TEST(LoadTrackFiles, GpsbabelStartsWithNoSignalBlocked) {
  sigset_t signals, before;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGHUP);
  ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &signals, &before), 0);
  ScratchDir dir;
  TrackLoadOptions options;
  options.gpsbabel = testing::PathFromUtf8(VIVA_GPSBABEL_STAND_IN);
  const std::filesystem::path ride = dir.path() / "ride.tcx";
  std::ofstream(ride, std::ios::binary) << "<TrainingCenterDatabase/>";
  try {
    EXPECT_EQ(LoadTrackFiles({ride}, options).points.size(), 2u);
  } catch (const TrackFileError& error) {
    ADD_FAILURE() << error.what();
  }
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
}
#endif

// ---- Malformed files ----

TEST(LoadTrackFiles, MalformedFilesNameTheFileAndTheFault) {
  ScratchDir dir;
  const std::string gpx_head = "<?xml version=\"1.0\"?>\n<gpx version=\"1.1\">\n<trk><trkseg>\n";
  const std::string point = "<trkpt lat=\"1\" lon=\"2\"><time>2024-05-17T10:00:00Z</time></trkpt>\n";
  struct Row {
    const char* name;  // also the file's name
    std::string text;
    const char* message;  // a part of the message
  } rows[] = {
      {"empty.gpx", "", "TRL log without one complete record"},
      {"text.txt", "just some notes\nabout a walk\n", "no track file viva knows"},
      {"truncated.gpx", gpx_head + point + "<trkpt lat=\"1\" lo", "line 5"},
      {"unclosed.gpx", gpx_head + point, "ends early or is malformed"},
      {"no-time.gpx", gpx_head + "<trkpt lat=\"1\" lon=\"2\"/></trkseg></trk></gpx>", "without one timed point"},
      {"bad-lat.gpx", gpx_head + "<trkpt lat=\"91\" lon=\"2\"/></trkseg></trk></gpx>", "line 4: <trkpt> position"},
      {"no-lon.gpx", gpx_head + "<trkpt lat=\"1\"/></trkseg></trk></gpx>", "without lon attribute"},
      {"bad-time.gpx", gpx_head + "<trkpt lat=\"1\" lon=\"2\"><time>yesterday</time></trkpt></trkseg></trk></gpx>",
       "\"yesterday\" is no ISO 8601"},
      {"bad-ele.gpx", gpx_head + "<trkpt lat=\"1\" lon=\"2\"><ele>high</ele></trkpt></trkseg></trk></gpx>",
       "<ele> \"high\" is no number"},
      {"bad-ele-nan-word.gpx",
       gpx_head + "<trkpt lat=\"1\" lon=\"2\"><ele>nanometres</ele></trkpt></trkseg></trk></gpx>",
       "<ele> \"nanometres\" is no number"},
      {"html.xml", "<?xml version=\"1.0\"?><html><body/></html>", "no track file viva knows"},
      {"kml-mismatch.kml",
       "<kml><gx:Track><when>2024-05-17T10:00:00Z</when><when>2024-05-17T10:00:01Z</when>"
       "<gx:coord>1 2 3</gx:coord></gx:Track></kml>",
       "2 <when> but 1 <gx:coord>"},
      {"kml-coord.kml", "<kml><gx:Track><when>2024-05-17T10:00:00Z</when><gx:coord>1</gx:coord></gx:Track></kml>",
       "is no \"longitude latitude [altitude]\""},
      {"kml-no-zone.kml",
       "<kml><Placemark><TimeStamp><when>2024-05-17T10:00:00</when></TimeStamp></Placemark></kml>",
       "no ISO 8601 time with a zone"},
      // Google My Maps: drawn lines and places, no times.
      {"kml-lines.kml",
       "<kml><Document><Placemark><LineString><coordinates>11.5,48.1,0 11.6,48.2,0</coordinates></LineString></Placemark>"
       "<Placemark><Point><coordinates>11.5,48.1,0</coordinates></Point></Placemark></Document></kml>",
       "a KML file without one timed point: it holds 1 <LineString> without times (a line of positions, recorded or drawn, kept without their times: export the track as GPX, or as KML with gx:Track)"},
      {"kml-dates.kml",
       "<kml><Placemark><TimeStamp><when>2024-05-17</when></TimeStamp><Point><coordinates>1,1</coordinates></Point></Placemark>"
       "<Placemark><LineString><coordinates>1,1 2,2</coordinates></LineString></Placemark></kml>",
       "it holds 1 <LineString> without times (a line of positions, recorded or drawn, kept without their times: export the track as GPX, or as KML with gx:Track), and 1 <when> with a date but no time of day"},
      {"kml-span-no-zone.kml",
       "<kml><Placemark><TimeSpan><begin>2024-05-17T10:00:00</begin></TimeSpan></Placemark></kml>",
       "<begin> \"2024-05-17T10:00:00\" is no ISO 8601 time with a zone"},
#ifdef VIVA_HAVE_LIBZIP
      {"bad.kmz", std::string("PK\x03\x04 not really a zip", 22), "a zip file (KMZ) that cannot be read"},
#endif
      {"nmea-bad.nmea", "$GPRMC,100000,A,4806.0,N,01130.0,E,0,0,170524,,*00\r\n$GPGGA,junk\r\n",
       "no valid fix ($..RMC with status A, or $..GGA or $..GLL dated by $..RMC or $..ZDA) in 2 lines, 0 of them sentences with a correct checksum"},
      // A u-blox receiver's own position sentences, every checksum right: they are counted.
      {"nmea-proprietary.nmea",
       Sentence("PUBX,00,100000.00,4806.0000,N,01130.0000,E,520.4,G3,2.1,2.0,0.0,0.0,0.0,,0.9,1.2,0.8,9,0,0") +
           Sentence("PUBX,00,100001.00,4806.0000,N,01130.0000,E,520.4,G3,2.1,2.0,0.0,0.0,0.0,,0.9,1.2,0.8,9,0,0") +
           Sentence("GPGSV,1,1,01,05,40,083,46"),
       "in 3 lines, 3 of them sentences with a correct checksum (PUBX, GPGSV)"},
      {"nmea-gga-no-date.nmea",
       Sentence("GPGGA,100000.00,4806.0000,N,01130.0000,E,1,08,0.9,520.4,M,47.0,M,,"),
       "1 fixes ($..GGA or $..GLL), but no date for them: the log has no $..RMC or $..ZDA sentence"},
      {"nmea-void.nmea", Sentence("GPRMC,100000.00,V,,,,,,,170524,,,N") + Sentence("GPRMC,100001.00,V,,,,,,,170524,,,N"),
       "2 of them $..RMC with status V (the receiver had no fix)"},
      {"only-placeholders.gpx",
       gpx_head + "<trkpt lat=\"0\" lon=\"0\"><time>2024-05-17T10:00:00Z</time></trkpt>"
                                            "</trkseg></trk></gpx>",
       "without one timed point (1 at 0°, 0°, which loggers write before their first fix, left out)"},
      {"csv-no-fix.csv", "time,lat,lon,valid\n2024-05-17T10:00:00Z,48.9,11.9,No fix\n2024-05-17T10:00:01Z,48.9,11.9,No fix\n",
       "no row with a fix: all 2 rows with a time say so in the column \"valid\""},
      {"csv-altitude-unit.csv", "time,lat,lon,alt\n2024-05-17T10:00:00Z,1,2,12 parsecs\n", "line 2: altitude \"12 parsecs\" is no number"},
      {"csv-speed-unit.csv", "time,lat,lon,speed\n2024-05-17T10:00:00Z,1,2,12 furlongs\n", "line 2: speed \"12 furlongs\" is no speed"},
      {"csv-comma-separated-decimal-comma.csv",
       "time,lat,lon\n2024-05-17T10:00:00Z,\"48,1\",11.5\n",
       "line 2: latitude \"48,1\""},
      {"csv-two-commas.csv", "time;lat;lon\n2024-05-17T10:00:00Z;48,1,2;11.5\n", "line 2: latitude \"48,1,2\""},
      {"csv-zone-word.csv", "time,lat,lon\n2024-05-17 10:00:00 CEST,1,2\n", "line 2: time \"2024-05-17 10:00:00 CEST\" is no time"},
      {"csv-no-lat.csv", "time,lon\n2024-05-17T10:00:00Z,1\n", "no track file viva knows"},
      {"csv-bad-row.csv", "time,lat,lon\n2024-05-17T10:00:00Z,1,2\n2024-05-17T10:00:01Z,north,2\n",
       "line 3: latitude \"north\""},
      {"csv-no-zone.csv", "time,lat,lon\n2024-05-17 10:00:00,1,2\n", "line 2: time \"2024-05-17 10:00:00\" has no time zone"},
      {"csv-serial-no-zone.csv", "time,lat,lon\n38542.598889,1,2\n",
       "line 2: time \"38542.598889\" is a spreadsheet's date (days since 1899-12-30), which has no time zone"},
      {"csv-bad-time.csv", "time,lat,lon\nsoon,1,2\n", "line 2: time \"soon\" is no time"},
      {"csv-no-zone-compact.csv", "DATE,TIME,LATITUDE N/S,LONGITUDE E/W\n240517,100003,35.5N,139.5E\n",
       "line 2: date \"240517\" and time \"100003\" have no time zone; name the columns date_utc and time_utc"},
      {"csv-pair-bad-time.csv", "date,time,lat,lon\n2024-05-17,soon,1,2\n",
       "line 2: date \"2024-05-17\" and time \"soon\" are no date and time"},
      {"csv-sign-and-letter.csv", "time,lat,lon\n2024-05-17T10:00:00Z,-35.5S,139.5\n", "line 2: latitude \"-35.5S\""},
      {"csv-letters-disagree.csv", "time,lat,lat_ref,lon\n2024-05-17T10:00:00Z,35.5N,S,139.5\n",
       "line 2: latitude \"35.5N\""},
      {"csv-longitude-letter-on-latitude.csv", "time,lat,lon\n2024-05-17T10:00:00Z,35.5E,139.5\n",
       "line 2: latitude \"35.5E\""},
      {"json-truncated.json", "{\"locations\": [{\"latitudeE7\": 1, \"longitudeE7\": 2, \"timestamp\": \"2024",
       "byte "},
      {"json-other.json", "{\"name\": \"not a history\"}", "no location history"},
      {"ride.geojson",
       "{\"type\": \"FeatureCollection\", \"features\": [{\"type\": \"Feature\", \"properties\": {\"coordTimes\": "
       "[\"2024-05-17T10:00:00Z\"]}, \"geometry\": {\"type\": \"LineString\", \"coordinates\": [[11.5, 48.1]]}}]}",
       "a GeoJSON file, which viva does not read as a track"},
      {"json-deep.json", std::string(600, '[') + std::string(600, ']'), "nested deeper than 512"},
      {"json-empty.json", "{\"locations\": []}", "without one timed point"},
      {"trl-odd.trl", std::string("\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\x0c\x0d\x0e\x0f\x10\x11", 17),
       "binary data that is no track file viva knows, nor a TRL log (as TRL16 records, record 1: its time lies "
       "before 1980, when GPS began; as TRL20 records, no complete record)"},
      // Receivers' binary logs are named, with what to do.
      {"receiver.ubx", kUbxFrames + std::string(40, '\x55'), "a u-blox UBX log"},
      {"receiver.sbn", kSirfFrames, "a SiRF binary log"},
      {"base.rtcm3", kRtcmFrames, "an RTCM 3 stream (corrections that a base station sends a receiver, no track)"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const auto path = Write(dir, row.name, row.text);
    try {
      const LoadedTrack track = Load({path});
      ADD_FAILURE() << "loaded " << track.points.size() << " points";
    } catch (const TrackFileError& error) {
      const std::string text = error.what();
      EXPECT_NE(text.find(row.message), std::string::npos) << text;
      EXPECT_NE(text.find(row.name), std::string::npos) << text;
    }
  }
}

}  // namespace
}  // namespace viva
