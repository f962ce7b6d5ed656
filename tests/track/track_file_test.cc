// Track files of every kind: real GPX files from devices and apps, small fixtures shaped like what
// loggers and phones write, and a table of malformed files with their messages.
#include "track/track_file.h"
#include "track/gpsbabel.h"

#ifdef VIVA_HAVE_LIBZIP
#include <zip.h>
#endif

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/file_system.h"
#include "support/environment.h"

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

// A loaded point in a TRL record's form: whole seconds (the fraction dropped), single precision,
// no altitude or speed as 0.
TEST(ToTrackPoint, TableOfFixes) {
  struct Case {
    const char* name;
    TrackFix fix;
    TrackPoint expected;
  };
  const Case cases[] = {
      {"every field", {1241146680.75, 35.5, 139.25, 42.5, 12.0, 0}, {1241146680, 35.5f, 139.25f, 42.5f, 12.0f}},
      {"no altitude, no speed", {100.0, -33.875, -70.5, std::nullopt, std::nullopt, 3}, {100, -33.875f, -70.5f, 0, 0}},
      {"a fraction below one second", {0.999, 0, 0, -10.0, std::nullopt, 0}, {0, 0, 0, -10.0f, 0}},
      {"double precision rounded to single", {5.0, 35.123456789, 0, std::nullopt, 1e-3, 0},
       {5, 35.123456789f, 0, 0, 1e-3f}},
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
  for (double time : {10.0, 11.0, 12.0, 5.0, 6.0}) track.points.push_back(TrackFix{time, 1, 2, std::nullopt, std::nullopt, 0});
  track.segments = {{3, 5}, {0, 3}};  // the second file's segment starts earlier
  std::vector<uint32_t> times;
  for (const TrackPoint& point : TrackPointsInSegmentOrder(track)) times.push_back(point.time);
  EXPECT_EQ(times, (std::vector<uint32_t>{5, 6, 10, 11, 12}));
  times.clear();
  for (const TrackPoint& point : SegmentTrackPoints(track, track.segments[1])) times.push_back(point.time);
  EXPECT_EQ(times, (std::vector<uint32_t>{10, 11, 12}));
}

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
      {"trl whose first time begins like a BOM", std::string("\xFF\xFE\x47\x66\x00\x00\x0E\x42", 8),
       TrackFileFormat::kTrl},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(DetectTrackFileFormat(reinterpret_cast<const uint8_t*>(row.head.data()), row.head.size()),
              row.format);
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
      " <trk><trkseg><trkpt lat=\"0\" lon=\"0\"><time>2024-05-17T11:00:00Z</time></trkpt></trkseg></trk>\r\n"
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
                  {kBase + 3600, 0, 0, kNone, kNone},
              });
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
  const std::filesystem::path folder = std::filesystem::path(VIVA_CORPUS_DIR).parent_path() / "tracks";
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
  const std::filesystem::path folder = std::filesystem::path(VIVA_CORPUS_DIR).parent_path() / "tracks";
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

// Adds the checksum to a sentence body.
std::string Sentence(const std::string& body) {
  unsigned sum = 0;
  for (char c : body) sum ^= static_cast<unsigned char>(c);
  char tail[8];
  std::snprintf(tail, sizeof tail, "*%02X\r\n", sum);
  return "$" + body + tail;
}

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
      {"date and time columns, UTC named",
       "date,time_utc,lat,lng,alt\n2024-05-17,10:00:00,5,6,7\n",
       {{kBase, 5, 6, 7, kNone}}},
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
  options.gpsbabel = VIVA_GPSBABEL_STAND_IN;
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
  options.gpsbabel = VIVA_GPSBABEL_STAND_IN;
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
#ifdef VIVA_HAVE_LIBZIP
      {"bad.kmz", std::string("PK\x03\x04 not really a zip", 22), "a zip file (KMZ) that cannot be read"},
#endif
      {"nmea-bad.nmea", "$GPRMC,100000,A,4806.0,N,01130.0,E,0,0,170524,,*00\r\n$GPGGA,junk\r\n",
       "no valid $..RMC sentence"},
      {"csv-no-lat.csv", "time,lon\n2024-05-17T10:00:00Z,1\n", "no track file viva knows"},
      {"csv-bad-row.csv", "time,lat,lon\n2024-05-17T10:00:00Z,1,2\n2024-05-17T10:00:01Z,north,2\n",
       "line 3: latitude \"north\""},
      {"csv-no-zone.csv", "time,lat,lon\n2024-05-17 10:00:00,1,2\n", "line 2: time \"2024-05-17 10:00:00\" has no time zone"},
      {"csv-bad-time.csv", "time,lat,lon\nsoon,1,2\n", "line 2: \"soon\" is no time"},
      {"csv-no-zone-compact.csv", "DATE,TIME,LATITUDE N/S,LONGITUDE E/W\n240517,100003,35.5N,139.5E\n",
       "line 2: time \"2024-05-17T10:00:03\" has no time zone"},
      {"csv-sign-and-letter.csv", "time,lat,lon\n2024-05-17T10:00:00Z,-35.5S,139.5\n", "line 2: latitude \"-35.5S\""},
      {"csv-letters-disagree.csv", "time,lat,lat_ref,lon\n2024-05-17T10:00:00Z,35.5N,S,139.5\n",
       "line 2: latitude \"35.5N\""},
      {"csv-longitude-letter-on-latitude.csv", "time,lat,lon\n2024-05-17T10:00:00Z,35.5E,139.5\n",
       "line 2: latitude \"35.5E\""},
      {"json-truncated.json", "{\"locations\": [{\"latitudeE7\": 1, \"longitudeE7\": 2, \"timestamp\": \"2024",
       "byte "},
      {"json-other.json", "{\"name\": \"not a history\"}", "no location history"},
      {"json-deep.json", std::string(600, '[') + std::string(600, ']'), "nested deeper than 512"},
      {"json-empty.json", "{\"locations\": []}", "without one timed point"},
      {"trl-odd.trl", std::string("\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\x0c\x0d\x0e\x0f\x10\x11", 17),
       "layout cannot be told"},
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
