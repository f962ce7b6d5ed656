// viva-cli's reports and its manners as a command-line tool: folders as arguments, --version and
// --help, progress on a terminal only, messages in the locale's language, CSV and JSON records,
// and the map report loaded in a real browser.
#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <fstream>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "cli/cli_harness.h"
#include "support/browser.h"
#include "support/builders.h"
#include "support/environment.h"

namespace viva::testing {
namespace {

namespace fs = std::filesystem;

using Lines = std::map<std::string, std::pair<std::string, std::string>>;

// Track times count from this moment. With zone 0, a photo dated 12:00:50 lies 50 seconds after
// the first point and 50 before the second, so every dated photo in the folder test can be tagged.
const uint32_t kBase = UtcSeconds(2009, 5, 1, 12, 0, 0);

// Binary mode keeps each "\r\n" as it stands on Windows, which the CSV checks rely on. A file that
// cannot be opened gives an empty string, so a missing output shows up as a failed comparison.
std::string FileText(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// A copy of the sample photos and their track; the run of README's table: three tagged, one too
// far from the track, one without a shooting time.
struct Samples {
  ScratchDir dir;
  fs::path examples = SourceDir() / "examples";
  Samples() {
    fs::create_directory(dir / "photos");
    for (const auto& entry : fs::directory_iterator(examples / "photos"))
      fs::copy_file(entry.path(), dir / "photos" / entry.path().filename());
  }
  std::vector<std::string> Args(std::vector<std::string> more) const {
    std::vector<std::string> args = {"--track", (examples / "sample.trl").string(), "--zone",
                                     "+9:00"};
    args.insert(args.end(), more.begin(), more.end());
    args.push_back("photos");
    return args;
  }
};

TEST(CliFolders, AFolderStandsForItsJpegFilesAndRecursionSkipsLinksAndTheSaveFolder) {
  ScratchDir dir;
  WriteTrl20(dir / "track.trl", {{kBase, 35.0f, 139.0f, 10.0f, 0.0f},
                                 {kBase + 100, 35.1f, 139.0f, 10.0f, 0.0f}});
  const Bytes photo = PhotoWithDate(true, "2009:05:01 12:00:50");
  fs::create_directories(dir / "trip" / "day2");
  fs::create_directories(dir / "trip" / "VAZIder");
  fs::create_directories(dir / "trip" / "out");
  WriteFileBytes(dir / "trip" / "a.jpg", photo);
  WriteFileBytes(dir / "trip" / "B.JPEG", photo);
  WriteFileBytes(dir / "trip" / "notes.txt", {'x'});
  WriteFileBytes(dir / "trip" / "c.jpg.txt", {'x'});
  WriteFileBytes(dir / "trip" / "day2" / "d.Jpg", photo);
  WriteFileBytes(dir / "trip" / "VAZIder" / "a.jpg", photo);
  WriteFileBytes(dir / "trip" / "out" / "o.jpg", photo);
#ifndef _WIN32
  // A link back up: following it would never end (Windows: links need rights a test lacks).
  fs::create_directory_symlink("..", dir / "trip" / "day2" / "loop");
#endif

  const std::vector<std::string> common = {"--track", "track.trl", "--zone", "0", "--dry-run", "-v"};
  std::vector<std::string> flat = common;
  flat.push_back("trip");
  const CliResult one = RunCli(flat, dir.path());
  EXPECT_EQ(one.status, 0) << one.err;
  EXPECT_EQ(one.Lines(), (Lines{{NativePath("trip/B.JPEG"), {"2009:05:01 12:00:50", "tagged"}},
                                {NativePath("trip/a.jpg"), {"2009:05:01 12:00:50", "tagged"}}}));

  std::vector<std::string> deep = common;
  for (const char* more : {"-r", "--save", "trip/out", "trip"}) deep.push_back(more);
  const CliResult all = RunCli(deep, dir.path());
  EXPECT_EQ(all.status, 0) << all.err;
  EXPECT_EQ(all.Lines(), (Lines{{NativePath("trip/B.JPEG"), {"2009:05:01 12:00:50", "tagged"}},
                                {NativePath("trip/a.jpg"), {"2009:05:01 12:00:50", "tagged"}},
                                {NativePath("trip/day2/d.Jpg"), {"2009:05:01 12:00:50", "tagged"}}}));
  // Each folder is a run of its own, with its own final message.
  EXPECT_NE(all.err.find("2個の選択ファイルのうち"), std::string::npos) << all.err;
  EXPECT_NE(all.err.find("1個の選択ファイルのうち"), std::string::npos) << all.err;

  fs::create_directory(dir / "empty");
  std::vector<std::string> none = common;
  none.push_back("empty");
  const CliResult nothing = RunCli(none, dir.path());
  EXPECT_EQ(nothing.status, 2);
  EXPECT_NE(nothing.err.find("no photo (JPEG, HEIC, TIFF, DNG, RAW) in the folders"), std::string::npos) << nothing.err;

  // A folder and one of its photos name that photo twice.
  std::vector<std::string> twice = common;
  twice.push_back("trip");
  twice.push_back("trip/a.jpg");
  const CliResult overlap = RunCli(twice, dir.path());
  EXPECT_EQ(overlap.status, 2);
  EXPECT_NE(overlap.err.find("give each photo once"), std::string::npos) << overlap.err;
}

TEST(CliManners, VersionAndHelpWithExamples) {
  ScratchDir dir;
  const CliResult version = RunCli({"--version"}, dir.path());
  EXPECT_EQ(version.status, 0);
  // The exact version is pinned here and must change with each release. The version test in
  // cli_test.cc checks only the form of the number.
  EXPECT_EQ(version.out, "viva-cli 1.1.0\n");
  const CliResult help = RunCli({"--help"}, dir.path());
  EXPECT_EQ(help.status, 0);
  for (const char* said : {"Examples:", "--report FILE", "--csv FILE", "--json FILE", "-r, --recursive",
                           "--version"})
    EXPECT_NE(help.out.find(said), std::string::npos) << said;
}

TEST(CliManners, MessagesInEnglishUnlessTheLocaleIsJapanese) {
  Samples samples;
  struct Case {
    const char* name;
    std::vector<std::string> environment;
    std::string said;
  };
  // A dry run writes nothing: its tally says what a run would do.
  const Case cases[] = {
      {"no locale", {"TZ=UTC0"}, "3 of the 5 selected files would receive GPS information."},
      {"English LANG", {"TZ=UTC0", "LANG=en_GB.UTF-8"},
       "3 of the 5 selected files would receive GPS information."},
      {"Japanese LANG", {"TZ=UTC0", "LANG=ja_JP.UTF-8"},
       "5個の選択ファイルのうち\n3件にGPS情報を付加・更新しました"},
      {"Japanese LC_MESSAGES", {"TZ=UTC0", "LANG=C", "LC_MESSAGES=ja_JP.eucJP"},
       "5個の選択ファイルのうち\n3件にGPS情報を付加・更新しました"},
      {"LC_ALL wins over a Japanese LANG", {"TZ=UTC0", "LANG=ja_JP.UTF-8", "LC_ALL=C"},
       "3 of the 5 selected files would receive GPS information."},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    const CliResult result =
        RunCli(samples.Args({"--dry-run"}), samples.dir.path(), row.environment);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_NE(result.err.find(row.said), std::string::npos) << result.err;
    EXPECT_EQ(result.err.find(" received GPS information"), std::string::npos) << result.err;
  }
  // A run that writes says what the photos received.
  const CliResult written = RunCli(samples.Args({}), samples.dir.path(), {"TZ=UTC0"});
  EXPECT_EQ(written.status, 0) << written.err;
  EXPECT_NE(written.err.find("3 of the 5 selected files received GPS information."), std::string::npos)
      << written.err;

  // A run's message that ends it early, and a message of the track's choice.
  WriteFileBytes(samples.dir / "late.jpg", PhotoWithDate(true, "2020:01:01 00:00:00"));
  const CliResult after = RunCli({"--track", (samples.examples / "sample.trl").string(), "--zone",
                                  "0", "--dry-run", "late.jpg"},
                                 samples.dir.path(), {"TZ=UTC0"});
  EXPECT_NE(after.err.find("Every photo was taken after the track's last point"), std::string::npos)
      << after.err;
  const CliResult missing =
      RunCli({"--track", "missing.trl", "--zone", "0", "photos"}, samples.dir.path(), {"TZ=UTC0"});
  EXPECT_NE(missing.err.find("missing.trl: not found!"), std::string::npos) << missing.err;
}

TEST(CliManners, ProgressOnlyOnATerminal) {
  VIVA_REQUIRE_POSIX("the script program to give viva-cli a terminal");
  Samples samples;
  // RunCli captures standard error, so it is no terminal. The word "photos" must be missing
  // altogether, which also means that a run over a single folder prints no heading with the
  // folder's name.
  const CliResult piped = RunCli(samples.Args({"--dry-run"}), samples.dir.path());
  EXPECT_EQ(piped.err.find("photos"), std::string::npos) << piped.err;
  EXPECT_EQ(piped.err.find('\r'), std::string::npos) << piped.err;

  // `script` gives the command a terminal for standard error (and output).
  std::string shown;
  // The command is one shell string that becomes a single argument of script -c, hence the second
  // quoting below. The environment names no locale, so the final message is in English; RunCli's
  // default environment gives Japanese.
  const std::string command = CliCommand(samples.Args({"--dry-run"}), {"TZ=UTC0"});
  RunCommand("cd " + ShellQuote(samples.dir.path()) + " && script -qec " + ShellQuote(command) +
                 " /dev/null </dev/null",
             &shown);
  // The carriage return redraws the counter on one line. It reaches 5 of 5 because photos that
  // cannot be tagged are counted too.
  EXPECT_NE(shown.find("\r5/5 photos"), std::string::npos) << shown;
  // The line is cleared before the final message.
  EXPECT_NE(shown.find("3 of the 5 selected files"), std::string::npos) << shown;
}

TEST(CliRecords, CsvAndJsonHoldOneRecordPerPhoto) {
  Samples samples;
  const CliResult result = RunCli(samples.Args({"--dry-run", "--csv", "out.csv", "--json", "out.json"}),
                                  samples.dir.path());
  ASSERT_EQ(result.status, 0) << result.err;

  const std::string csv = FileText(samples.dir / "out.csv");
  EXPECT_EQ(csv.rfind("path,shooting_time,utc,offset_seconds,offset,latitude,longitude,altitude,speed,"
                      "outcome,reason,camera,clock\r\n", 0),
            0u);
  EXPECT_NE(csv.find(NativePath("photos/Nikon_D70.jpg") + ",2008-03-15T09:52:01,2008-03-15T00:52:01Z,32400,"),
            std::string::npos)
      << csv;
  EXPECT_NE(csv.find(NativePath("photos/Canon_40D_photoshop_import.jpg") + ",,,,,,,,,no shooting time,"),
            std::string::npos)
      << csv;
  size_t lines = 0;
  for (size_t at = csv.find("\r\n"); at != std::string::npos; at = csv.find("\r\n", at + 2)) ++lines;
  EXPECT_EQ(lines, 6u);

  rapidjson::Document json;
  json.Parse(FileText(samples.dir / "out.json").c_str());
  ASSERT_FALSE(json.HasParseError());
  EXPECT_TRUE(json["dry_run"].GetBool());
  ASSERT_EQ(json["photos"].Size(), 5u);
  std::map<std::string, std::string> outcomes;
  for (const auto& photo : json["photos"].GetArray())
    outcomes[photo["path"].GetString()] = photo["outcome"].GetString();
  EXPECT_EQ(outcomes, (std::map<std::string, std::string>{
                          {NativePath("photos/Canon_40D.jpg"), "tagged"},
                          {NativePath("photos/Canon_40D_photoshop_import.jpg"), "no shooting time"},
                          {NativePath("photos/Nikon_D70.jpg"), "tagged"},
                          {NativePath("photos/Panasonic_DMC-FZ30.jpg"), "too far from track"},
                          {NativePath("photos/Pentax_K10D.jpg"), "tagged"}}));
  for (const auto& photo : json["photos"].GetArray()) {
    if (std::string(photo["outcome"].GetString()) != "tagged") continue;
    // The sample track runs in Japan.
    EXPECT_NEAR(photo["latitude"].GetDouble(), 38, 8);
    EXPECT_NEAR(photo["longitude"].GetDouble(), 137, 9);
  }
  // A dry run writes the records, but no photo and no save folder.
  EXPECT_FALSE(fs::exists(samples.dir / "photos" / "VAZIder"));
}

// The records name each photo as it was given, as the -v lines do: a photo of the current folder
// by its name alone, not as "./a.jpg", also when the run ends before telling it.
TEST(CliRecords, RecordsNameThePhotosAsGiven) {
  ScratchDir dir;
  WriteTrl20(dir / "track.trl", {{kBase, 35.0f, 139.0f, 10.0f, 0.0f},
                                 {kBase + 100, 35.1f, 139.0f, 10.0f, 0.0f}});
  WriteFileBytes(dir / "a.jpg", PhotoWithDate(true, "2009:05:01 12:00:50"));
  WriteFileBytes(dir / "late.jpg", PhotoWithDate(true, "2009:05:01 13:00:00"));
  WriteFileBytes(dir / "broken.gpx", {'<', 'g', 'p', 'x', '>'});
  const struct {
    const char* name;
    const char* track;
    std::string records;
  } rows[] = {
      {"told by the run", "track.trl",
       "a.jpg,2009-05-01T12:00:50,2009-05-01T12:00:50Z,0,+0:00,35.0500000,139.0000000,10.00,0.00,"
       "tagged,,Maker,+0:00:00\r\nlate.jpg,2009-05-01T13:00:00,2009-05-01T13:00:00Z,0,+0:00,,,,,"
       "after track,taken after the track's last point,Maker,+0:00:00\r\n"},
      {"left untold by a run that ended", "broken.gpx", "a.jpg,,,,,,,,,error,"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const CliResult result = RunCli({"--track", row.track, "--zone", "0", "--dry-run", "-v", "--csv",
                                     "out.csv", "a.jpg", "late.jpg"},
                                    dir.path());
    EXPECT_EQ(result.Lines().count("a.jpg"), 1u) << result.out;
    const std::string csv = FileText(dir / "out.csv");
    EXPECT_NE(csv.find("\r\n" + row.records), std::string::npos) << csv;
    EXPECT_EQ(csv.find("./"), std::string::npos) << csv;
  }
}

TEST(CliRecords, AFileThatCannotBeWrittenEndsWithOne) {
  VIVA_REQUIRE_POSIX("a device that refuses every write (/dev/full)");
  Samples samples;
  const CliResult result =
      RunCli(samples.Args({"--dry-run", "--csv", "/dev/full"}), samples.dir.path());
  EXPECT_EQ(result.status, 1);
  EXPECT_NE(result.err.find("/dev/full: the CSV records could not be written"), std::string::npos)
      << result.err;
}

// Records that cannot go where they are asked for stop the command before any photo is read or
// written: not only at the end of a long run, and never over a photo or the track.
TEST(CliRecords, RecordsThatCannotGoWhereAskedStopTheCommandBeforeAnythingIsWritten) {
  struct Case {
    const char* name;
    std::vector<std::string> options;
    std::string said;
  } cases[] = {
      // "--csv *.jpg": the shell's expansion makes the first photo the records' file.
      {"records over a photo", {"--csv", "photos/Canon_40D.jpg", "photos/Nikon_D70.jpg"},
       "--csv photos/Canon_40D.jpg: is a JPEG photo"},
      {"records over the track", {"--track", "day.trl", "--json", "day.trl"},
       "--json day.trl: is a track file of this command"},
      {"a report in a folder that does not exist", {"--report", "missing/map.html"},
       "--report missing/map.html: there is no folder missing"},
      {"records that name a folder", {"--csv", "photos"}, "--csv photos: is a folder"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Samples samples;
    fs::copy_file(samples.examples / "sample.trl", samples.dir / "day.trl");
    const CliResult result = RunCli(samples.Args(c.options), samples.dir.path());
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.err.find(c.said), std::string::npos) << result.err;
    EXPECT_NE(result.err.find("nothing was read or written"), std::string::npos) << result.err;
    EXPECT_EQ(result.out, "");
    EXPECT_FALSE(fs::exists(samples.dir / "photos" / "VAZIder"));
    for (const auto& entry : fs::directory_iterator(samples.examples / "photos")) {
      EXPECT_EQ(ReadFileBytes(samples.dir / "photos" / entry.path().filename()),
                ReadFileBytes(entry.path()))
          << entry.path().filename();
    }
    EXPECT_EQ(ReadFileBytes(samples.dir / "day.trl"),
              ReadFileBytes(samples.examples / "sample.trl"));
  }
}

// A report asked into a named pipe goes to its reader; the pipe is not replaced by a file.
TEST(CliRecords, AReportIntoANamedPipeReachesItsReader) {
  VIVA_REQUIRE_POSIX("named pipes in the file system");
  Samples samples;
  const fs::path pipe = samples.dir / "map.html";
  ASSERT_EQ(RunCommand("mkfifo " + ShellQuote(pipe)), 0);
  // The reader gives up after a while if nothing ever opens the pipe for writing.
  const std::string command = "cd " + ShellQuote(samples.dir.path()) + " && (timeout 60 cat " +
                              ShellQuote(pipe) + " > got.html & " +
                              CliCommand(samples.Args({"--dry-run", "--report", "map.html"})) +
                              " 2>/dev/null; status=$?; wait; exit $status)";
  EXPECT_EQ(RunCommand(command), 0);
  EXPECT_NE(FileText(samples.dir / "got.html").find("</html>"), std::string::npos);
  EXPECT_EQ(fs::status(pipe).type(), fs::file_type::fifo);
}

// The map report of a real run over the sample photos, loaded offline in a real browser.
// Every segment of every --track file is drawn as a line of its own, and the run's settings name
// every file with its points; they drew and named the first file alone, and of it the first
// segment only.
TEST(CliReport, EverySegmentOfEveryTrackFileIsDrawnAndNamed) {
  ScratchDir dir;
  const auto text = [](const std::string& s) { return Bytes(s.begin(), s.end()); };
  const std::string head = "<?xml version=\"1.0\"?>\n<gpx version=\"1.1\" creator=\"t\" "
                           "xmlns=\"http://www.topografix.com/GPX/1/1\"><trk>\n";
  WriteFileBytes(dir / "ride.gpx",
                 text(head +
                      "<trkseg><trkpt lat=\"35.5\" lon=\"139.5\"><time>2009-05-01T12:00:00Z</time></trkpt>"
                      "<trkpt lat=\"35.6\" lon=\"139.5\"><time>2009-05-01T12:01:40Z</time></trkpt></trkseg>\n"
                      "<trkseg><trkpt lat=\"36.5\" lon=\"138.5\"><time>2009-05-01T13:00:00Z</time></trkpt>"
                      "<trkpt lat=\"36.6\" lon=\"138.5\"><time>2009-05-01T13:01:40Z</time></trkpt>"
                      "<trkpt lat=\"36.7\" lon=\"138.5\"><time>2009-05-01T13:03:20Z</time></trkpt></trkseg>\n"
                      "</trk></gpx>\n"));
  WriteFileBytes(dir / "walk.gpx",
                 text(head +
                      "<trkseg><trkpt lat=\"-33.5\" lon=\"-70.5\"><time>2009-05-01T14:00:00Z</time></trkpt>"
                      "<trkpt lat=\"-33.6\" lon=\"-70.5\"><time>2009-05-01T14:01:40Z</time></trkpt></trkseg>\n"
                      "</trk></gpx>\n"));
  fs::create_directory(dir / "photos");
  WriteFileBytes(dir / "photos" / "a.jpg", PhotoWithDate(true, "2009:05:01 13:00:50"));
  WriteFileBytes(dir / "photos" / "b.jpg", PhotoWithDate(true, "2009:05:01 14:00:50"));
  const CliResult result = RunCli({"--track", "ride.gpx", "--track", "walk.gpx", "--zone", "0",
                                   "--dry-run", "--report", "report.html", "photos"},
                                  dir.path());
  ASSERT_EQ(result.status, 0) << result.err;
  const std::string html = FileText(dir / "report.html");
  // The page speaks Japanese, as the window does: 点 counts the points.
  EXPECT_NE(html.find("<td>ride.gpx (5 点)<br>walk.gpx (2 点)</td>"),
            std::string::npos)
      << html.substr(html.find("<table class=\"settings\">"), 600);
  const std::string open = "<script type=\"application/json\" id=\"viva-data\">";
  const size_t data_at = html.find(open);
  ASSERT_NE(data_at, std::string::npos);
  const size_t data_end = html.find("</script>", data_at);
  rapidjson::Document data;
  data.Parse(html.substr(data_at + open.size(), data_end - data_at - open.size()).c_str());
  ASSERT_FALSE(data.HasParseError());
  // The lines in time order: the file, its first latitude and its number of points.
  std::vector<std::tuple<std::string, double, size_t>> lines;
  for (const auto& track : data["tracks"].GetArray()) {
    lines.emplace_back(track["name"].GetString(), track["points"][0][0].GetDouble(),
                       track["points"].Size());
  }
  EXPECT_EQ(lines, (std::vector<std::tuple<std::string, double, size_t>>{
                       {"ride.gpx", 35.5, 2}, {"ride.gpx", 36.5, 3}, {"walk.gpx", -33.5, 2}}));
  ASSERT_EQ(data["photos"].Size(), 2u);
  EXPECT_NEAR(data["photos"][0]["lat"].GetDouble(), 36.55, 1e-9);
  EXPECT_NEAR(data["photos"][1]["lat"].GetDouble(), -33.55, 1e-9);
}

// The map report of a real run over the sample photos, loaded offline in a real browser.
TEST(CliReport, ABrowserShowsEveryTaggedPhotoOnTheMapAndListsTheRest) {
  VIVA_REQUIRE_CHROMIUM();
  Samples samples;
  // This run has no --dry-run, so the tagged copies really land in photos/VAZIder.
  const CliResult result = RunCli(samples.Args({"--report", "report.html"}), samples.dir.path());
  ASSERT_EQ(result.status, 0) << result.err;
  ASSERT_TRUE(fs::exists(samples.dir / "photos" / "VAZIder" / "Nikon_D70.jpg"));
  // One file, nothing beside it.
  EXPECT_EQ(FolderEntries(samples.dir.path()), (std::vector<std::string>{"photos", "report.html"}));

  // The browser's profile goes into the same scratch folder, so the check that report.html stands
  // alone has to come before this call.
  const std::string dom = DumpDom(samples.dir / "report.html", samples.dir / "profile");
  ASSERT_FALSE(dom.empty());
  // The page reports its own state in the attributes of this element. at() throws if one is
  // absent, so a page whose script never ran cannot pass unnoticed.
  const auto status = ElementAttributes(dom, "viva-status");
  EXPECT_EQ(status.at("data-errors"), "0") << dom.substr(dom.find("viva-status"), 400);
  EXPECT_EQ(status.at("data-ready"), "1");
  EXPECT_EQ(status.at("data-markers"), "3");
  EXPECT_EQ(status.at("data-tracks"), "1");
  // The two are the photo without a shooting time and the one too far from the track. With the
  // three markers they account for all five samples.
  EXPECT_EQ(status.at("data-untagged"), "2");
  EXPECT_NE(dom.find("Panasonic_DMC-FZ30.jpg"), std::string::npos);
  EXPECT_NE(dom.find("sample.trl"), std::string::npos);
  EXPECT_NE(dom.find("<td>photos/VAZIder</td>"), std::string::npos);

  // Only the success of the screenshot is checked, not the picture. The second profile folder
  // keeps state of the first browser run out of this one.
  const fs::path png = samples.dir / "report.png";
  EXPECT_TRUE(Screenshot(samples.dir / "report.html", png, 1000, 900, samples.dir / "profile2"));
}

}  // namespace
}  // namespace viva::testing
