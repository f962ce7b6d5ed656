// The work one file can cause: however its segments and IFDs point at each other, a call reads no
// more than the file holds (times the passes it makes) and never goes round over the same bytes.
// The memory streams count every byte they hand out.
#include <algorithm>
#include <cstdint>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "exif_read/shooting_time.h"
#include "exif_write/exif_rewrite.h"
#include "exif_write/mpf_fixup.h"
#include "platform/errors.h"
#include "platform/stream.h"
#include "support/builders.h"
#include "track/track_log.h"

namespace viva::testing {
namespace {

constexpr uint16_t kExifPointer = 34665;
constexpr uint16_t kGpsPointer = 34853;
constexpr uint16_t kInteropPointer = 40965;
constexpr uint16_t kDateTimeOriginal = 36867;

struct HostilePhoto {
  std::string name;
  Bytes photo;
};

Bytes Jpeg(const TiffBuilder& tiff) {
  return JpegBuilder().Soi().ExifApp1(tiff.Build()).ImageAndEoi().Build();
}

std::vector<HostilePhoto> HostilePhotos() {
  std::vector<HostilePhoto> photos;
  for (bool intel : {true, false}) {
    const std::string order = intel ? " (Intel)" : " (Motorola)";
    {
      TiffBuilder tiff(intel);
      const int ifd0 = tiff.AddIfd();
      tiff.AddAscii(ifd0, 271, "Maker");
      tiff.AddPointer(ifd0, kExifPointer, ifd0);
      photos.push_back({"Exif pointer to IFD0" + order, Jpeg(tiff)});
    }
    {
      TiffBuilder tiff(intel);
      const int ifd0 = tiff.AddIfd();
      const int exif = tiff.AddIfd();
      tiff.AddPointer(ifd0, kExifPointer, exif);
      tiff.AddPointer(exif, kExifPointer, exif);
      tiff.AddPointer(exif, kInteropPointer, exif);
      photos.push_back({"Exif IFD pointing to itself" + order, Jpeg(tiff)});
    }
    {
      TiffBuilder tiff(intel);
      const int ifd0 = tiff.AddIfd();
      const int exif = tiff.AddIfd();
      const int ifd1 = tiff.AddIfd();
      tiff.AddPointer(ifd0, kExifPointer, exif);
      tiff.AddPointer(ifd0, kGpsPointer, ifd0);
      tiff.AddAscii(exif, kDateTimeOriginal, "2024:05:17 12:00:00");
      tiff.AddPointer(exif, kInteropPointer, ifd0);
      tiff.Link(ifd0, ifd1);
      tiff.Link(ifd1, ifd0);
      photos.push_back({"IFD1 linked back to IFD0, GPS pointer to IFD0" + order,
                        Jpeg(tiff)});
    }
    {
      TiffBuilder tiff(intel);
      const int ifd0 = tiff.AddIfd();
      const int exif = tiff.AddIfd();
      tiff.AddPointer(ifd0, kExifPointer, exif);
      tiff.AddAscii(exif, kDateTimeOriginal, "2024:05:17 12:00:00");
      tiff.AddRaw(exif, 37500, kUndefined, 0xFFFFFFFF, 8);  // a MakerNote of 4 GB at IFD0
      tiff.AddRaw(ifd0, 513, kLong, 1, 8);                   // a thumbnail at the TIFF header...
      tiff.AddRaw(ifd0, 514, kLong, 1, 0xFFFFFFF0);          // ...of 4 GB
      photos.push_back({"counts of 4 GB" + order, Jpeg(tiff)});
    }
    {
      TiffBuilder tiff(intel);
      const int ifd0 = tiff.AddIfd();
      for (int i = 0; i < 8; ++i) tiff.AddRaw(ifd0, 0x0111, kLong, 0x40000000, 8);
      photos.push_back({"strip offsets of a billion strips" + order, Jpeg(tiff)});
    }
    {
      // 300 entries of IFD0 that each name the same 60 KB of the file (the image data behind the
      // Exif segment), which the form that moves nothing keeps as they stand: compared one by one,
      // they would cost 18 MB of reading.
      TiffBuilder tiff(intel);
      const int ifd0 = tiff.AddIfd();
      for (uint16_t i = 0; i < 300; ++i) {
        tiff.AddRaw(ifd0, static_cast<uint16_t>(0xC000 + i), kUndefined, 60000, 8);
      }
      Bytes photo = Jpeg(tiff);
      photo.resize(photo.size() + 70000, 0x5A);
      photos.push_back({"entries naming the same 60 KB of the file" + order, photo});
    }
    {
      // An IFD0 that claims 65535 entries in a file of a few hundred bytes.
      TiffBuilder tiff(intel);
      const int ifd0 = tiff.AddIfd();
      tiff.AddShort(ifd0, 274, 1);
      Bytes bytes = tiff.Build();
      bytes[8] = 0xFF;
      bytes[9] = 0xFF;
      photos.push_back({"65535 entries" + order,
                        JpegBuilder().Soi().ExifApp1(bytes).ImageAndEoi().Build()});
    }
  }
  // A run of empty APP segments up to the scan's end, then the Exif segment out of reach.
  JpegBuilder many = JpegBuilder().Soi();
  for (int i = 0; i < 16500; ++i) many.Segment(0xE3, {});
  photos.push_back({"16500 empty segments", many.Build()});
  return photos;
}

TEST(WorkLimit, ShootingTimeReadsEachByteOnceAtMost) {
  for (const HostilePhoto& row : HostilePhotos()) {
    SCOPED_TRACE(row.name);
    MemoryStream photo(row.photo, "hostile.jpg");
    ExifHeader header;
    try {
      ReadShootingTime(photo, header);
    } catch (const ConvertError&) {
    }
    EXPECT_LE(photo.bytes_read(), row.photo.size());
  }
}

// The pre-scan, the walk of the structure, each form's writing and its read-back and the copy of
// the rest each go over the photo a few times at most: a fixed number of passes, never one per
// entry or per IFD.
TEST(WorkLimit, RewriteReadsThePhotoAFewTimesAtMost) {
  for (const HostilePhoto& row : HostilePhotos()) {
    SCOPED_TRACE(row.name);
    PhotoWrite request;
    request.photo = "hostile.jpg";
    request.ExifBase = 12;
    request.fix.FixTime = 1715947200;
    request.fix.FixLatitude = 35.25f;
    request.fix.FixLongitude = 139.25f;
    request.fix.FixAltitude = 10.0f;
    request.fix.FixSpeed = 5.0f;
    request.TrackRecordSize = kTrl20;
    MemoryStream source(row.photo, "hostile.jpg");
    MemoryStream target({}, "out.jpg");
    try {
      const ExifRewriteResult result = RewritePhotoExif(source, target, request);
      if (result == ExifRewriteResult::kRewritten) {
        EXPECT_LE(target.Size(), row.photo.size() + kMaxExifSegmentLength);
      }
    } catch (const RangeError&) {
    } catch (const StreamError&) {
    }
    EXPECT_LE(source.bytes_read(), 12 * row.photo.size());
  }
}

// Multi-picture indexes whose IFD chains come back on themselves, or claim more entries and images
// than the segment holds: the fix-up reads the output's bytes a few times at most.
TEST(WorkLimit, MultiPictureFixUpDoesNotGoRound) {
  for (bool intel : {true, false}) {
    struct Case {
      std::string name;
      Bytes index;
    };
    std::vector<Case> cases;
    {
      TiffBuilder tiff(intel);
      const int mp_index = tiff.AddIfd();
      tiff.Add(mp_index, 0xB000, kUndefined, 4, {'0', '1', '0', '0'});
      tiff.AddLong(mp_index, 0xB001, 2);
      tiff.Link(mp_index, mp_index);
      cases.push_back({"index IFD linked to itself", tiff.Build()});
    }
    {
      TiffBuilder tiff(intel);
      const int mp_index = tiff.AddIfd();
      const int attributes = tiff.AddIfd();
      tiff.AddLong(mp_index, 0xB001, 0xFFFFFFFF);
      tiff.AddRaw(mp_index, 0xB002, kUndefined, 0xFFFFFFF0, 8);  // entries of 4 GB at the header
      tiff.AddShort(attributes, 0xB101, 1);
      tiff.Link(mp_index, attributes);
      tiff.Link(attributes, mp_index);
      cases.push_back({"attribute IFD linked back, 4 GB of entries", tiff.Build()});
    }
    for (const Case& row : cases) {
      SCOPED_TRACE(row.name + (intel ? " (Intel)" : " (Motorola)"));
      // Sized first: growing a four-byte vector here trips a false -Warray-bounds in GCC 12.
      Bytes payload(4 + row.index.size());
      const uint8_t identifier[4] = {'M', 'P', 'F', 0};
      std::copy(std::begin(identifier), std::end(identifier), payload.begin());
      std::copy(row.index.begin(), row.index.end(), payload.begin() + 4);
      const Bytes output = JpegBuilder().Segment(0xE2, payload).ImageAndEoi().Build();
      MemoryStream source(output, "photo.jpg");
      MemoryStream target(output, "out.jpg");
      FixMultiPictureIndex(source, target, 0, 0);
      EXPECT_EQ(target.Size(), output.size());
      EXPECT_LE(source.bytes_read() + target.bytes_read(), 4 * output.size());
    }
  }
}

TEST(WorkLimit, TrackLogIsReadOnce) {
  for (size_t size : {0u, 1u, 15u, 16u, 19u, 20u, 44u, 45u, 100000u}) {
    SCOPED_TRACE(size);
    const Bytes bytes(size, 0x5A);
    MemoryStream detect(bytes, "t.trl");
    DetectTrackFormat(detect);
    EXPECT_LE(detect.bytes_read(), std::min<size_t>(size, 44));
    for (int record_size : {kTrl16, kTrl20}) {
      MemoryStream track(bytes, "t.trl");
      EXPECT_EQ(LoadTrackLog(track, record_size).size(), size / record_size);
      EXPECT_LE(track.bytes_read(), size);
    }
  }
}

}  // namespace
}  // namespace viva::testing
