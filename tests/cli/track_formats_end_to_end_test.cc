// The same photos tagged from the same positions given in every track format that viva reads:
// viva-cli writes the same GPS tags from each, within what the format carries (KML and the
// Timeline export carry no speed; the Timeline export no altitude), exiftool judging.
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#ifdef VIVA_HAVE_LIBZIP
#include <zip.h>
#endif

#include "cli/cli_harness.h"
#include "support/builders.h"
#include "support/environment.h"

namespace viva {
namespace {

namespace fs = std::filesystem;
using testing::Bytes;
using testing::CliResult;
using testing::ExiftoolValue;
using testing::HaveExiftool;
using testing::PhotoWithDate;
using testing::RunCli;
using testing::ScratchDir;
using testing::UtcSeconds;
using testing::WriteFileBytes;

// Three points a minute apart, on 2024-05-17 from 10:00:00 UTC, at positions that singles,
// decimals and NMEA minutes all hold exactly; 36 km/h (10 m/s, 19.438445 knots) throughout.
struct Point {
  // Minutes after 10:00 UTC. Each format builds its own timestamp from this number, so the points
  // stay at the same instants in all of them.
  int minute;
  double latitude, longitude, altitude;
  // Degrees and minutes run together, as NMEA writes them, and kept by hand in step with the
  // decimal fields: 48.125 is 48 degrees and 0.125 * 60 = 7.5 minutes, so 4807.5000. Longitude
  // takes three digits for the degrees, so 11.625 becomes 01137.5000.
  const char* nmea_latitude;
  const char* nmea_longitude;
};
const Point kPoints[] = {
    {0, 48.125, 11.5, 500, "4807.5000", "01130.0000"},
    {1, 48.25, 11.625, 510, "4815.0000", "01137.5000"},
    {2, 48.375, 11.75, 520, "4822.5000", "01145.0000"},
};

// The two-digit padding matters for a valid ISO time: minute 1 gives 2024-05-17T10:01:00Z. The
// minute must stay below 60, as nothing carries over into the hour.
std::string Time(int minute) {
  char text[32];
  std::snprintf(text, sizeof text, "2024-05-17T10:%02d:00Z", minute);
  return text;
}

// Frames a sentence body with "$" and its checksum, the XOR of the characters between "$" and "*".
// The cast keeps a negative char from setting bits above the low eight, so the sum always prints
// as two hex digits.
std::string Nmea(const std::string& body) {
  unsigned sum = 0;
  for (char c : body) sum ^= static_cast<unsigned char>(c);
  char tail[8];
  std::snprintf(tail, sizeof tail, "*%02X\r\n", sum);
  return "$" + body + tail;
}

void WriteText(const fs::path& path, const std::string& text) {
  WriteFileBytes(path, Bytes(text.begin(), text.end()));
}

#ifdef VIVA_HAVE_LIBZIP
// A KMZ: the text as the zip's doc.kml, compressed.
void WriteZipped(const fs::path& path, const std::string& text) {
  int error = 0;
  // ZIP_TRUNCATE drops what an existing archive held, so doc.kml is the sole entry.
  zip_t* zip = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  ASSERT_NE(zip, nullptr);
  // The last argument, 0, leaves the buffer with the caller. libzip reads it when the archive is
  // closed, not here, so text has to outlive zip_close; as a parameter it does.
  zip_source_t* source = zip_source_buffer(zip, text.data(), text.size(), 0);
  ASSERT_GE(zip_file_add(zip, "doc.kml", source, ZIP_FL_OVERWRITE), 0);
  // The archive reaches the disk at this call, so it must succeed before viva-cli is run on the
  // file. The ASSERT macros leave just this function, which is why it returns void.
  ASSERT_EQ(zip_close(zip), 0);
}
#endif

// One way of giving kPoints to viva-cli. The two flags altitude and speed don't change what is
// written; they tell the test which values to expect and which to expect empty.
struct Format {
  const char* name;
  // Has to differ between formats: the test also derives the output folder and the name of the
  // records from it, all within one scratch directory.
  const char* file;
  std::function<std::string()> text;  // empty for TRL20 (written as records)
  bool altitude;
  bool speed;
  bool zipped = false;  // the text goes into a zip (KMZ)
};

// Serves both the plain KML file and the KMZ. A gx:Track lists its times and its coordinates
// separately and pairs them by position, so both loops must walk kPoints in the same order.
std::string KmlText() {
  std::string kml = "<kml xmlns:gx=\"http://www.google.com/kml/ext/2.2\"><Placemark><gx:Track>";
  for (const Point& p : kPoints) kml += "<when>" + Time(p.minute) + "</when>";
  for (const Point& p : kPoints) {
    char coord[128];
    // KML puts longitude before latitude. Three decimals lose nothing here, since the positions
    // are multiples of 0.125.
    std::snprintf(coord, sizeof coord, "<gx:coord>%.3f %.3f %.0f</gx:coord>", p.longitude, p.latitude,
                  p.altitude);
    kml += coord;
  }
  return kml + "</gx:Track></Placemark></kml>";
}

std::vector<Format> Formats() {
  return {
#ifdef VIVA_HAVE_LIBZIP
      // viva-cli loads the zip library only when it meets a KMZ: this one is read by the program
      // as installed, not by a test program that links the library itself.
      {"KMZ", "track.kmz", KmlText, true, false, true},
#endif
      {"TRL20", "track.trl", nullptr, true, true},
      {"GPX", "track.gpx",
       [] {
         // Version 1.0 matters: GPX 1.0 defines a speed element within a track point, in metres
         // per second, which 1.1 dropped. The 10 written below is 10 * 3.6 = 36 km/h.
         std::string gpx = "<?xml version=\"1.0\"?>\n<gpx version=\"1.0\"><trk><trkseg>\n";
         for (const Point& p : kPoints) {
           char line[256];
           std::snprintf(line, sizeof line,
                         "<trkpt lat=\"%.3f\" lon=\"%.3f\"><ele>%.0f</ele><time>%s</time><speed>10</speed></trkpt>\n",
                         p.latitude, p.longitude, p.altitude, Time(p.minute).c_str());
           gpx += line;
         }
         return gpx + "</trkseg></trk></gpx>\n";
       },
       true, true},
      {"NMEA", "track.nmea",
       [] {
         std::string nmea;
         for (const Point& p : kPoints) {
           char rmc[128], gga[128];
           // A point takes two sentences with the same time: RMC brings the date (170524, day
           // first) and the speed in knots, 19.438445 * 1.852 = 36 km/h; GGA brings the altitude
           // but no date.
           std::snprintf(rmc, sizeof rmc, "GPRMC,10%02d00.00,A,%s,N,%s,E,19.438445,0.0,170524,,,A", p.minute,
                         p.nmea_latitude, p.nmea_longitude);
           std::snprintf(gga, sizeof gga, "GPGGA,10%02d00.00,%s,N,%s,E,1,08,0.9,%.1f,M,47.0,M,,", p.minute,
                         p.nmea_latitude, p.nmea_longitude, p.altitude);
           nmea += Nmea(rmc) + Nmea(gga);
         }
         return nmea;
       },
       true, true},
      {"KML", "track.kml", KmlText, true, false},
      {"CSV", "track.csv",
       [] {
         // Semicolons separate the columns and the header names the unit of the speed, so the rows
         // below hold 36 rather than the 10 of the formats that count in metres per second.
         std::string csv = "time;latitude;longitude;altitude;speed_kmh\r\n";
         for (const Point& p : kPoints) {
           char line[128];
           std::snprintf(line, sizeof line, "%s;%.3f;%.3f;%.0f;36\r\n", Time(p.minute).c_str(), p.latitude,
                         p.longitude, p.altitude);
           csv += line;
         }
         return csv;
       },
       true, true},
      {"Records.json", "Records.json",
       [] {
         std::string json = "{\"locations\": [";
         for (const Point& p : kPoints) {
           char item[256];
           // The E7 fields are whole numbers of 1e-7 degrees: 48.125 becomes 481250000, and %.0f
           // prints it without a fraction or exponent. The comma goes before all points but the
           // first, as JSON allows none at the end.
           std::snprintf(item, sizeof item,
                         "%s{\"latitudeE7\": %.0f, \"longitudeE7\": %.0f, \"altitude\": %.0f, \"velocity\": 10, "
                         "\"timestamp\": \"%s\"}",
                         p.minute == 0 ? "" : ",", p.latitude * 1e7, p.longitude * 1e7, p.altitude,
                         Time(p.minute).c_str());
           json += item;
         }
         return json + "]}";
       },
       true, true},
      {"Timeline.json", "Timeline.json",
       [] {
         // Written in local time at +02:00, so 12:00 here is the 10:00 UTC of the other formats. A
         // reader that ignored the offset would place the points two hours late and the photos
         // would miss the track.
         std::string json = "{\"semanticSegments\": [{\"startTime\": \"2024-05-17T12:00:00.000+02:00\", "
                            "\"endTime\": \"2024-05-17T12:02:00.000+02:00\", \"timelinePath\": [";
         for (const Point& p : kPoints) {
           char item[256];
           // The \xC2\xB0 pair is the degree sign in UTF-8, spelled as bytes so that it does not
           // depend on the encoding of the source.
           std::snprintf(item, sizeof item, "%s{\"point\": \"%.3f\xC2\xB0, %.3f\xC2\xB0\", \"time\": \"2024-05-17T12:%02d:00.000+02:00\"}",
                         p.minute == 0 ? "" : ",", p.latitude, p.longitude, p.minute);
           json += item;
         }
         return json + "]}]}";
       },
       false, false},
  };
}

TEST(TrackFormatsEndToEnd, EveryFormatGivesTheSameGpsTags) {
  if (!HaveExiftool()) GTEST_SKIP() << "exiftool is not installed";
  ScratchDir dir;
  // 10:00:30 lies halfway between the first two points, 10:01:15 a quarter of the way from the
  // second to the third.
  WriteFileBytes(dir / "half.jpg", PhotoWithDate(true, "2024:05:17 10:00:30"));
  WriteFileBytes(dir / "quarter.jpg", PhotoWithDate(false, "2024:05:17 10:01:15"));
  // Worked out by linear interpolation. Halfway: latitude (48.125 + 48.25) / 2 = 48.1875, altitude
  // 505. A quarter: 48.25 + 0.125 / 4 = 48.28125, longitude 11.625 + 0.03125 = 11.65625, altitude
  // 510 + 2.5 = 512.5. They are strings because they are compared with exiftool's text.
  struct Want {
    const char* photo;
    const char* latitude;
    const char* longitude;
    const char* altitude;
  } wants[] = {{"half.jpg", "48.1875", "11.5625", "505"}, {"quarter.jpg", "48.28125", "11.65625", "512.5"}};

  for (const Format& format : Formats()) {
    SCOPED_TRACE(format.name);
    const fs::path track = dir / format.file;
    // Tested before the text, because a KMZ entry has a text too and would otherwise be written as
    // plain KML under a .kmz name. Without libzip no entry sets this flag.
    if (format.zipped) {
#ifdef VIVA_HAVE_LIBZIP
      WriteZipped(track, format.text());
#endif
    } else if (format.text) {
      WriteText(track, format.text());
    } else {
      // No text means records: positions go in as singles, exact for multiples of 0.125, and the
      // speed in km/h.
      std::vector<testing::TrackRecord> records;
      for (const Point& p : kPoints) {
        records.push_back({UtcSeconds(2024, 5, 17, 10, p.minute, 0), static_cast<float>(p.latitude),
                           static_cast<float>(p.longitude), static_cast<float>(p.altitude), 36.0f});
      }
      testing::WriteTrl20(track, records);
    }
    const fs::path out = dir / (std::string("out-") + format.file);
    fs::create_directories(out);
    const std::string records = std::string("records-") + format.file + ".csv";
    // Zone 0 makes the camera's time the UTC time, so the photos fall between the points as
    // planned. File names are relative to the scratch directory that the program runs in.
    const auto result = RunCli({"--track", format.file, "--zone", "0", "--save", out.filename().string(), "-v",
                                "--csv", records, "half.jpg", "quarter.jpg"},
                               dir.path());
    // A failure here ends the whole test, with the remaining formats untried, as the checks below
    // need the records and the saved photos.
    ASSERT_EQ(result.status, 0) << result.err;
    // The records give the altitude and speed that were written, and none where none was.
    const std::vector<uint8_t> csv = testing::ReadFileBytes(dir / records);
    const std::string text(csv.begin(), csv.end());
    // One row per photo, altitude then speed. Speed is 36 for both, since all points share it. A
    // value the format lacks leaves its column empty: for the Timeline export the longitude is
    // followed by ",,,tagged".
    const std::string altitude_speed[2][2] = {{format.altitude ? "505.00" : "", format.speed ? "36.00" : ""},
                                              {format.altitude ? "512.50" : "", format.speed ? "36.00" : ""}};
    // The line end straight after the clock column is part of the check: a run without --zone auto
    // or --places adds no zone or place columns.
    EXPECT_NE(text.find("half.jpg,2024-05-17T10:00:30,2024-05-17T10:00:30Z,0,+0:00,48.1875000,11.5625000," +
                        altitude_speed[0][0] + ',' + altitude_speed[0][1] + ",tagged,,Maker,+0:00:00\r\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("quarter.jpg,2024-05-17T10:01:15,2024-05-17T10:01:15Z,0,+0:00,48.2812500,11.6562500," +
                        altitude_speed[1][0] + ',' + altitude_speed[1][1] + ",tagged,,Maker,+0:00:00\r\n"),
              std::string::npos)
        << text;
    for (const Want& want : wants) {
      SCOPED_TRACE(want.photo);
      const fs::path photo = out / want.photo;
      EXPECT_EQ(ExiftoolValue(photo, "GPSLatitude"), want.latitude);
      EXPECT_EQ(ExiftoolValue(photo, "GPSLongitude"), want.longitude);
      EXPECT_EQ(ExiftoolValue(photo, "GPSAltitude"), format.altitude ? want.altitude : "");
      EXPECT_EQ(ExiftoolValue(photo, "GPSSpeed"), format.speed ? "36" : "");
      EXPECT_EQ(ExiftoolValue(photo, "GPSLatitudeRef"), "N");
    }
    EXPECT_EQ(ExiftoolValue(out / "half.jpg", "GPSTimeStamp"), "10:00:30");
    EXPECT_EQ(ExiftoolValue(out / "quarter.jpg", "GPSDateStamp"), "2024:05:17");
  }
}

// Runs the same four photos twice, with the files in either order and with two gaps, to show that
// enclosure is judged within one segment and the distance to the nearest point after that.
TEST(TrackFormatsEndToEnd, SegmentsFilesAndTheGapDecide) {
  ScratchDir dir;
  // Two segments: 10:00:00-10:01:00 and 10:10:00-10:11:00; a second file 10:20:00-10:21:00.
  WriteText(dir / "a.gpx",
            "<gpx><trk><trkseg>"
            "<trkpt lat=\"1\" lon=\"1\"><time>2024-05-17T10:00:00Z</time></trkpt>"
            "<trkpt lat=\"1\" lon=\"1\"><time>2024-05-17T10:01:00Z</time></trkpt></trkseg><trkseg>"
            "<trkpt lat=\"2\" lon=\"2\"><time>2024-05-17T10:10:00Z</time></trkpt>"
            "<trkpt lat=\"2\" lon=\"2\"><time>2024-05-17T10:11:00Z</time></trkpt></trkseg></trk></gpx>");
  // These two points lie eleven minutes apart in one segment, so 10:25 is enclosed by them, and
  // its nearest point is the one at 10:20.
  WriteText(dir / "b.csv", "time,lat,lon\n2024-05-17T10:20:00Z,3,3\n2024-05-17T10:31:00Z,3,3\n");
  struct Row {
    const char* photo;
    const char* date;
  } rows[] = {{"in-first.jpg", "2024:05:17 10:00:30"},
              {"in-break.jpg", "2024:05:17 10:05:00"},
              {"between-files.jpg", "2024:05:17 10:15:00"},
              {"second-file.jpg", "2024:05:17 10:25:00"}};
  std::vector<std::string> photos;
  for (const Row& row : rows) {
    WriteFileBytes(dir / row.photo, PhotoWithDate(true, row.date));
    photos.push_back(row.photo);
  }
  fs::create_directories(dir / "out");
  fs::create_directories(dir / "out2");
  std::vector<std::string> args = {"--track", "a.gpx", "--track", "b.csv", "--zone", "0", "--save", "out", "-v"};
  args.insert(args.end(), photos.begin(), photos.end());
  // Lines is not const because it is read with []. A photo missing from the output then yields an
  // empty outcome, which fails the comparison.
  auto lines = RunCli(args, dir.path()).Lines();
  EXPECT_EQ(lines["in-first.jpg"].second, "tagged");
  // A break of 9 minutes between segments: never bridged, whatever the gap.
  EXPECT_EQ(lines["in-break.jpg"].second, "not enclosed");
  // 10:15 is 240 s after the first file's last point and 300 s before the second file's first,
  // both within the default gap, yet two files are not joined.
  EXPECT_EQ(lines["between-files.jpg"].second, "not enclosed");
  // 300 s from both points of the second file: 10:25 lies 300 s after 10:20.
  EXPECT_EQ(lines["second-file.jpg"].second, "tagged");

  // A gap one second below the 300 s of second-file.jpg turns its outcome, while the first run
  // shows that exactly 300 s is still accepted. The separate folder keeps this run's photos apart
  // from those of the first.
  args = {"--track", "b.csv", "--track", "a.gpx", "--max-gap", "299", "--zone", "0", "--save", "out2", "-v",
          "--csv", "records.csv"};
  args.insert(args.end(), photos.begin(), photos.end());
  lines = RunCli(args, dir.path()).Lines();
  EXPECT_EQ(lines["in-first.jpg"].second, "tagged");
  EXPECT_EQ(lines["second-file.jpg"].second, "too far from track");
  // The record's reason gives the gap the run allowed, not the default 300 seconds.
  const std::vector<uint8_t> csv = testing::ReadFileBytes(dir / "records.csv");
  const std::string text(csv.begin(), csv.end());
  EXPECT_NE(text.find(",too far from track,more than 299 seconds from the nearest track point,Maker,+0:00:00\r\n"),
            std::string::npos)
      << text;
}

// A track of two files, the later one named first: the whole-hour check walks its points in time
// order, one segment after the other, and finds the zone an hour off.
TEST(TrackFormatsEndToEnd, TheWholeHourCheckJudgesATrackOfSeveralFiles) {
  ScratchDir dir;
  std::string late = "<gpx><trk><trkseg>";
  std::string early = "time,lat,lon\n";
  // Gives each file 31 points a minute apart: 13:00 to 13:30 in the late one, 10:00 to 10:30 in
  // the early one, with nothing between.
  for (int minute = 0; minute <= 30; ++minute) {
    char text[64];
    std::snprintf(text, sizeof text, "2024-05-17T13:%02d:00Z", minute);
    late += std::string("<trkpt lat=\"2\" lon=\"2\"><time>") + text + "</time></trkpt>";
    std::snprintf(text, sizeof text, "2024-05-17T10:%02d:00Z,1,1\n", minute);
    early += text;
  }
  WriteText(dir / "late.gpx", late + "</trkseg></trk></gpx>");
  WriteText(dir / "early.csv", early);
  std::vector<std::string> args = {"--track", "late.gpx", "--track", "early.csv", "--zone", "0",
                                   "--dry-run", "-v"};
  for (int i = 0; i < 5; ++i) {
    const std::string name = "p" + std::to_string(i) + ".jpg";
    // Camera times 11:00, 11:02 and so on to 11:08. Read at zone 0 they fall between the two
    // files; read at +1:00 they become 10:00 to 10:08 UTC, inside the early one. The single digit
    // after "11:0" holds for i up to 4.
    WriteFileBytes(dir / name, PhotoWithDate(true, "2024:05:17 11:0" + std::to_string(i * 2) + ":00"));
    args.push_back(name);
  }
  const CliResult result = RunCli(args, dir.path());
  EXPECT_NE(result.err.find("with +1:00 more, 5 of 5 photos would be enclosed: daylight saving time?"),
            std::string::npos)
      << result.err;

  // Index 5 is the value after --zone; options put in front of it would move it. The same photos
  // are then run in the suggested zone, where the hint must vanish.
  args[5] = "+1:00";
  const CliResult right = RunCli(args, dir.path());
  EXPECT_EQ(right.err.find("would be enclosed"), std::string::npos) << right.err;
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(right.Lines()["p" + std::to_string(i) + ".jpg"].second, "tagged") << right.err;
  }
}

TEST(TrackFormatsEndToEnd, ABadTrackFileStopsTheRunBeforeAnythingIsWritten) {
  ScratchDir dir;
  WriteFileBytes(dir / "p.jpg", PhotoWithDate(true, "2024:05:17 10:00:30"));
  // This track encloses the photo at 10:00:30 and is named first, so if the run went on with the
  // good file alone, a photo would be saved and the check for an empty folder would fail.
  WriteText(dir / "good.gpx",
            "<gpx><trk><trkseg><trkpt lat=\"1\" lon=\"1\"><time>2024-05-17T10:00:00Z</time></trkpt>"
            "<trkpt lat=\"1\" lon=\"1\"><time>2024-05-17T10:01:00Z</time></trkpt></trkseg></trk></gpx>");
  WriteText(dir / "cut.gpx", "<gpx><trk><trkseg><trkpt lat=\"1\" lon=\"1\"><time>2024-05-17T10:00:00Z</time>");
  fs::create_directories(dir / "out");
  const auto result = RunCli({"--track", "good.gpx", "--track", "cut.gpx", "--zone", "0", "--save", "out", "p.jpg"},
                             dir.path());
  // Status 1 is a failure of the run, apart from the 2 that usage errors return.
  EXPECT_EQ(result.status, 1);
  EXPECT_NE(result.err.find("cut.gpx"), std::string::npos) << result.err;
  EXPECT_NE(result.err.find("ends early or is malformed"), std::string::npos) << result.err;
  EXPECT_TRUE(fs::is_empty(dir / "out"));
}

TEST(TrackFormatsEndToEnd, HelpNamesTheFormats) {
  ScratchDir dir;
  const auto result = RunCli({"--help"}, dir.path());
  // Looks for bare substrings in standard output, so the wording and order of the help may change
  // freely as long as these names stay.
  for (const char* format : {"GPX", "KML", "KMZ", "NMEA", "CSV", "Records.json", "Timeline.json", "TRL16",
                             "FIT", "TCX", "IGC", "gpsbabel", "--max-gap"}) {
    EXPECT_NE(result.out.find(format), std::string::npos) << format;
  }
}

}  // namespace
}  // namespace viva
