#include "exif_write/photoshop_iptc.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/md5.h"

namespace viva {
namespace {

std::string Dataset(uint8_t record, uint8_t number, const std::string& value) {
  return std::string{'\x1C', static_cast<char>(record), static_cast<char>(number),
                     static_cast<char>(value.size() >> 8), static_cast<char>(value.size() & 0xFF)} +
         value;
}

std::string Resource(uint16_t id, const std::string& data,
                     const std::string& name = std::string("\0\0", 2)) {
  std::string bytes = "8BIM";
  bytes += static_cast<char>(id >> 8);
  bytes += static_cast<char>(id & 0xFF);
  bytes += name;
  for (int shift = 24; shift >= 0; shift -= 8) bytes += static_cast<char>(data.size() >> shift);
  bytes += data;
  if (data.size() % 2) bytes += '\0';
  return bytes;
}

std::string Digest(const std::string& iptc) {
  const Md5Digest digest = ComputeMd5(iptc);
  return std::string(reinterpret_cast<const char*>(digest.data()), digest.size());
}

const std::string kUtf8 = Dataset(1, 90, "\x1B%G");
const PlaceNames kKyoto{"\xE4\xBA\xAC\xE9\x83\xBD\xE5\xB8\x82", "Kyoto", "Japan", "JP"};
const std::string kKyotoCity = Dataset(2, 90, "\xE4\xBA\xAC\xE9\x83\xBD\xE5\xB8\x82");
const std::string kKyotoDatasets =
    kKyotoCity + Dataset(2, 95, "Kyoto") + Dataset(2, 100, "JP") + Dataset(2, 101, "Japan");

TEST(PhotoshopIptcTest, WritesTheNamesInOrderWithTheirCharacterSetAndDigest) {
  const std::string version = Dataset(2, 0, std::string("\0\x04", 2));
  const std::string keywords = Dataset(2, 25, "kw");
  const std::string caption = Dataset(2, 120, "caption");
  const std::string thumbnail = Resource(0x0409, "JFIF-ish thumbnail",
                                         std::string("\x03"
                                                     "abc",
                                                     4));
  const struct {
    const char* name;
    std::optional<std::string> before;
    std::string iptc_after;
    std::string around_before;  // resources in front of the IPTC, kept
    std::string around_after;   // resources behind the digest, kept
  } rows[] = {
      {"no Photoshop segment", std::nullopt, kUtf8 + version + kKyotoDatasets, "", ""},
      {"datasets around the names",
       thumbnail + Resource(0x0404, version + keywords + caption) +
           Resource(0x0425, std::string(16, 'x')),
       kUtf8 + version + keywords + kKyotoDatasets + caption, thumbnail, ""},
      {"no IPTC resource yet", thumbnail, kUtf8 + version + kKyotoDatasets, thumbnail, ""},
      {"declared UTF-8 and padded with zeros",
       Resource(0x0404, kUtf8 + version + caption + std::string(3, '\0')) + thumbnail,
       kUtf8 + version + kKyotoDatasets + caption + std::string(3, '\0'), "", thumbnail},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const PhotoshopEdit edit = PlaceIntoPhotoshopData(row.before, kKyoto, false);
    ASSERT_EQ(edit.result, PhotoshopEdit::Result::kChanged) << edit.why;
    const std::string digest = Resource(0x0425, Digest(row.iptc_after));
    const std::string iptc = Resource(0x0404, row.iptc_after);
    EXPECT_EQ(edit.data, row.around_before + iptc + digest + row.around_after);
    EXPECT_TRUE(PhotoshopDataHoldsPlace(edit.data, kKyoto));
  }
}

TEST(PhotoshopIptcTest, KeepsNamesItHoldsUnlessOverwritten) {
  const std::string held = Dataset(2, 90, "Kingston") + Dataset(2, 90, "Second");
  const std::string before = Resource(0x0404, held);
  EXPECT_FALSE(PhotoshopDataHoldsPlace(before, kKyoto));
  const PhotoshopEdit kept = PlaceIntoPhotoshopData(before, kKyoto, false);
  ASSERT_EQ(kept.result, PhotoshopEdit::Result::kChanged) << kept.why;
  // Record 2 is there already: it gets no version of viva's.
  const std::string kept_iptc =
      kUtf8 + held + Dataset(2, 95, "Kyoto") + Dataset(2, 100, "JP") + Dataset(2, 101, "Japan");
  EXPECT_EQ(kept.data, Resource(0x0404, kept_iptc) + Resource(0x0425, Digest(kept_iptc)));
  // Overwritten: the first takes the new name, the second (the dataset is not repeatable) goes.
  const PhotoshopEdit replaced = PlaceIntoPhotoshopData(before, kKyoto, true);
  ASSERT_EQ(replaced.result, PhotoshopEdit::Result::kChanged) << replaced.why;
  const std::string replaced_iptc = kUtf8 + kKyotoDatasets;
  EXPECT_EQ(replaced.data,
            Resource(0x0404, replaced_iptc) + Resource(0x0425, Digest(replaced_iptc)));
  // Everything there: nothing to do.
  EXPECT_EQ(PlaceIntoPhotoshopData(replaced.data, kKyoto, false).result,
            PhotoshopEdit::Result::kUnchanged);
}

TEST(PhotoshopIptcTest, AnEmptyDatasetNamesNoPlace) {
  const std::string before = Resource(0x0404, Dataset(2, 90, "") + Dataset(2, 95, "Ont"));
  const PhotoshopEdit edit = PlaceIntoPhotoshopData(before, kKyoto, false);
  ASSERT_EQ(edit.result, PhotoshopEdit::Result::kChanged) << edit.why;
  const std::string iptc =
      kUtf8 + kKyotoCity + Dataset(2, 95, "Ont") + Dataset(2, 100, "JP") + Dataset(2, 101, "Japan");
  EXPECT_EQ(edit.data, Resource(0x0404, iptc) + Resource(0x0425, Digest(iptc)));
}

TEST(PhotoshopIptcTest, CutsNamesToTheirLengthsAtACharacterBoundary) {
  // 11 three-byte characters: 33 bytes, one too many for a city.
  std::string long_city;
  for (int i = 0; i < 11; ++i) long_city += "\xE4\xBA\xAC";
  const PhotoshopEdit edit =
      PlaceIntoPhotoshopData(std::nullopt, PlaceNames{long_city, "", "", "ABCD"}, false);
  ASSERT_EQ(edit.result, PhotoshopEdit::Result::kChanged);
  EXPECT_NE(edit.data.find(Dataset(2, 90, long_city.substr(0, 30))), std::string::npos);
  EXPECT_NE(edit.data.find(Dataset(2, 100, "ABC")), std::string::npos);
  EXPECT_EQ(edit.data.find(Dataset(2, 95, "")), std::string::npos);
}

TEST(PhotoshopIptcTest, RefusesWhatItCannotWriteSafely) {
  const std::string latin1_caption = Dataset(2, 120, "caf\xE9");
  const struct {
    const char* name;
    std::string data;
    PlaceNames place;
    std::string reason;
  } rows[] = {
      {"blocks that do not read", "8BIM\x04\x04\0\0\0\0\0\x40short", kKyoto, "resource blocks"},
      {"datasets that do not read",
       Resource(0x0404,
                "\x1C\x02\x19\0\x10"
                "ab"),
       kKyoto, "datasets"},
      {"two IPTC resources", Resource(0x0404, "") + Resource(0x0404, ""), kKyoto, "twice"},
      {"another character set", Resource(0x0404, Dataset(1, 90, "\x1B-A")), kKyoto,
       "character set other than UTF-8"},
      {"undeclared text that is not ASCII", Resource(0x0404, latin1_caption), kKyoto,
       "undeclared character set"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const PhotoshopEdit edit = PlaceIntoPhotoshopData(row.data, row.place, false);
    EXPECT_EQ(edit.result, PhotoshopEdit::Result::kRefused);
    EXPECT_NE(edit.why.find(row.reason), std::string::npos) << edit.why;
  }
  // ASCII names go into such IPTC without a declaration of its character set.
  const PhotoshopEdit ascii = PlaceIntoPhotoshopData(
      Resource(0x0404, latin1_caption), PlaceNames{"Paris", "", "France", "FR"}, false);
  ASSERT_EQ(ascii.result, PhotoshopEdit::Result::kChanged) << ascii.why;
  const std::string iptc =
      Dataset(2, 90, "Paris") + Dataset(2, 100, "FR") + Dataset(2, 101, "France") + latin1_caption;
  EXPECT_EQ(ascii.data, Resource(0x0404, iptc) + Resource(0x0425, Digest(iptc)));
}

}  // namespace
}  // namespace viva
