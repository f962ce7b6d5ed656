// viva-cli over real camera photos and several processes at once, judged by exiftool.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "cli/cli_harness.h"
#include "support/builders.h"
#include "support/environment.h"

namespace viva::testing {
namespace {

namespace fs = std::filesystem;

// Photos whose shooting time our reader and exiftool see differently, each for a reason the
// reading rules give: the path below the corpus folder, the time our reader must find and the
// outcome it leads to.
struct ReaderDifference {
  const char* photo;
  const char* shooting_time;
  const char* outcome;
  const char* why;
};
const ReaderDifference kReaderDifferences[] = {
    {"tests/30-type_error.jpg", "2013:07:05 03:18:27", "tagged",
     "its Exif IFD pointer is typed ASCII; exiftool refuses it, the IFD walk takes the value as "
     "the offset it is. Rebuilt, the pointer would be a LONG that exiftool follows, so the photo "
     "takes the form that keeps its structure as it stands, the pointer as it was"},
};

// exiftool -T output: one row per file, fields separated by tabs, "-" for a missing value.
std::vector<std::vector<std::string>> ExiftoolTable(const std::string& arguments) {
  std::string out;
  RunCommand("exiftool -T " + arguments + " 2>/dev/null", &out);
  std::vector<std::vector<std::string>> rows;
  std::istringstream lines(out);
  std::string line;
  while (std::getline(lines, line)) {
    std::vector<std::string> fields;
    std::istringstream cells(line);
    std::string cell;
    while (std::getline(cells, cell, '\t')) fields.push_back(cell);
    rows.push_back(fields);
  }
  return rows;
}

// What the corpus holds, as exiftool reads it.
struct CorpusPhoto {
  fs::path source;
  std::string name;           // flat name in the scratch folder
  std::string shooting_time;  // Exif DateTimeOriginal, or "" when the photo has none
  bool gps_complete = false;  // latitude, longitude, altitude, speed and their references present
  std::string outcome;        // a prescribed outcome other than the usual one, or ""
};

std::vector<CorpusPhoto> ReadCorpus() {
  const fs::path corpus = CorpusDir();
  std::map<fs::path, std::vector<std::string>> rows;
  for (auto& row : ExiftoolTable(
           "-filepath -EXIF:DateTimeOriginal -GPSLatitudeRef -GPSLatitude -GPSLongitudeRef "
           "-GPSLongitude -GPSAltitudeRef -GPSAltitude -GPSSpeedRef -GPSSpeed -r -ext jpg -ext "
           "jpeg " +
           ShellQuote(corpus))) {
    if (!row.empty()) rows[fs::path(row[0])] = row;
  }
  std::vector<CorpusPhoto> photos;
  for (const fs::path& source : CorpusPhotos()) {
    CorpusPhoto photo;
    photo.source = source;
    const std::string relative = source.lexically_relative(corpus).generic_string();
    photo.name = relative;
    std::replace(photo.name.begin(), photo.name.end(), '/', '_');
    const auto found = rows.find(source);
    if (found != rows.end() && found->second.size() >= 10) {
      const auto& row = found->second;
      photo.shooting_time = row[1] == "-" ? "" : row[1];
      photo.gps_complete = std::all_of(row.begin() + 2, row.begin() + 10,
                                       [](const std::string& v) { return v != "-"; });
    }
    for (const ReaderDifference& difference : kReaderDifferences) {
      if (relative != difference.photo) continue;
      photo.shooting_time = difference.shooting_time;
      photo.outcome = difference.outcome;
    }
    photos.push_back(photo);
  }
  return photos;
}

uint32_t UtcOfExifText(const std::string& text) {
  return UtcSeconds(std::stoi(text.substr(0, 4)), std::stoi(text.substr(5, 2)),
                    std::stoi(text.substr(8, 2)), std::stoi(text.substr(11, 2)),
                    std::stoi(text.substr(14, 2)), std::stoi(text.substr(17, 2)));
}

TEST(CliEndToEnd, EveryDatedCorpusPhotoIsTaggedOrGivesItsPrescribedOutcome) {
  VIVA_REQUIRE_CORPUS();
  if (!HaveExiftool()) GTEST_SKIP() << "exiftool is not installed";
  const std::vector<CorpusPhoto> corpus = ReadCorpus();
  ASSERT_GT(corpus.size(), 50u);

  ScratchDir dir;
  fs::create_directories(dir / "photos");
  fs::create_directories(dir / "save");
  // One track for all: two points a minute before and after each dated photo (zone 0), all at one
  // position, so that every matched photo gets exactly that position.
  std::vector<uint32_t> times;
  std::vector<std::string> args = {"--track", "corpus.trl", "--layout", "20", "--zone",
                                   "0",       "--save",     "save",     "-v",   "--csv",
                                   "records.csv"};
  for (const CorpusPhoto& photo : corpus) {
    fs::copy_file(photo.source, dir / "photos" / photo.name);
    fs::permissions(dir / "photos" / photo.name, fs::perms::owner_write, fs::perm_options::add);
    args.push_back("photos/" + photo.name);
    if (photo.shooting_time.empty()) continue;
    times.push_back(UtcOfExifText(photo.shooting_time) - 60);
    times.push_back(UtcOfExifText(photo.shooting_time) + 60);
  }
  std::sort(times.begin(), times.end());
  std::vector<TrackRecord> track;
  for (uint32_t t : times) track.push_back({t, 35.5f, 139.25f, 0.0f, 4.0f});
  WriteTrl20(dir / "corpus.trl", track);

  // A photo that cannot be tagged for a reason of its own (maker data that would change) ends the
  // command with status 1; the others are tagged all the same.
  const bool refused = std::any_of(corpus.begin(), corpus.end(), [](const CorpusPhoto& photo) {
    return photo.outcome.rfind("not placed", 0) == 0;
  });
  const int status = refused ? 1 : 0;
  const CliResult result = RunCli(args, dir.path());
  EXPECT_EQ(result.status, status) << result.err;
  const auto lines = result.Lines();
  EXPECT_EQ(lines.size(), corpus.size()) << result.out;
  const Bytes records = ReadFileBytes(dir / "records.csv");

  std::set<std::string> tagged;
  for (const CorpusPhoto& photo : corpus) {
    SCOPED_TRACE(photo.name);
    const std::string outcome = !photo.outcome.empty()      ? photo.outcome
                                : photo.shooting_time.empty() ? "no shooting time"
                                : photo.gps_complete          ? "GPS complete"
                                                              : "tagged";
    const auto line = lines.find("photos/" + photo.name);
    ASSERT_NE(line, lines.end()) << result.out;
    EXPECT_EQ(line->second.first, photo.shooting_time.empty() ? "-" : photo.shooting_time);
    EXPECT_EQ(line->second.second, outcome);
    if (outcome == "tagged") tagged.insert(photo.name);
    // The originals are untouched.
    EXPECT_EQ(ReadFileBytes(dir / "photos" / photo.name), ReadFileBytes(photo.source));
  }
  EXPECT_GT(tagged.size(), 40u);
  EXPECT_EQ(FolderEntries(dir / "save"), std::vector<std::string>(tagged.begin(), tagged.end()));

  // Written one after the other instead of several at once (the default), every photo comes out
  // byte for byte the same, and the photos are told in the same order with the same outcomes.
  fs::create_directories(dir / "save1");
  std::vector<std::string> one_by_one = args;
  ASSERT_EQ(one_by_one[6], "--save");
  one_by_one[7] = "save1";
  one_by_one.insert(one_by_one.begin() + 8, {"--jobs", "1"});
  const CliResult sequential = RunCli(one_by_one, dir.path());
  EXPECT_EQ(sequential.status, status) << sequential.err;
  EXPECT_EQ(sequential.out, result.out);
  for (const std::string& name : tagged) {
    EXPECT_EQ(ReadFileBytes(dir / "save1" / name), ReadFileBytes(dir / "save" / name)) << name;
  }
  EXPECT_EQ(FolderEntries(dir / "save1"), FolderEntries(dir / "save"));

  // A dry run checks each rewrite as the real run does, without the photo's image data in memory,
  // and comes to the same outcome for every photo.
  fs::create_directories(dir / "save-dry");
  std::vector<std::string> dry = args;
  dry[7] = "save-dry";
  dry.insert(dry.begin() + 8, "--dry-run");
  const CliResult dry_run = RunCli(dry, dir.path());
  EXPECT_EQ(dry_run.status, status) << dry_run.err;
  EXPECT_EQ(dry_run.Lines(), lines);
  EXPECT_TRUE(FolderEntries(dir / "save-dry").empty());
  // Its records are the real run's, to the last digit of every position.
  EXPECT_EQ(ReadFileBytes(dir / "records.csv"), records);
  const std::string records_text(records.begin(), records.end());

  // exiftool reads every tagged photo without an error: our position, and the photo's own data.
  std::map<std::string, std::vector<std::string>> original;
  for (auto& row : ExiftoolTable("-n -filename -EXIF:DateTimeOriginal -Make -ImageSize "
                                 "-GPSLatitude -GPSLatitudeRef -GPSLongitude -GPSLongitudeRef " +
                                 ShellQuote(dir / "photos"))) {
    if (!row.empty()) original[row[0]] = row;
  }
  const auto rows = ExiftoolTable(
      "-n -filename -EXIF:DateTimeOriginal -Make -ImageSize -GPSLatitude -GPSLatitudeRef "
      "-GPSLongitude -GPSLongitudeRef -GPSSpeed -GPSDateStamp -Error " +
      ShellQuote(dir / "save"));
  EXPECT_EQ(rows.size(), tagged.size());
  for (const auto& row : rows) {
    ASSERT_EQ(row.size(), 11u);
    SCOPED_TRACE(row[0]);
    const auto& before = original.at(row[0]);
    EXPECT_EQ(row[1], before[1]);  // DateTimeOriginal
    EXPECT_EQ(row[2], before[2]);  // Make
    EXPECT_EQ(row[3], before[3]);  // ImageSize
    // Without --overwrite a GPS IFD is completed: values the photo had stay, missing ones are ours.
    if (before[4] == "-") {
      EXPECT_NEAR(std::stod(row[4]), 35.5, 1e-6);
      EXPECT_EQ(row[5], "N");
      EXPECT_NEAR(std::stod(row[6]), 139.25, 1e-6);
      EXPECT_EQ(row[7], "E");
    } else {
      EXPECT_EQ(row[4], before[4]);
      EXPECT_EQ(row[5], before[5]);
      EXPECT_EQ(row[6], before[6]);
      EXPECT_EQ(row[7], before[7]);
    }
    EXPECT_EQ(row[8], "4");
    EXPECT_EQ(row[10], "-");  // no error
    // The photo's record gives the position the photo holds, its own where it kept it.
    const std::string start = "\r\n" + NativePath("photos/" + row[0]) + ",";
    const size_t at = records_text.find(start);
    ASSERT_NE(at, std::string::npos) << records_text;
    std::vector<std::string> fields;
    std::stringstream line(records_text.substr(at + start.size(),
                                               records_text.find("\r\n", at + 2) - at - start.size()));
    for (std::string field; std::getline(line, field, ',');) fields.push_back(field);
    // shooting_time, utc, offset_seconds, offset, latitude, longitude, altitude, speed, outcome
    ASSERT_GE(fields.size(), 9u) << line.str();
    EXPECT_EQ(fields[8], "tagged");
    // exiftool -n gives them signed.
    EXPECT_NEAR(std::stod(fields[4]), std::stod(row[4]), 1e-7);
    EXPECT_NEAR(std::stod(fields[5]), std::stod(row[6]), 1e-7);
    EXPECT_EQ(fields[7], "4.00");
  }
}

TEST(CliEndToEnd, TaggingCorpusPhotosInPlaceKeepsTheirAttributesAndTimes) {
  VIVA_REQUIRE_CORPUS();
  if (!HaveExiftool()) GTEST_SKIP() << "exiftool is not installed";
  ScratchDir dir;
  const char* names[] = {"Canon_40D.jpg", "Nikon_D70.jpg", "Pentax_K10D.jpg"};
  const char* times[] = {"2008:05:30 15:56:01", "2008:03:15 09:52:01", "2008:05:04 16:47:24"};
  std::vector<uint32_t> points;
  std::vector<std::string> args = {"--track", "t.trl",  "--layout", "20",          "--zone",
                                   "+9:00",   "--save", ".",        "--keep-time", "-v"};
  for (int i = 0; i < 3; ++i) {
    fs::copy_file(CorpusDir() / names[i], dir / names[i]);
    SetFileMode(dir / names[i], 0444);
    SetFileTimes(dir / names[i], 1200000003, 1200000003);
    const uint32_t utc = UtcOfExifText(times[i]) - 9 * 3600;
    points.push_back(utc - 30);
    points.push_back(utc + 30);
    args.push_back(names[i]);
  }
  std::sort(points.begin(), points.end());
  std::vector<TrackRecord> track;
  for (uint32_t t : points) track.push_back({t, -33.25f, -70.5f, 0.0f, 0.0f});
  WriteTrl20(dir / "t.trl", track);

  const CliResult result = RunCli(args, dir.path());
  EXPECT_EQ(result.status, 0) << result.err;
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(names[i]);
    EXPECT_EQ(result.Lines().at(names[i]).second, "tagged") << result.out;
    EXPECT_EQ(FileMode(dir / names[i]) & 0777, ModeAsKept(0444));
    EXPECT_EQ(LastWriteTime(dir / names[i]), 1200000002);
    EXPECT_NEAR(std::stod(ExiftoolValue(dir / names[i], "GPSLatitude")), -33.25, 1e-6);
    EXPECT_EQ(ExiftoolValue(dir / names[i], "GPSLatitudeRef"), "S");
    EXPECT_EQ(ExiftoolValue(dir / names[i], "GPSLongitudeRef"), "W");
  }
  EXPECT_EQ(FolderEntries(dir.path()),
            (std::vector<std::string>{"Canon_40D.jpg", "Nikon_D70.jpg", "Pentax_K10D.jpg", "t.trl",
                                      "viva-undo.journal"}));
}

TEST(CliEndToEnd, TwoProcessesIntoOneSaveFolderKeepEachOthersOutputWhole) {
  VIVA_REQUIRE_POSIX("a POSIX shell to start two processes at once");
  ScratchDir dir;
  const uint32_t base = UtcSeconds(2009, 5, 1, 12, 0, 0);
  WriteTrl20(dir / "t.trl",
             {{base, 35.0f, 139.0f, 0.0f, 1.0f}, {base + 200, 35.0f, 139.0f, 0.0f, 1.0f}});
  fs::create_directories(dir / "a");
  fs::create_directories(dir / "b");
  fs::create_directories(dir / "save");
  // Photos of their own names in each folder, and as many of the same names in both. A larger
  // image part makes each rewrite take a while, so that the two processes overlap.
  const Bytes filler(200000, 0x55);
  std::vector<std::string> args[2];
  std::set<std::string> expected;
  for (int folder = 0; folder < 2; ++folder) {
    const std::string name = folder == 0 ? "a" : "b";
    args[folder] = {"--track", "t.trl", "--zone", "0", "--save", "save", "-v"};
    for (int i = 0; i < 40; ++i) {
      char date[32];
      std::snprintf(date, sizeof date, "2009:05:01 12:00:%02d", 10 + i);
      const std::string file = (i < 20 ? name : std::string("both")) + std::to_string(i) + ".jpg";
      Bytes photo = PhotoWithDate(folder == 0, date);
      photo.insert(photo.end() - 2, filler.begin(), filler.end());  // before the end marker
      WriteFileBytes(dir / name / file, photo);
      args[folder].push_back(name + "/" + file);
      expected.insert(file);
    }
  }
  const std::string command = "cd " + ShellQuote(dir.path()) + " && (" + CliCommand(args[0]) +
                              " >a.out 2>a.err; echo $? >a.status) & (cd " +
                              ShellQuote(dir.path()) + " && " + CliCommand(args[1]) +
                              " >b.out 2>b.err; echo $? >b.status) & wait";
  ASSERT_EQ(RunCommand(command), 0);
  for (const char* process : {"a", "b"}) {
    SCOPED_TRACE(process);
    const Bytes status = ReadFileBytes(dir / (std::string(process) + ".status"));
    EXPECT_EQ(std::string(status.begin(), status.end()), "0\n");
    CliResult result;
    const Bytes out = ReadFileBytes(dir / (std::string(process) + ".out"));
    result.out.assign(out.begin(), out.end());
    const auto lines = result.Lines();
    EXPECT_EQ(lines.size(), 40u) << result.out;
    for (const auto& [photo, line] : lines) EXPECT_EQ(line.second, "tagged") << photo;
  }
  // Every output is there, whole, and nothing temporary is left.
  EXPECT_EQ(FolderEntries(dir / "save"),
            std::vector<std::string>(expected.begin(), expected.end()));
  for (const std::string& file : expected) {
    SCOPED_TRACE(file);
    // The image part behind the Exif segment is the photo's, to its last byte.
    const Bytes bytes = ReadFileBytes(dir / "save" / file);
    ASSERT_GT(bytes.size(), filler.size() + 2);
    EXPECT_TRUE(std::equal(filler.begin(), filler.end(), bytes.end() - 2 - filler.size()));
    EXPECT_EQ(bytes[bytes.size() - 2], 0xFF);
    EXPECT_EQ(bytes[bytes.size() - 1], 0xD9);
  }
  if (HaveExiftool()) {
    const auto rows = ExiftoolTable("-n -filename -GPSLatitude -Error " + ShellQuote(dir / "save"));
    EXPECT_EQ(rows.size(), expected.size());
    for (const auto& row : rows) {
      SCOPED_TRACE(row.empty() ? "" : row[0]);
      ASSERT_EQ(row.size(), 3u);
      EXPECT_NEAR(std::stod(row[1]), 35.0, 1e-6);
      EXPECT_EQ(row[2], "-");
    }
  }
}

TEST(CliEndToEnd, TheSamplePhotosGiveTheOutcomesTheirReadmeShows) {
  ScratchDir dir;
  const fs::path examples = SourceDir() / "examples";
  std::vector<std::string> args = {"--track", (examples / "sample.trl").string(), "--zone", "+9:00",
                                   "-v"};
  for (const auto& entry : fs::directory_iterator(examples / "photos")) {
    fs::copy_file(entry.path(), dir.path() / entry.path().filename());
    args.push_back(entry.path().filename().string());
  }
  const CliResult result = RunCli(args, dir.path(), {"TZ=UTC0"});
  EXPECT_EQ(result.status, 0) << result.err;
  const std::map<std::string, std::pair<std::string, std::string>> expected = {
      {"Nikon_D70.jpg", {"2008:03:15 09:52:01", "tagged"}},
      {"Pentax_K10D.jpg", {"2008:05:04 16:47:24", "tagged"}},
      {"Canon_40D.jpg", {"2008:05:30 15:56:01", "tagged"}},
      {"Panasonic_DMC-FZ30.jpg", {"2008:07:16 11:33:20", "too far from track"}},
      {"Canon_40D_photoshop_import.jpg", {"-", "no shooting time"}},
  };
  EXPECT_EQ(result.Lines(), expected) << result.out;
  EXPECT_EQ(FolderEntries(dir / "VAZIder"),
            (std::vector<std::string>{"Canon_40D.jpg", "Nikon_D70.jpg", "Pentax_K10D.jpg"}));
  if (HaveExiftool()) {
    // 90 of the 120 seconds from the first point to the second: 35.3190 + 0.0008 * 0.75.
    EXPECT_NEAR(std::stod(ExiftoolValue(dir / "VAZIder" / "Nikon_D70.jpg", "GPSLatitude")), 35.3196,
                1e-4);
  }
}

}  // namespace
}  // namespace viva::testing
