// The camera clock from the command line: zones by name, the photo's own offset, --find-clock,
// --sync, the whole-hour check and what a dry run says about each photo's time.
#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli_harness.h"
#include "support/builders.h"
#include "support/environment.h"

namespace viva::testing {
namespace {

namespace fs = std::filesystem;

// 2024-07-14 06:00:00 UTC.
const uint32_t kT0 = UtcSeconds(2024, 7, 14, 6, 0, 0);

// "yyyy:mm:dd hh:nn:ss" of seconds read as UTC.
std::string ExifText(int64_t seconds) {
  const int64_t days = seconds / 86400;
  const int64_t rest = seconds % 86400;
  // Civil date of a day count (days since 1970-01-01).
  const int64_t z = days + 719468;
  const int64_t era = z / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const int64_t d = doy - (153 * mp + 2) / 5 + 1;
  const int64_t m = mp < 10 ? mp + 3 : mp - 9;
  const int64_t y = yoe + era * 400 + (m <= 2);
  char text[128];
  std::snprintf(text, sizeof text, "%04lld:%02lld:%02lld %02lld:%02lld:%02lld",
                static_cast<long long>(y), static_cast<long long>(m), static_cast<long long>(d),
                static_cast<long long>(rest / 3600), static_cast<long long>(rest / 60 % 60),
                static_cast<long long>(rest % 60));
  return text;
}

std::vector<TrackRecord> Points(uint32_t first, uint32_t last, uint32_t step) {
  std::vector<TrackRecord> records;
  for (uint32_t t = first; t <= last; t += step) records.push_back({t, 35.0f, 139.0f, 10.0f, 0.0f});
  return records;
}

// Three stretches of points every 10 s, 9000 seconds apart: [T0, T0 + 1000], [T0 + 10000,
// T0 + 11000], [T0 + 20000, T0 + 21000].
std::vector<TrackRecord> TrackWithGaps() {
  std::vector<TrackRecord> track = Points(kT0, kT0 + 1000, 10);
  for (const TrackRecord& r : Points(kT0 + 10000, kT0 + 11000, 10)) track.push_back(r);
  for (const TrackRecord& r : Points(kT0 + 20000, kT0 + 21000, 10)) track.push_back(r);
  return track;
}

// A photo whose Exif IFD holds DateTimeOriginal and, when given, OffsetTimeOriginal.
Bytes Photo(const std::string& date_time_original, std::optional<std::string> offset = {}) {
  TiffBuilder tiff(true);
  const int ifd0 = tiff.AddIfd();
  const int exif = tiff.AddIfd();
  tiff.AddPointer(ifd0, 0x8769, exif);
  tiff.AddAscii(exif, 0x9003, date_time_original);
  if (offset) tiff.AddAscii(exif, 0x9011, *offset);
  return JpegBuilder().Soi().ExifApp1(tiff.Build()).ImageAndEoi().Build();
}

struct ClockScene {
  ScratchDir dir;
  std::vector<std::string> photos;

