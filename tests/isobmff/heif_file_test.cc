/*
 * Checks that ReadHeifFile turns HEIF bytes into items, locations and references, and that damaged
 * or contradictory files end in a FormatError. HeifBuilder lays out small files in memory, so a
 * test knows which bytes each item must give back. Parsing yields only the structure; ReadItemData
 * then needs the same stream again to fetch an item's data through its location. FindExifItem and
 * FindXmpItem follow the references to the items that describe the primary image.
 */
#include "isobmff/heif_file.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "platform/errors.h"
#include "support/heif_builder.h"

namespace viva {
namespace {

using testing::Bytes;
using testing::HeifBuilder;
using testing::HeifItemSpec;

// Counts up by 1 from `first`, wrapping at 256.
Bytes Data(size_t n, uint8_t first) {
  Bytes data(n);
  for (size_t i = 0; i < n; ++i) data[i] = static_cast<uint8_t>(first + i);
  return data;
}

// An image, its Exif item and an XMP item, described by 'cdsc' references.
HeifBuilder Photo() {
  HeifBuilder heif;
  // The data of the three items draws on separate values (1 to 40, 100 to 129 inside the Exif
  // wrapper, 200 to 219), so a location that leads to a neighbour's bytes is noticed.
  heif.Item({1, "hvc1", "", Data(40, 1)})
      .Item({2, "Exif", "", testing::ExifItemData(Data(30, 100)), 0, 1, true})
      .Item({3, "mime", "application/rdf+xml", Data(20, 200), 0, 1, true})
      .Primary(1)
      .Reference("cdsc", 2, {1})
      .Reference("cdsc", 3, {1});
  return heif;
}

// The same photo is stored under each table shape and has to read back identically, so the layout
// of iloc must not show in the results.
TEST(HeifFile, ReadsItemsLocationsAndReferencesInEveryIlocLayout) {
  struct Row {
    const char* name;
    int version, offset_size, length_size, base_offset_size;
    bool meta_after_mdat;
  };
  // The numbers are field widths in bytes, and 0 means the field is absent. With offset size 0 an
  // extent's place comes from its item's base offset alone.
  const Row rows[] = {
      {"v0, 4-byte offsets", 0, 4, 4, 0, false},
      {"v1, 8-byte offsets and lengths", 1, 8, 8, 0, false},
      {"v1, base offsets", 1, 4, 4, 4, false},
      {"v2, 8-byte base offsets", 2, 4, 4, 8, false},
      {"offsets in the base alone", 1, 0, 4, 4, false},
      {"meta after mdat", 1, 4, 4, 0, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    HeifBuilder builder = Photo();
    builder.Iloc(row.version, row.offset_size, row.length_size, row.base_offset_size);
    if (row.meta_after_mdat) builder.MetaAfterMdat();
    MemoryStream stream(builder.Build(), "photo.heic");
    const HeifFile file = ReadHeifFile(stream);
    EXPECT_EQ(file.major_brand, FourCc("heic"));
    EXPECT_EQ(file.primary, 1u);
    ASSERT_EQ(file.items.size(), 3u);
    // Items keep the order in which iinf lists them, so index 1 is item 2.
    EXPECT_EQ(file.items[1].type, FourCc("Exif"));
    EXPECT_TRUE(file.items[1].hidden);
    EXPECT_EQ(file.items[2].content_type, "application/rdf+xml");
    EXPECT_EQ(file.iloc.version, row.version);
    EXPECT_EQ(FindExifItem(file), std::optional<uint32_t>(2));
    EXPECT_EQ(FindXmpItem(file), std::optional<uint32_t>(3));
    EXPECT_EQ(ReadItemData(stream, file, 1, 1000), Data(40, 1));
    EXPECT_EQ(ReadItemData(stream, file, 2, 1000), testing::ExifItemData(Data(30, 100)));
    EXPECT_EQ(ReadItemData(stream, file, 3, 1000), Data(20, 200));
  }
}

// Item 1 is split into three extents that must be joined in order. Item 2 uses construction method
// 1, whose offsets count from the start of the idat content instead of the file.
TEST(HeifFile, JoinsExtentsAndReadsItemsInIdat) {
  HeifBuilder builder;
  builder.Item({1, "hvc1", "", Data(50, 1), 0, 3})
      .Item({2, "Exif", "", testing::ExifItemData(Data(12, 9)), 1})
      .Reference("cdsc", 2, {1});
  MemoryStream stream(builder.Build(), "photo.heic");
  const HeifFile file = ReadHeifFile(stream);
  ASSERT_NE(file.Location(1), nullptr);
  EXPECT_EQ(file.Location(1)->extents.size(), 3u);
  EXPECT_EQ(ReadItemData(stream, file, 1, 1000), Data(50, 1));
  EXPECT_EQ(file.Location(2)->construction_method, 1);
  EXPECT_EQ(ReadItemData(stream, file, 2, 1000), testing::ExifItemData(Data(12, 9)));
  // The limit applies to the joined length: 50 bytes against 49 throws, and no shortened data is
  // returned.
  EXPECT_THROW(ReadItemData(stream, file, 1, 49), FormatError);  // over the limit
}

// Item 3 is the first Exif item listed but describes image 1, while the primary is 2. Taking the
// first match would give 3; following 'cdsc' to the primary gives 4.
TEST(HeifFile, AnExifItemThatDescribesAnotherImageIsNotThePrimarysOwn) {
  HeifBuilder builder;
  builder.Item({1, "hvc1", "", Data(10, 1)})
      .Item({2, "hvc1", "", Data(10, 2)})
      .Item({3, "Exif", "", testing::ExifItemData(Data(10, 3))})
      .Item({4, "Exif", "", testing::ExifItemData(Data(10, 4))})
      .Primary(2)
      .Reference("cdsc", 3, {1})
      .Reference("cdsc", 4, {2});
  MemoryStream stream(builder.Build(), "burst.heic");
  EXPECT_EQ(FindExifItem(ReadHeifFile(stream)), std::optional<uint32_t>(4));
}

// Byte-level damage: each gives a FormatError that names the file and a byte offset.
TEST(HeifFile, BrokenStructuresAreRefusedNamingTheFileAndOffset) {
  const Bytes good = Photo().Build();
  // Gives the offset of a box's type, with its 4 size bytes just in front. It searches the
  // undamaged `good`, which suits the copies because each starts out equal to it.
  const auto find = [&good](const std::string& type) {
    return static_cast<size_t>(std::search(good.begin(), good.end(), type.begin(), type.end()) - good.begin());
  };
  struct Row {
    const char* name;
    std::function<void(Bytes&)> damage;
  };
  // Offsets count from the type. In 'iinf', 4 type bytes, 4 of version and flags and the count's
  // high byte lead to 9, where the count 3 becomes 9. The extent row lands on the first byte of a
  // 4-byte offset, so 0x7F there points some 2 GB into the file. In 'infe', byte 4 is the version.
  const Row rows[] = {
      {"cut short inside mdat", [](Bytes& b) { b.resize(b.size() - 1); }},
      {"meta larger than the file", [&](Bytes& b) { b[find("meta") - 1] = 0xFF; }},
      {"no ftyp first", [](Bytes& b) { b[4] = 'x'; }},
      {"no iloc", [&](Bytes& b) { b[find("iloc")] = 'x'; }},
      {"iinf counts more items than it holds", [&](Bytes& b) { b[find("iinf") + 9] = 9; }},
      {"a location of an unlisted item", [&](Bytes& b) {
         // The first iloc entry's item number (version 1: behind 4 + 2 + 2 bytes).
         b[find("iloc") + 4 + 4 + 2 + 2 + 1] = 77;
       }},
      {"a reference to an unlisted item", [&](Bytes& b) { b[find("cdsc") + 4 + 1] = 99; }},
      {"an extent past the end", [&](Bytes& b) { b[find("iloc") + 4 + 4 + 2 + 2 + 2 + 2 + 2 + 4 - 2] = 0x7F; }},
      {"a box in meta open to its end", [&](Bytes& b) { std::fill_n(b.begin() + static_cast<long>(find("iprp") - 4), 4, 0); }},
      {"two meta boxes", [&](Bytes& b) {
         // Copies from the start of meta to the start of mdat, which works because Photo() places
         // meta directly in front of mdat.
         const Bytes meta(b.begin() + static_cast<long>(find("meta") - 4), b.begin() + static_cast<long>(find("mdat") - 4));
         b.insert(b.end(), meta.begin(), meta.end());
       }},
      {"an infe of an unknown version", [&](Bytes& b) { b[find("infe") + 4] = 4; }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // A fresh copy for each row, so damages do not add up.
    Bytes bytes = good;
    row.damage(bytes);
    MemoryStream stream(bytes, "broken.heic");
    try {
      const HeifFile file = ReadHeifFile(stream);
      // Damage may surface only when data is fetched, so every item is read too, and either call
      // may be the one that throws.
      for (const HeifItem& item : file.items) ReadItemData(stream, file, item.id, 1 << 20);
      ADD_FAILURE() << "read without an error";
    } catch (const FormatError& error) {
      const std::string message = error.what();
      // rfind with position 0 can match only at the start, so this tests for a prefix.
      EXPECT_EQ(message.rfind("broken.heic: ", 0), 0u) << message;
      EXPECT_NE(message.find(" at byte "), std::string::npos) << message;
    }
  }
}

TEST(HeifFile, APrimaryItemMarkedAsAnotherImagesThumbnailIsRefused) {
  HeifBuilder builder;
  builder.Item({1, "hvc1", "", Data(10, 1)}).Item({2, "hvc1", "", Data(10, 2)}).Primary(1);
  // 'thmb' runs from the thumbnail to its full image, so this declares the primary, item 1, a
  // thumbnail of item 2. The boxes themselves are well formed; it is the contradiction that has to
  // be refused, already while reading.
  builder.Reference("thmb", 1, {2});
  MemoryStream stream(builder.Build(), "swapped.heic");
  EXPECT_THROW(ReadHeifFile(stream), FormatError);
}

}  // namespace
}  // namespace viva
