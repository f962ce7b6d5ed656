// Photos with GPS positions as a track: a phone's photos given as photo files or as folders,
// each a point at the time of its fix, merged with the other track files.
#include "track/photo_track.h"
#include "track/track_file.h"

#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/builders.h"
#include "support/environment.h"

namespace viva {
namespace {

using testing::PhotoFields;
using testing::ScratchDir;

constexpr double kBase = 1715940000;  // 2024-05-17T10:00:00Z

// A phone's photo at the position, its fix at 10:00 + `seconds` UTC, its shooting time three
// hours later in local time (+03:00).
PhotoFields Phone(double latitude, double longitude, int seconds) {
  PhotoFields fields;
  fields.make = "HMD Global";
  fields.model = "Nokia 8.3 5G";
  fields.latitude = latitude;
  fields.longitude = longitude;
  fields.gps_date = "2024:05:17";
  fields.gps_seconds_of_day = 10 * 3600 + seconds;
  char local[32];
  std::snprintf(local, sizeof local, "2024:05:17 %02d:%02d:%02d", 13 + seconds / 3600,
                seconds / 60 % 60, seconds % 60);
  fields.date_time_original = local;
  fields.offset_time_original = "+03:00";
  return fields;
}

void Write(const std::filesystem::path& path, const PhotoFields& fields, bool intel = true) {
  testing::WriteFileBytes(path, testing::PhotoOf(intel, fields));
}

TEST(PhotoTrack, PhotosArePointsAtTheirFixesInTimeOrderSplitAfterAnHour) {
  ScratchDir dir;
  std::filesystem::create_directory(dir / "phone");
  // File order is not time order; one photo in Motorola order.
  Write(dir / "phone" / "b.jpg", Phone(48.2, 11.6, 60));
  Write(dir / "phone" / "a.jpg", Phone(48.1, 11.5, 0), false);
  Write(dir / "phone" / "c.jpg", Phone(48.3, 11.7, 60 + 3601));
  // Not a photo by its name, and a photo without a position: neither is a point.
  std::ofstream(dir / "phone" / "notes.txt") << "not a photo";
  PhotoFields no_position = Phone(0, 0, 30);
  no_position.latitude.reset();
  no_position.longitude.reset();
  Write(dir / "phone" / "d.jpg", no_position);
  const LoadedTrack track = LoadTrackFiles({dir / "phone"}, TrackLoadOptions{});
  ASSERT_EQ(track.points.size(), 3u);
  ASSERT_EQ(track.segments.size(), 2u);
  EXPECT_EQ(track.segments[0].end - track.segments[0].begin, 2u);
  const double expected[][3] = {{kBase, 48.1, 11.5}, {kBase + 60, 48.2, 11.6}, {kBase + 3661, 48.3, 11.7}};
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_DOUBLE_EQ(track.points[i].time, expected[i][0]);
    EXPECT_NEAR(track.points[i].latitude, expected[i][1], 1e-6);
    EXPECT_NEAR(track.points[i].longitude, expected[i][2], 1e-6);
  }
  EXPECT_TRUE(track.notes.empty());
}

// Without GPS date and time stamps a photo's shooting time with its recorded offset is the time
// of its position; without either it gives no point, and the notes say how many.
TEST(PhotoTrack, TheShootingTimeWithItsOffsetWhenTheFixHasNoTime) {
  ScratchDir dir;
  PhotoFields offset_only = Phone(48.1, 11.5, 0);
  offset_only.gps_date.clear();
  offset_only.gps_seconds_of_day.reset();
  offset_only.date_time_original = "2024:05:17 13:00:30";  // 10:00:30 UTC
  Write(dir / "offset.jpg", offset_only);
  PhotoFields no_time = offset_only;
  no_time.offset_time_original.clear();
  Write(dir / "no-time.jpg", no_time);
  const LoadedTrack track =
      LoadTrackFiles({dir / "offset.jpg", dir / "no-time.jpg"}, TrackLoadOptions{});
  ASSERT_EQ(track.points.size(), 1u);
  EXPECT_DOUBLE_EQ(track.points[0].time, kBase + 30);
  ASSERT_EQ(track.notes.size(), 1u);
  EXPECT_NE(track.notes[0].find("1 of 2 photos with a GPS position but no time of it"),
            std::string::npos)
      << track.notes[0];
}

// Photos given one by one are one track with a folder of more, merged by time; a GPX file beside
// them keeps its own segment.
TEST(PhotoTrack, PhotosGivenAnyWayAreOneTrackBesideTheOtherFiles) {
  ScratchDir dir;
  std::filesystem::create_directory(dir / "more");
  Write(dir / "one.jpg", Phone(48.1, 11.5, 0));
  Write(dir / "more" / "two.jpg", Phone(48.2, 11.6, 120));
  std::ofstream(dir / "day.gpx")
      << "<gpx version=\"1.1\"><trk><trkseg><trkpt lat=\"1\" lon=\"2\"><time>2024-05-17T12:00:00Z</time>"
         "</trkpt></trkseg></trk></gpx>";
  const LoadedTrack track =
      LoadTrackFiles({dir / "one.jpg", dir / "day.gpx", dir / "more"}, TrackLoadOptions{});
  ASSERT_EQ(track.segments.size(), 2u);
  EXPECT_EQ(track.segments[0].end - track.segments[0].begin, 2u) << "the photos, in one segment";
  EXPECT_EQ(FileOfSegment(track, track.segments[0]), 0u) << "counted as the first photo's";
  EXPECT_EQ(FileOfSegment(track, track.segments[1]), 1u);
}

TEST(PhotoTrack, PhotosWithoutPositionsAreNoTrack) {
  ScratchDir dir;
  testing::WriteFileBytes(dir / "camera.jpg", testing::PhotoWithDate(true, "2024:05:17 10:00:00"));
  try {
    LoadTrackFiles({dir / "camera.jpg"}, TrackLoadOptions{});
    ADD_FAILURE() << "a photo without a position made a track";
  } catch (const TrackFileError& error) {
    const std::string text = error.what();
    EXPECT_NE(text.find("camera.jpg: 1 photo given as a track, and none holds a GPS position"),
              std::string::npos)
        << text;
  }
}

}  // namespace
}  // namespace viva
