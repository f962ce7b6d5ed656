// A photo's own GPS values and its camera, read from byte fixtures in either byte order and from
// the sample photos of phones and GPS cameras, exiftool judging those.
#include "exif_read/photo_gps.h"
#include "exif_read/photo_camera.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "exif_read/shooting_time.h"
#include "support/builders.h"
#include "support/environment.h"

namespace viva {
namespace {

using testing::Bytes;
using testing::TiffBuilder;

// Both tags stand in IFD0 and hold the position of another IFD, counted from the TIFF header.
constexpr uint16_t kGpsPointer = 34853;
constexpr uint16_t kExifPointer = 34665;

// The GPS IFD's fields that a fixture sets; none: the tag is left out.
struct GpsTags {
  // The defaults make up a complete fix without a track, so each case copies them and changes just
  // what it is about.
  std::optional<std::string> latitude_ref = "N";
  // Degrees, minutes and seconds as fractions: 48, 7 and 3000/100 = 30 give 48 + 7/60 + 30/3600 =
  // 48.125 degrees north.
  std::vector<std::pair<uint32_t, uint32_t>> latitude = {{48, 1}, {7, 1}, {3000, 100}};
  std::optional<std::string> longitude_ref = "W";
  // 11 degrees 30 minutes, turned negative by the reference "W": -11.5.
  std::vector<std::pair<uint32_t, uint32_t>> longitude = {{11, 1}, {30, 1}, {0, 1}};
  std::optional<std::string> date = "2024:05:17";
  // Hours, minutes and seconds in UTC; 525/100 is 5.25 s, which keeps a fraction of a second in
  // the expected time.
  std::vector<std::pair<uint32_t, uint32_t>> time = {{10, 1}, {0, 1}, {525, 100}};
  std::optional<std::string> track_ref;
  std::vector<std::pair<uint32_t, uint32_t>> track;
};

// Writes the GPS tags in ascending order. A list that is not empty must hold all three fractions
// (one for the track), because the elements are indexed without a check. References and values are
// left out independently of each other, so a fixture can hold one without the other.
Bytes TiffWithGps(bool intel, const GpsTags& tags) {
  TiffBuilder tiff(intel);
  const int ifd0 = tiff.AddIfd();
  const int gps = tiff.AddIfd();
  tiff.AddPointer(ifd0, kGpsPointer, gps);
  if (tags.latitude_ref) tiff.AddAscii(gps, 1, *tags.latitude_ref);
  if (!tags.latitude.empty()) {
    // The fractions are passed as finished bytes, so they must be made in the same byte order as
    // the TIFF around them.
    tiff.Add(gps, 2, testing::kRational, 3, testing::Rationals(intel, {tags.latitude[0], tags.latitude[1], tags.latitude[2]}));
  }
  if (tags.longitude_ref) tiff.AddAscii(gps, 3, *tags.longitude_ref);
  if (!tags.longitude.empty()) {
    tiff.Add(gps, 4, testing::kRational, 3,
             testing::Rationals(intel, {tags.longitude[0], tags.longitude[1], tags.longitude[2]}));
  }
  if (!tags.time.empty()) {
    tiff.Add(gps, 7, testing::kRational, 3, testing::Rationals(intel, {tags.time[0], tags.time[1], tags.time[2]}));
  }
  if (tags.track_ref) tiff.AddAscii(gps, 14, *tags.track_ref);
  if (!tags.track.empty()) tiff.Add(gps, 15, testing::kRational, 1, testing::Rationals(intel, {tags.track[0]}));
  if (tags.date) tiff.AddAscii(gps, 29, *tags.date);
  return tiff.Build();
}

// Offsets inside a TIFF count from its header, not from the start of the stream. The seven filler
// bytes in front make a reader that mixes up the two miss its data.
PhotoGps Read(const Bytes& tiff) {
  // Behind some bytes of a container: the header's position is the caller's.
  Bytes data(7 + tiff.size(), 0xAA);
  std::copy(tiff.begin(), tiff.end(), data.begin() + 7);
  MemoryStream stream(data);
  return ReadPhotoGps(stream, 7);
}

// 2024-05-17 10:00:05.25 UTC.
constexpr double kFixUtc = 1715940005.25;

TEST(ReadPhotoGps, TableOfFixtures) {
  struct Case {
    const char* name;
    GpsTags tags;
    std::optional<double> latitude, longitude, utc, track;
  };
  GpsTags plain;
  GpsTags no_date = plain;
  // A GPS time of day without its date fixes no moment, so the UTC time must be missing while the
  // position is still read.
  no_date.date.reset();
  GpsTags dashes = plain;
  dashes.date = "2024-05-17";
  GpsTags bad_date = plain;
  // February 30 must be rejected, not carried over into March.
  bad_date.date = "2024:02:30";
  GpsTags unknown_ref = plain;
  unknown_ref.latitude_ref = "X";
  GpsTags zero_denominator = plain;
  // The minutes are 30/0. That drops the whole longitude instead of counting them as zero or
  // dividing by them; latitude and time are not affected.
  zero_denominator.longitude = {{11, 1}, {30, 0}, {0, 1}};
  GpsTags true_track = plain;
  true_track.track_ref = "T";
  // 27125/100 = 271.25 degrees. The same number is used with "T" and with "M", so the reference
  // alone decides whether a track is reported.
  true_track.track = {{27125, 100}};
  GpsTags magnetic_track = plain;
  magnetic_track.track_ref = "M";
  magnetic_track.track = {{27125, 100}};
  const double latitude = 48 + 7 / 60.0 + 30 / 3600.0;
  const Case cases[] = {
      {"position and time", plain, latitude, -11.5, kFixUtc, std::nullopt},
      {"no date stamp: no time", no_date, latitude, -11.5, std::nullopt, std::nullopt},
      {"a date with dashes", dashes, latitude, -11.5, kFixUtc, std::nullopt},
      {"a day that does not exist", bad_date, latitude, -11.5, std::nullopt, std::nullopt},
      {"an unknown reference", unknown_ref, std::nullopt, -11.5, kFixUtc, std::nullopt},
      {"a zero denominator", zero_denominator, latitude, std::nullopt, kFixUtc, std::nullopt},
      {"a true track", true_track, latitude, -11.5, kFixUtc, 271.25},
      {"a magnetic track is no direction from true north", magnetic_track, latitude, -11.5, kFixUtc,
       std::nullopt},
  };
  for (const Case& c : cases) {
    for (const bool intel : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (intel ? ", Intel" : ", Motorola"));
      const PhotoGps gps = Read(TiffWithGps(intel, c.tags));
      EXPECT_EQ(gps.latitude.has_value(), c.latitude.has_value());
      if (gps.latitude && c.latitude) {
        // The latitude gets a tolerance because 7/60 has no exact binary form, and the order of
        // the additions can change the last bits. The values compared exactly below (-11.5, 271.25
        // and a time ending in .25) are all exact in a double.
        EXPECT_NEAR(*gps.latitude, *c.latitude, 1e-12);
      }
      EXPECT_EQ(gps.longitude, c.longitude);
      EXPECT_EQ(gps.utc, c.utc);
      EXPECT_EQ(gps.track, c.track);
    }
  }
}

TEST(ReadPhotoGps, MalformedStructuresGiveNothing) {
  const Bytes good = TiffWithGps(true, GpsTags{});
  Bytes no_mark = good;
  // Spoils the "II" byte order mark, without which no number in the file can be read.
  no_mark[0] = 'X';
  Bytes pointer_far = good;
  // IFD0's one entry: the GPS pointer's value field at 8 + 2 + 8.
  pointer_far[18] = 0xFF;
  pointer_far[19] = 0xFF;
  // IFD0 with its one entry ends at 8 + 2 + 12 + 4 = 26, so the pointer in it stays whole and the
  // cut falls 14 bytes further on, in the data behind it.
  Bytes cut = Bytes(good.begin(), good.begin() + 40);
  for (const Bytes* tiff : {&no_mark, &pointer_far, &cut}) {
    const PhotoGps gps = Read(*tiff);
    // Empty values are the expected answer to damage here; an exception would fail the test as
    // well.
    EXPECT_FALSE(gps.latitude || gps.longitude || gps.utc);
  }
}

// The expected text is make, blank, model, each trimmed, and then " #" with the serial number. The
// make is dropped when the model already begins with it, and a serial number without make and
// model gives an empty string. "A7 " and its ending zero byte fill exactly the four bytes that an
// IFD entry stores in place of a position.
TEST(ReadPhotoCamera, MakeModelAndBodySerial) {
  struct Case {
    const char* name;
    std::optional<std::string> make, model, serial;
    std::string camera;
  } cases[] = {
      {"make and model", "NIKON CORPORATION", "NIKON D70", std::nullopt, "NIKON CORPORATION NIKON D70"},
      {"a model that names its make", "Canon", "Canon EOS 40D", std::nullopt, "Canon EOS 40D"},
      {"blanks around them", "  Apple ", "iPhone 7   ", std::nullopt, "Apple iPhone 7"},
      {"the body's serial number", "Canon", "Canon EOS 40D", "0820500123", "Canon EOS 40D #0820500123"},
      {"a make alone", "Jolla", std::nullopt, std::nullopt, "Jolla"},
      {"neither make nor model", std::nullopt, std::nullopt, "123", ""},
      {"a model of four characters, inline", "Sony", "A7 ", std::nullopt, "Sony A7"},
  };
  for (const Case& c : cases) {
    for (const bool intel : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (intel ? ", Intel" : ", Motorola"));
      TiffBuilder tiff(intel);
      const int ifd0 = tiff.AddIfd();
      const int exif = tiff.AddIfd();
      if (c.make) tiff.AddAscii(ifd0, 0x010F, *c.make);
      if (c.model) tiff.AddAscii(ifd0, 0x0110, *c.model);
      // The pointer is written even when there is no serial number, so the reader also meets an
      // Exif IFD without entries.
      tiff.AddPointer(ifd0, kExifPointer, exif);
      if (c.serial) tiff.AddAscii(exif, 0xA431, *c.serial);
      const Bytes bytes = tiff.Build();
      MemoryStream stream(bytes);
      EXPECT_EQ(ReadPhotoCamera(stream, 0), c.camera);
    }
  }
}