  // Photos taken at these true UTC times by a camera set to `zone_seconds` and running
  // `deviation` seconds ahead.
  ClockScene(const std::vector<TrackRecord>& track, const std::vector<int64_t>& truth,
             int32_t zone_seconds, int32_t deviation) {
    fs::create_directories(dir / "photos");
    WriteTrl20(dir / "track.trl", track);
    for (size_t i = 0; i < truth.size(); ++i) {
      const std::string name = "photos/p" + std::to_string(i) + ".jpg";
      WriteFileBytes(dir / name, Photo(ExifText(truth[i] + zone_seconds + deviation)));
      photos.push_back(name);
    }
  }
  std::vector<std::string> Args(std::vector<std::string> options) const {
    std::vector<std::string> args = {"--track", "track.trl"};
    args.insert(args.end(), options.begin(), options.end());
    args.insert(args.end(), photos.begin(), photos.end());
    return args;
  }
};

const std::vector<int64_t> kTruth = {kT0, kT0 + 21000, kT0 + 10503, kT0 + 505, kT0 + 20207};

TEST(FindClockCli, FindsTheDeviationToTheSecondAndTheRunUsesIt) {
  const ClockScene scene(TrackWithGaps(), kTruth, 9 * 3600, 754);
  const CliResult found = RunCli(scene.Args({"--find-clock", "--zone", "+9:00"}), scene.dir.path());
  EXPECT_EQ(found.status, 0) << found.err;
  EXPECT_EQ(found.out.substr(0, found.out.find('\n')),
            "+0:12:34 .. +0:12:34\tmiddle +0:12:34\t5 of 5 photos\tmedian distance 3 s");
  EXPECT_NE(found.out.find("best: --clock +0:12:34\n"), std::string::npos) << found.out;
  EXPECT_EQ(FolderEntries(scene.dir / "photos").size(), 5u) << "--find-clock writes nothing";

  // A folder names its photos, as for a run.
  const CliResult folder = RunCli({"--track", "track.trl", "--find-clock", "--zone", "+9:00", "photos"},
                                  scene.dir.path());
  EXPECT_EQ(folder.status, 0) << folder.err;
  EXPECT_EQ(folder.out, found.out);
  EXPECT_EQ(folder.err, "");

  const CliResult run = RunCli(scene.Args({"--zone", "+9:00", "--clock", "+0:12:34", "--dry-run", "-v"}),
                               scene.dir.path());
  EXPECT_EQ(run.status, 0) << run.err;
  for (const auto& [photo, fields] : run.Lines()) {
    EXPECT_EQ(fields.second, "tagged") << photo;
  }
  // The first photo's time and its offset: the zone and the deviation together.
  EXPECT_NE(run.err.find("photos/p0.jpg: UTC 2024:07:14 06:00:00, offset +9:12:34"),
            std::string::npos)
      << run.err;
}

// A track in two files is judged whole, as a run merges it.
TEST(FindClockCli, EveryTrackFileCounts) {
  std::vector<TrackRecord> first = Points(kT0, kT0 + 1000, 10);
  for (const TrackRecord& r : Points(kT0 + 10000, kT0 + 11000, 10)) first.push_back(r);
  const ClockScene scene(first, kTruth, 9 * 3600, 754);
  WriteTrl20(scene.dir / "more.trl", Points(kT0 + 20000, kT0 + 21000, 10));
  const CliResult found = RunCli(scene.Args({"--track", "more.trl", "--find-clock", "--zone", "+9:00"}),
                                 scene.dir.path());
  EXPECT_EQ(found.status, 0) << found.err;
  EXPECT_EQ(found.out.substr(0, found.out.find('\n')),
            "+0:12:34 .. +0:12:34\tmiddle +0:12:34\t5 of 5 photos\tmedian distance 3 s");
  EXPECT_NE(found.out.find("best: --clock +0:12:34\n"), std::string::npos) << found.out;
}

TEST(FindClockCli, ATrackWithoutGapsCannotDecide) {
  const ClockScene scene(Points(kT0, kT0 + 86400, 10),
                         {kT0 + 30000, kT0 + 35000, kT0 + 40000}, 0, 100);
  const CliResult found = RunCli(scene.Args({"--find-clock", "--zone", "0"}), scene.dir.path());
  EXPECT_EQ(found.status, 1);
  EXPECT_NE(found.out.find("the track cannot decide"), std::string::npos) << found.out;
  EXPECT_NE(found.out.find("--sync"), std::string::npos) << found.out;
}

// A GPX track of two segments, points every 10 s over [T0, T0 + 600] and [T0 + 1200, T0 + 1800]
// (each time followed by `fraction`, ".500" for half a second later), and twelve photos 150 s
// apart, each 3 s after a point, taken by a camera set to UTC+2 (the odd ones recording their
// offset when `odd_offsets`) and running `deviation` seconds ahead. As they were taken, photos 0
// to 3 lie in the first segment, 4 to 7 in the break, 8 to 11 in the second.
struct SegmentScene {
  ScratchDir dir;
  std::vector<std::string> photos;