// The photos of phones and GPS cameras: position, time of the fix and camera as exiftool reads
// them.
TEST(ReadPhotoGps, SamplePhotosAsExiftoolReadsThem) {
  VIVA_REQUIRE_CORPUS();
  if (!testing::HaveExiftool()) GTEST_SKIP() << "exiftool is not installed";
  std::vector<std::filesystem::path> photos = testing::PhotosIn(testing::CorpusDir() / "gps");
  for (const auto& photo : testing::PhotosIn(testing::CorpusDir() / "mobile")) photos.push_back(photo);
  if (!testing::MakersCorpusDir().empty()) {
    for (const char* name : {"Apple.jpg", "Google.jpg"}) photos.push_back(testing::MakersCorpusDir() / name);
  }
  int with_position = 0;
  for (const auto& photo : photos) {
    SCOPED_TRACE(testing::PathToUtf8(photo));
    std::string out;
    // Latitude, longitude, the fix's UTC time in Unix seconds, and the camera's make and model.
    ASSERT_EQ(testing::RunCommand("exiftool -T -GPSLatitude# -GPSLongitude# -GPSDateTime -Make -Model "
                                  "-d %s " + testing::ShellQuote(photo), &out),
              0);
    std::vector<std::string> fields;
    // Cuts the line at each tab and stops at the first newline or at the end of the text. The test
    // for npos comes before out[tab], which would otherwise read out of range.
    for (size_t start = 0;;) {
      const size_t tab = out.find_first_of("\t\n", start);
      fields.push_back(out.substr(start, tab - start));
      if (tab == std::string::npos || out[tab] == '\n') break;
      start = tab + 1;
    }
    ASSERT_EQ(fields.size(), 5u) << out;
    ExifHeader header;
    try {
      // Called just for the position of the Exif header. A photo whose shooting time cannot be
      // read may throw here and still have its GPS data compared; the check below makes sure that
      // the header was found.
      ReadShootingTime(photo, header);
    } catch (const std::exception&) {
    }
    ASSERT_GT(header.ExifBase, 0);
    const std::unique_ptr<Stream> stream = OpenForRead(photo);
    const PhotoGps gps = ReadPhotoGps(*stream, static_cast<uint64_t>(header.ExifBase));
    if (fields[0] == "-") {
      EXPECT_FALSE(gps.latitude);
    } else {
      ++with_position;
      ASSERT_TRUE(gps.latitude && gps.longitude);
      EXPECT_NEAR(*gps.latitude, std::strtod(fields[0].c_str(), nullptr), 1e-9);
      EXPECT_NEAR(*gps.longitude, std::strtod(fields[1].c_str(), nullptr), 1e-9);
    }
    if (fields[2] == "-") {
      EXPECT_FALSE(gps.utc);
    } else {
      ASSERT_TRUE(gps.utc);
      // exiftool prints whole seconds.
      EXPECT_NEAR(*gps.utc, std::strtod(fields[2].c_str(), nullptr), 1.0);
    }
    const std::string camera = ReadPhotoCamera(*stream, static_cast<uint64_t>(header.ExifBase));
    // The model is looked for, or the make if there is no model. It is a search because the make
    // may stand in front and a serial number behind.
    EXPECT_NE(camera.find(fields[4] == "-" ? fields[3] : fields[4]), std::string::npos) << camera;
  }
  // Without a minimum the test would also pass if exiftool reported "-" for the position of every
  // photo.
  EXPECT_GE(with_position, 10);
}

}  // namespace
}  // namespace viva