  SegmentScene(int32_t deviation, bool odd_offsets, const std::string& fraction = "") {
    fs::create_directories(dir / "photos");
    std::string gpx = "<gpx><trk>";
    for (const uint32_t first : {kT0, kT0 + 1200}) {
      gpx += "<trkseg>";
      for (uint32_t t = first; t <= first + 600; t += 10) {
        const std::string time = ExifText(t);
        gpx += "<trkpt lat=\"35\" lon=\"139\"><time>" + time.substr(0, 4) + "-" +
               time.substr(5, 2) + "-" + time.substr(8, 2) + "T" + time.substr(11) + fraction +
               "Z</time></trkpt>";
      }
      gpx += "</trkseg>";
    }
    const std::string text = gpx + "</trk></gpx>";
    WriteFileBytes(dir / "track.gpx", Bytes(text.begin(), text.end()));
    for (int i = 0; i < 12; ++i) {
      const std::string name = "photos/p" + std::to_string(i) + ".jpg";
      const std::string camera = ExifText(kT0 + 3 + 150 * i + 7200 + deviation);
      WriteFileBytes(dir / name, odd_offsets && i % 2 == 1 ? Photo(camera, "+02:00") : Photo(camera));
      photos.push_back(name);
    }
  }
  std::vector<std::string> Args(std::vector<std::string> options) const {
    std::vector<std::string> args = {"--track", "track.gpx"};
    args.insert(args.end(), options.begin(), options.end());
    args.insert(args.end(), photos.begin(), photos.end());
    return args;
  }
  // The photos a dry run with these options tags.
  int Tagged(std::vector<std::string> options) const {
    options.insert(options.end(), {"--dry-run", "-v"});
    const CliResult run = RunCli(Args(options), dir.path());
    int tagged = 0;
    for (const auto& [photo, fields] : run.Lines()) tagged += fields.second == "tagged";
    return tagged;
  }
};

// Every range that --find-clock prints, acted on: each deviation in it given to --clock as printed
// tags as many photos as the range says, with the run's gap and the run's segments. A range's ends
// put a photo on the first or last second that a pair of points covers: points with a fraction of
// a second move those seconds.
TEST(FindClockCli, EachRangeTagsAsManyPhotosAsItSays) {
  const struct {
    const char* name;
    std::vector<std::string> gap;
    const char* fraction;
  } rows[] = {
      {"--max-gap 300", {}, ""},
      {"--max-gap 60", {"--max-gap", "60"}, ""},
      {"--max-gap 2", {"--max-gap", "2"}, ""},
      {"points half a second after the second", {}, ".500"},
      {"points half a second after the second, --max-gap 60", {"--max-gap", "60"}, ".500"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const SegmentScene scene(7397, false, row.fraction);  // +2:03:17
    const std::vector<std::string>& gap = row.gap;
    std::vector<std::string> options = {"--find-clock", "--zone", "+2:00"};
    options.insert(options.end(), gap.begin(), gap.end());
    const CliResult found = RunCli(scene.Args(options), scene.dir.path());
    int ranges = 0;
    size_t start = 0;
    for (size_t end; (end = found.out.find('\n', start)) != std::string::npos; start = end + 1) {
      const std::string line = found.out.substr(start, end - start);
      if (line.find("\tmiddle ") == std::string::npos) continue;
      SCOPED_TRACE(line);
      ++ranges;
      char lower[16], upper[16], middle[16];
      int enclosed = 0;
      int photos = 0;
      ASSERT_EQ(std::sscanf(line.c_str(), "%15s .. %15s\tmiddle %15s\t%d of %d photos", lower, upper,
                            middle, &enclosed, &photos),
                5);
      EXPECT_EQ(photos, 12);
      for (const char* clock : {lower, middle, upper}) {
        std::vector<std::string> run = {"--zone", "+2:00", "--clock", clock};
        run.insert(run.end(), gap.begin(), gap.end());
        EXPECT_EQ(scene.Tagged(run), enclosed) << "--clock " << clock;
      }
    }
    EXPECT_GT(ranges, 0) << found.out << found.err;
  }
}

TEST(ZoneCli, ANamedZoneAppliesDaylightSavingTimePerPhoto) {
  VIVA_REQUIRE_TZDB();
  // A camera on Berlin time, photos in winter (UTC+1) and in summer (UTC+2): both on the track.
  ScratchDir dir;
  fs::create_directories(dir / "photos");
  const uint32_t winter = UtcSeconds(2024, 1, 14, 11, 0, 0);
  std::vector<TrackRecord> track = Points(winter - 600, winter + 600, 10);
  for (const TrackRecord& r : Points(kT0 - 600, kT0 + 600, 10)) track.push_back(r);
  WriteTrl20(dir / "track.trl", track);
  WriteFileBytes(dir / "photos/winter.jpg", Photo(ExifText(winter + 3600)));
  WriteFileBytes(dir / "photos/summer.jpg", Photo(ExifText(kT0 + 7200)));
  const std::vector<std::string> photos = {"photos/winter.jpg", "photos/summer.jpg"};

  std::vector<std::string> args = {"--track", "track.trl", "--zone", "Europe/Berlin", "--dry-run", "-v"};
  args.insert(args.end(), photos.begin(), photos.end());
  const CliResult named = RunCli(args, dir.path());
  EXPECT_EQ(named.status, 0) << named.err;
  EXPECT_EQ(named.Lines().at("photos/winter.jpg").second, "tagged");
  EXPECT_EQ(named.Lines().at("photos/summer.jpg").second, "tagged");
  EXPECT_NE(named.err.find("photos/summer.jpg: UTC 2024:07:14 06:00:00, offset Europe/Berlin +2:00"),
            std::string::npos)
      << named.err;

#ifndef _WIN32
  // The computer's own zone, with TZ naming Berlin (Windows takes its zone from its settings only).
  args[3] = "local";
  const CliResult local = RunCli(args, dir.path(), {"TZ=Europe/Berlin"});
  EXPECT_EQ(local.Lines().at("photos/winter.jpg").second, "tagged") << local.err;
  EXPECT_EQ(local.Lines().at("photos/summer.jpg").second, "tagged") << local.err;
#endif

  // One fixed offset cannot place both.
  args[3] = "+1:00";
  const CliResult fixed = RunCli(args, dir.path());
  EXPECT_EQ(fixed.Lines().at("photos/winter.jpg").second, "tagged");
  EXPECT_NE(fixed.Lines().at("photos/summer.jpg").second, "tagged");

  args[3] = "Europe/Atlantis";
  const CliResult unknown = RunCli(args, dir.path());
  EXPECT_EQ(unknown.status, 2);
  EXPECT_NE(unknown.err.find("Europe/Atlantis"), std::string::npos) << unknown.err;
}

TEST(ZoneCli, WholeHourCheckAfterTheRun) {
  VIVA_REQUIRE_TZDB();
  // A camera left on winter time (UTC+1) in July, run with Berlin's rules (UTC+2): every photo
  // lands an hour early, and the first seven before the track.
  ScratchDir dir;
  fs::create_directories(dir / "photos");
  WriteTrl20(dir / "track.trl", Points(kT0, kT0 + 3 * 3600, 10));
  std::vector<std::string> args = {"--track", "track.trl", "--zone", "Europe/Berlin", "--dry-run"};
  for (int i = 0; i < 20; ++i) {
    const std::string name = "photos/p" + std::to_string(i) + ".jpg";
    WriteFileBytes(dir / name, Photo(ExifText(kT0 + 600 + i * 480 + 3600)));
    args.push_back(name);
  }
  const CliResult result = RunCli(args, dir.path());
  EXPECT_EQ(result.status, 0) << result.err;
  const size_t final_message = result.err.find("件にGPS情報を付加・更新しました");
  const size_t hint =
      result.err.find("with -1:00 more, 20 of 20 photos would be enclosed: daylight saving time?");
  ASSERT_NE(final_message, std::string::npos) << result.err;
  ASSERT_NE(hint, std::string::npos) << result.err;
  EXPECT_GT(hint, final_message) << "the hint follows the final message";

  args[3] = "+1:00";
  const CliResult right = RunCli(args, dir.path());
  EXPECT_EQ(right.err.find("would be enclosed"), std::string::npos) << right.err;
}

// The whole-hour hint counts what a run with the zone it suggests tags: not the photos in a
// segment break, not those beyond the run's gap, and not those read with their own offset, which
// keep their times whatever the zone.
TEST(ZoneCli, TheWholeHourHintCountsWhatTheSuggestedZoneTags) {
  const struct {
    const char* name;
    bool odd_offsets;
    std::vector<std::string> options;
    const char* hint;  // nullptr: none
    int tagged;        // with --zone +2:00
  } rows[] = {
      // Photos 0 to 3 and 8 to 11.
      {"segments", false, {}, "with +1:00 more, 8 of 12 photos would be enclosed", 8},
      // 3 s from the nearest point: a gap of 2 s places none.
      {"--max-gap 2", false, {"--max-gap", "2"}, nullptr, 0},
      // The odd photos 1, 3, 9 and 11 are placed with their own offset; with the zone an hour
      // further east, the even 0, 2, 8 and 10 as well.
      {"--photo-offset", true, {"--photo-offset"}, "with +1:00 more, 8 of 12 photos would be enclosed", 8},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const SegmentScene scene(0, row.odd_offsets);
    std::vector<std::string> options = {"--zone", "+1:00", "--dry-run"};
    options.insert(options.end(), row.options.begin(), row.options.end());
    const CliResult result = RunCli(scene.Args(options), scene.dir.path());
    if (row.hint) {
      EXPECT_NE(result.err.find(row.hint), std::string::npos) << result.err;
    } else {
      EXPECT_EQ(result.err.find("would be enclosed"), std::string::npos) << result.err;
    }
    std::vector<std::string> shifted = {"--zone", "+2:00"};
    shifted.insert(shifted.end(), row.options.begin(), row.options.end());
    EXPECT_EQ(scene.Tagged(shifted), row.tagged);
  }
}

TEST(SyncCli, APhotoOfTheGpsSetsTheDeviationAndSeveralCorrectTheDrift) {
  // The camera (zone +9:00) ran 12:34 ahead: the GPS showed 15:00:00 when the camera said 15:12:34.
  const ClockScene scene(TrackWithGaps(), kTruth, 9 * 3600, 754);
  WriteFileBytes(scene.dir / "gps1.jpg", Photo("2024:07:14 15:12:34"));
  const CliResult one = RunCli(
      scene.Args({"--zone", "+9:00", "--sync", "gps1.jpg=2024-07-14T15:00:00", "--dry-run", "-v",
                  "--report", "one.html"}),
      scene.dir.path());
  EXPECT_EQ(one.status, 0) << one.err;
  for (const auto& [photo, fields] : one.Lines()) EXPECT_EQ(fields.second, "tagged") << photo;
  // The report's settings give the deviation the photo set, not --clock's +0:00:00.
  const std::string deviation_row = "<tr><th>カメラ時計の進み(＋)遅れ(－)</th><td>";
  const Bytes one_page = ReadFileBytes(scene.dir / "one.html");
  EXPECT_NE(std::string(one_page.begin(), one_page.end()).find(deviation_row + "+0:12:34</td>"),
            std::string::npos);

  // 10 s ahead on the 4th, 60 s ahead on the 24th: 35 s on the 14th, the photos' day.
  WriteFileBytes(scene.dir / "early.jpg", Photo("2024:07:04 12:00:10"));
  WriteFileBytes(scene.dir / "late.jpg", Photo("2024:07:24 12:01:00"));
  const CliResult drift = RunCli(scene.Args({"--zone", "+9:00", "--sync", "early.jpg=2024-07-04T12:00:00",
                                             "--sync", "late.jpg=2024-07-24T12:00:00", "--dry-run", "-v",
                                             "--report", "drift.html"}),
                                 scene.dir.path());
  EXPECT_EQ(drift.status, 0) << drift.err;
  // Each sync photo's deviation, in camera time order; the run draws the line between them.
  const Bytes drift_page = ReadFileBytes(scene.dir / "drift.html");
  EXPECT_NE(std::string(drift_page.begin(), drift_page.end()).find(deviation_row + "+0:00:10, +0:01:00</td>"),
            std::string::npos);
  // p0: camera 2024-07-14 15:12:34, UTC 06:12:34 before the deviation: 10 days 3:12:24 after the
  // first sync photo's 2024-07-04 03:00:10, whose next is 20 days 0:00:50 later, so the deviation
  // is 10 + 50 * 875544 / 1728050 = 35.3 s, 35 to the second.
  EXPECT_NE(drift.err.find("photos/p0.jpg: UTC 2024:07:14 06:11:59, offset +9:00 clock +0:00:35"),
            std::string::npos)
      << drift.err;

  const CliResult both =
      RunCli(scene.Args({"--sync", "gps1.jpg=2024-07-14T15:00:00", "--clock", "+0:00:10"}),
             scene.dir.path());
  EXPECT_EQ(both.status, 2) << both.err;
  const CliResult malformed =
      RunCli(scene.Args({"--sync", "gps1.jpg=2024-07-14 15:00"}), scene.dir.path());
  EXPECT_EQ(malformed.status, 2) << malformed.err;
}

TEST(PhotoOffsetCli, ThePhotosOwnOffsetOnlyWhenAskedFor) {
  ScratchDir dir;
  fs::create_directories(dir / "photos");
  WriteTrl20(dir / "track.trl", Points(kT0 - 600, kT0 + 600, 10));
  // Taken at T0 in New York summer time (UTC-4), as the photo records.
  WriteFileBytes(dir / "photos/ny.jpg", Photo(ExifText(kT0 - 4 * 3600), "-04:00"));
  const std::vector<std::string> base = {"--track", "track.trl", "--zone", "+9:00", "--dry-run", "-v"};
  std::vector<std::string> with = base;
  with.insert(with.end(), {"--photo-offset", "--report", "with.html", "photos/ny.jpg"});
  const CliResult used = RunCli(with, dir.path());
  EXPECT_EQ(used.Lines().at("photos/ny.jpg").second, "tagged") << used.err;
  EXPECT_NE(used.err.find("offset photo -4:00"), std::string::npos) << used.err;

  std::vector<std::string> without = base;
  without.insert(without.end(), {"--report", "without.html", "photos/ny.jpg"});
  const CliResult zone = RunCli(without, dir.path());
  EXPECT_NE(zone.Lines().at("photos/ny.jpg").second, "tagged") << zone.err;

  // The report's settings say which of the two the run did.
  const std::string zone_row = "<tr><th>タイムゾーン</th><td>";
  const Bytes with_page = ReadFileBytes(dir / "with.html");
  const Bytes without_page = ReadFileBytes(dir / "without.html");
  EXPECT_NE(std::string(with_page.begin(), with_page.end()).find(zone_row + "+9:00 (--photo-offset)</td>"),
            std::string::npos);
  EXPECT_NE(std::string(without_page.begin(), without_page.end()).find(zone_row + "+9:00</td>"),
            std::string::npos);
}

// Scans and exports that editors stripped of Exif are dated by their XMP (or IPTC) time with
// --date-fallback, and tagged: a photo without an Exif segment receives one, and its XMP stays.
TEST(DateFallbackCli, PhotosDatedByXmpAreTaggedWithOrWithoutAnExifSegment) {
  ScratchDir dir;
  fs::create_directories(dir / "photos");
  fs::create_directories(dir / "save");
  WriteTrl20(dir / "track.trl", Points(kT0 - 600, kT0 + 600, 10));
  const std::string text = std::string("http://ns.adobe.com/xap/1.0/") + '\0' +
                           "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF "
                           "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"><rdf:Description "
                           "xmlns:exif=\"http://ns.adobe.com/exif/1.0/\" "
                           "exif:DateTimeOriginal=\"2024-07-14T15:00:00+09:00\"/></rdf:RDF></x:xmpmeta>";
  const Bytes xmp(text.begin(), text.end());
  const Bytes jfif = {'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 1, 0, 1, 0, 0};
  TiffBuilder tiff(false);
  tiff.AddAscii(tiff.AddIfd(), 0x0110, "Scanner");
  WriteFileBytes(dir / "photos/scan.jpg",
                 JpegBuilder().Soi().Segment(0xE0, jfif).Segment(0xE1, xmp).ImageAndEoi().Build());
  WriteFileBytes(dir / "photos/edited.jpg",
                 JpegBuilder().Soi().ExifApp1(tiff.Build()).Segment(0xE1, xmp).ImageAndEoi().Build());
  const CliResult result = RunCli({"--track", "track.trl", "--zone", "0", "--date-fallback", "--save", "save",
                                   "-v", "photos/scan.jpg", "photos/edited.jpg"},
                                  dir.path());
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.Lines(), (std::map<std::string, std::pair<std::string, std::string>>{
                                {"photos/scan.jpg", {"2024:07:14 15:00:00", "tagged"}},
                                {"photos/edited.jpg", {"2024:07:14 15:00:00", "tagged"}}}))
      << result.err;
  if (!HaveExiftool()) GTEST_SKIP() << "exiftool is not on the PATH";
  for (const char* name : {"save/scan.jpg", "save/edited.jpg"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(ExiftoolValue(dir / name, "GPSLatitude"), "35");
    EXPECT_EQ(ExiftoolValue(dir / name, "GPSDateStamp"), "2024:07:14");
    EXPECT_EQ(ExiftoolValue(dir / name, "GPSTimeStamp"), "06:00:00");
    EXPECT_EQ(ExiftoolValue(dir / name, "XMP:DateTimeOriginal"), "2024:07:14 15:00:00+09:00");
  }
  EXPECT_EQ(ExiftoolValue(dir / "save/edited.jpg", "Model"), "Scanner");
}

}  // namespace
}  // namespace viva::testing
