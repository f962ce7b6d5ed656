/*
 * Exercises the writing of new Exif data into HEIF files, and the check that nothing else changed.
 * A case builds a file in memory with HeifBuilder, parses it with ReadHeifFile, lets WriteHeifExif
 * copy it from `before` into the empty stream `after`, and parses the result afresh. A HeifFile
 * has to stay paired with the stream it was read from, because its locations are offsets into
 * those bytes. The HeifExifEdit that comes back names the layout chosen and the item holding the
 * Exif data, and SameHeifExceptExif takes it to tell the intended changes from others.
 */
#include "isobmff/heif_edit.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "isobmff/heif_file.h"
#include "platform/errors.h"
#include "support/heif_builder.h"

namespace viva {
namespace {

using testing::Bytes;
using testing::HeifBuilder;
using testing::HeifItemSpec;

// Bytes climb in steps of 3 and wrap at 256: Data(4, 250) gives 250, 253, 0, 3. As 3 and 256 share
// no factor, a value comes back only after 256 bytes, so data read from a shifted place does not
// compare equal.
Bytes Data(size_t n, uint8_t first) {
  Bytes data(n);
  for (size_t i = 0; i < n; ++i) data[i] = static_cast<uint8_t>(first + 3 * i);
  return data;
}

const Bytes kOldExif = testing::ExifItemData(Data(40, 7));

// The id is also the first data byte, so two images of equal length still differ and a mixed-up
// location shows in the bytes read.
HeifItemSpec Image(uint32_t id, size_t n = 60) { return {id, "hvc1", "", Data(n, static_cast<uint8_t>(id))}; }
// `method` is the iloc construction method (0 for file offsets, 1 for idat), `extents` the number
// of pieces the data is split into. The last value marks the item hidden.
HeifItemSpec Exif(uint32_t id, int method = 0, int extents = 1) {
  return {id, "Exif", "", kOldExif, method, extents, true};
}

// What every edit must leave as it was: each other item's information, place and bytes.
void ExpectOtherItemsKept(Stream& before, const HeifFile& old_file, Stream& after,
                          const HeifFile& new_file, uint32_t exif) {
  for (const HeifItem& item : old_file.items) {
    if (item.id == exif) continue;
    SCOPED_TRACE("item " + std::to_string(item.id));
    const HeifItem* now = new_file.Item(item.id);
    // ASSERT leaves only this helper, not the test that called it; it is needed here because `now`
    // is dereferenced next.
    ASSERT_NE(now, nullptr);
    EXPECT_EQ(now->type, item.type);
    const std::vector<FileRange> was = ItemRanges(before, old_file, item.id);
    const std::vector<FileRange> is = ItemRanges(after, new_file, item.id);
    ASSERT_EQ(was.size(), is.size());
    for (size_t i = 0; i < was.size(); ++i) {
      // Only construction method 0 counts from the start of the file, and that data must not move.
      // Data in idat lies inside meta and may move along with it, so for such an item just the
      // lengths and the bytes are compared.
      if (old_file.Location(item.id)->construction_method == 0) {
        EXPECT_EQ(is[i].at, was[i].at);
      }
      EXPECT_EQ(is[i].length, was[i].length);
    }
    EXPECT_EQ(ReadItemData(after, new_file, item.id, 1 << 20), ReadItemData(before, old_file, item.id, 1 << 20));
  }
}

// Each row pairs a file shape with the layout it must lead to. Data that does not outgrow the old
// is written over it; longer data extends the last mdat if the old Exif data ends the file, and
// otherwise goes into a new mdat, so that no other item's offset has to change.
TEST(HeifEdit, TheExifDataGoesWhereNothingElseMoves) {
  struct Row {
    const char* name;
    std::function<HeifBuilder()> build;
    // Size of the whole payload, relative to kOldExif: 5 bytes less still fits the old place, 90
    // more does not.
    size_t new_size;
    HeifExifLayout layout;
  };
  const Row rows[] = {
      {"shorter: over the old data", [] { return HeifBuilder().Item(Image(1)).Item(Exif(2)).Item(Image(3)).Reference("cdsc", 2, {1}); },
       kOldExif.size() - 5, HeifExifLayout::kInPlace},
      {"at the end of the file: the last mdat grows",
       [] { return HeifBuilder().Item(Image(1)).Item(Image(3)).Item(Exif(2)).Reference("cdsc", 2, {1}); },
       kOldExif.size() + 90, HeifExifLayout::kGrownAtEnd},
      {"in front of other data: a new mdat",
       [] { return HeifBuilder().Item(Image(1)).Item(Exif(2)).Item(Image(3)).Reference("cdsc", 2, {1}); },
       kOldExif.size() + 90, HeifExifLayout::kNewMdat},
      {"in idat: a new mdat, construction method 0",
       [] { return HeifBuilder().Item(Image(1)).Item(Exif(2, 1)).Reference("cdsc", 2, {1}); },
       kOldExif.size() + 90, HeifExifLayout::kNewMdat},
      {"in two extents", [] { return HeifBuilder().Item(Image(1)).Item(Exif(2, 0, 2)).Item(Image(3)).Reference("cdsc", 2, {1}); },
       kOldExif.size() + 90, HeifExifLayout::kNewMdat},
      {"8-byte offsets and lengths",
       [] { return HeifBuilder().Item(Image(1)).Item(Exif(2)).Item(Image(3)).Reference("cdsc", 2, {1}).Iloc(1, 8, 8, 0); },
       kOldExif.size() + 90, HeifExifLayout::kNewMdat},
      {"base offsets, iloc version 0",
       [] { return HeifBuilder().Item(Image(1)).Item(Exif(2)).Item(Image(3)).Reference("cdsc", 2, {1}).Iloc(0, 4, 4, 4); },
       kOldExif.size() + 90, HeifExifLayout::kNewMdat},
      {"offsets in the base alone",
       [] { return HeifBuilder().Item(Image(1)).Item(Exif(2)).Item(Image(3)).Reference("cdsc", 2, {1}).Iloc(1, 0, 4, 4); },
       kOldExif.size() + 90, HeifExifLayout::kNewMdat},
      {"meta after mdat",
       [] { return HeifBuilder().Item(Image(1)).Item(Exif(2)).Item(Image(3)).Reference("cdsc", 2, {1}).MetaAfterMdat(); },
       kOldExif.size() + 90, HeifExifLayout::kNewMdat},
      {"an mdat open to the end of the file",
       [] { return HeifBuilder().Item(Image(1)).Item(Exif(2)).Item(Image(3)).Reference("cdsc", 2, {1}).OpenEndedMdat(); },
       kOldExif.size() + 90, HeifExifLayout::kNewMdat},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    MemoryStream before(row.build().Build(), "photo.heic");
    const HeifFile old_file = ReadHeifFile(before);
    // new_size counts the finished payload, so 10 bytes are taken off for what ExifItemData adds
    // to the raw data.
    const Bytes payload = testing::ExifItemData(Data(row.new_size - 10, 150));
    MemoryStream after({}, "photo.heic");
    const HeifExifEdit edit = WriteHeifExif(before, old_file, 2u, payload, after);
    EXPECT_EQ(edit.layout, row.layout);
    EXPECT_EQ(edit.exif_item, 2u);
    // The result is parsed from its bytes again, so a wrong size or offset written by the edit
    // shows up here.
    const HeifFile new_file = ReadHeifFile(after);
    EXPECT_EQ(ReadItemData(after, new_file, 2, 1 << 20), payload);
    ExpectOtherItemsKept(before, old_file, after, new_file, 2);
    // Growing the last mdat changes that box's size by design, so the comparison of boxes below
    // would not hold for it.
    if (edit.layout != HeifExifLayout::kGrownAtEnd) {
      EXPECT_EQ(after.Size() >= before.Size(), true);
      // Every file-level box but 'meta' keeps its offset and its size.
      for (const Box& box : old_file.top) {
        if (box.type == FourCc("meta")) continue;
        // Boxes are looked up by offset, size and type, not by index, because the new file may
        // hold a box more than the old one.
        EXPECT_NE(std::find_if(new_file.top.begin(), new_file.top.end(),
                               [&](const Box& b) { return b.at == box.at && b.size == box.size && b.type == box.type; }),
                  new_file.top.end())
            << FourCcText(box.type) << " at " << box.at;
      }
    }
    std::string difference;
    EXPECT_TRUE(SameHeifExceptExif(before, old_file, after, edit, payload, &difference)) << difference;
  }
}

// With std::nullopt for the item, the edit has to create one: an item entry, a location and a
// 'cdsc' reference. These make meta larger, so meta is rebuilt, either where it stood if nothing
// follows it or at the end of the file, leaving a 'free' box behind.
TEST(HeifEdit, AFileWithoutExifGetsAnItemDescribingThePrimaryImageAndItsGainMap) {
  struct Row {
    const char* name;
    HeifBuilder builder;
    bool meta_kept_in_place;  // meta was the last box: rebuilt where it stood
  };
  HeifBuilder plain;
  plain.Item(Image(1)).Item(Image(2)).Reference("thmb", 2, {1});
  HeifBuilder gain_map;
  // Item 9 is derived from images 1 and 5. The new Exif item has to describe 1 and 9, but not 5,
  // which is merely an input.
  gain_map.Item(Image(1)).Item(Image(5)).Item({9, "tmap", "", Data(8, 1)}).Reference("dimg", 9, {1, 5});
  HeifBuilder meta_last;
  meta_last.Item(Image(1)).MetaAfterMdat();
  const Row rows[] = {{"meta in front of mdat", plain, false},
                      {"a gain map", gain_map, false},
                      {"meta at the end", meta_last, true}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    MemoryStream before(row.builder.Build(), "photo.heic");
    const HeifFile old_file = ReadHeifFile(before);
    // Guards the premise of the row: a builder that added Exif data by itself would make the rest
    // meaningless.
    ASSERT_FALSE(FindExifItem(old_file));
    const Bytes payload = testing::ExifItemData(Data(50, 33));
    MemoryStream after({}, "photo.heic");
    const HeifExifEdit edit = WriteHeifExif(before, old_file, std::nullopt, payload, after);
    EXPECT_EQ(edit.layout, HeifExifLayout::kMetaRebuilt);
    EXPECT_TRUE(edit.new_item);
    const HeifFile new_file = ReadHeifFile(after);
    ASSERT_EQ(FindExifItem(new_file), std::optional<uint32_t>(edit.exif_item));
    EXPECT_TRUE(new_file.Item(edit.exif_item)->hidden);
    EXPECT_EQ(ReadItemData(after, new_file, edit.exif_item, 1 << 20), payload);
    ExpectOtherItemsKept(before, old_file, after, new_file, edit.exif_item);
    // The description: to the primary image, and to every gain map.
    std::vector<uint32_t> described;
    for (const ItemReference& reference : new_file.references) {
      // Assigns instead of appending, so all targets must come from a single 'cdsc' reference;
      // with several, just the last would be compared.
      if (reference.type == FourCc("cdsc") && reference.from == edit.exif_item) described = reference.to;
    }
    std::vector<uint32_t> expected = {1};
    // Only the gain map row has an item 9. The order counts as well: the primary image first,
    // giving {1, 9}.
    if (old_file.Item(9)) expected.push_back(9);
    EXPECT_EQ(described, expected);
    // The old meta box: in its place a 'free' box of its size and bytes, or rebuilt where it was.
    const Box* at_old_meta = nullptr;
    for (const Box& box : new_file.top) {
      // The old meta's offset identifies the box, whatever type now stands there.
      if (box.at == old_file.meta.at) at_old_meta = &box;
    }
    ASSERT_NE(at_old_meta, nullptr);
    if (row.meta_kept_in_place) {
      EXPECT_NE(at_old_meta->type, FourCc("free"));
    } else {
      EXPECT_EQ(at_old_meta->type, FourCc("free"));
      // An equal size keeps the boxes behind it at their offsets, which the file offsets in the
      // location table rely on.
      EXPECT_EQ(at_old_meta->size, old_file.meta.size);
      EXPECT_EQ(new_file.top.back().type, FourCc("meta"));
    }
    std::string difference;
    EXPECT_TRUE(SameHeifExceptExif(before, old_file, after, edit, payload, &difference)) << difference;
  }
}

// Readers take as many entries of 'iinf' as its count says: a box behind them must not hide the
// new item's entry.
TEST(HeifEdit, TheNewItemsEntryFollowsTheEntriesTheCountNames) {
  // With meta behind mdat, bytes can be inserted into meta without shifting the image data that
  // the location table points at.
  Bytes bytes = HeifBuilder().Item(Image(1)).Item(Image(2)).MetaAfterMdat().Build();
  // A box starts with a 4-byte size in front of its type, hence the 4 taken off. The lambda holds
  // `bytes` by reference and so searches the current content, also after the insertion below.
  const auto at = [&bytes](const std::string& type) {
    return static_cast<size_t>(std::search(bytes.begin(), bytes.end(), type.begin(), type.end()) - bytes.begin()) - 4;
  };
  const size_t iinf = at("iinf");
  const size_t iinf_end = iinf + bytes[iinf + 3];  // a small box: its size in the last byte
  const Bytes free_box = {0, 0, 0, 8, 'f', 'r', 'e', 'e'};
  bytes.insert(bytes.begin() + static_cast<long>(iinf_end), free_box.begin(), free_box.end());
  // The iinf box must take in the 8 inserted bytes. No carry is made here, so its size has to stay
  // below 256.
  bytes[iinf + 3] = static_cast<uint8_t>(bytes[iinf + 3] + 8);
  const size_t meta = at("meta");
  // The carry has to be worked out before the last byte is changed. For example, a last byte of
  // 252 gives 260: 1 is carried into this byte and the last one becomes 4.
  bytes[meta + 2] = static_cast<uint8_t>(bytes[meta + 2] + ((bytes[meta + 3] + 8) >> 8));
  bytes[meta + 3] = static_cast<uint8_t>(bytes[meta + 3] + 8);
  MemoryStream before(bytes, "photo.heic");
  const HeifFile old_file = ReadHeifFile(before);
  // The 'free' box lies inside iinf but is not in its count, so the reader still finds two items.
  ASSERT_EQ(old_file.items.size(), 2u);
  const Bytes payload = testing::ExifItemData(Data(50, 2));
  MemoryStream after({}, "photo.heic");
  const HeifExifEdit edit = WriteHeifExif(before, old_file, std::nullopt, payload, after);
  const HeifFile new_file = ReadHeifFile(after);
  EXPECT_EQ(FindExifItem(new_file), std::optional<uint32_t>(edit.exif_item));
  std::string difference;
  EXPECT_TRUE(SameHeifExceptExif(before, old_file, after, edit, payload, &difference)) << difference;
}

TEST(HeifEdit, AnExifItemThatItsLocationCannotPointAtRebuildsMeta) {
  // Two extents and no offset field (each at its item's base offset): two pieces of new data
  // cannot be pointed at in that shape, so the location table is written anew, with offsets.
  HeifBuilder builder;
  // Iloc takes version, offset size, length size and base offset size, so the 0 leaves extents
  // without an offset. The same table with a one-extent Exif item gets by with a new mdat, as a
  // row of the first test shows.
  builder.Item(Image(1)).Item(Exif(2, 0, 2)).Item(Image(3)).Reference("cdsc", 2, {1}).Iloc(1, 0, 4, 4);
  MemoryStream before(builder.Build(), "photo.heic");
  const HeifFile old_file = ReadHeifFile(before);
  const Bytes payload = testing::ExifItemData(Data(70, 1));
  MemoryStream after({}, "photo.heic");
  const HeifExifEdit edit = WriteHeifExif(before, old_file, 2u, payload, after);
  EXPECT_EQ(edit.layout, HeifExifLayout::kMetaRebuilt);
  const HeifFile new_file = ReadHeifFile(after);
  // Was 0 in the old file: the rebuilt table has gained an offset field.
  EXPECT_EQ(new_file.iloc.offset_size, 4);
  EXPECT_TRUE(edit.meta_freed);
  EXPECT_EQ(ReadItemData(after, new_file, 2, 1 << 20), payload);
  std::string difference;
  EXPECT_TRUE(SameHeifExceptExif(before, old_file, after, edit, payload, &difference)) << difference;
}

// Boxes follow one another without gaps, so a box appended behind stray bytes would have its
// header read from the wrong place. The edit must throw instead.
TEST(HeifEdit, FilesItCannotAppendToSafelyAreRefused) {
  struct Row {
    const char* name;
    Bytes bytes;
  };
  Bytes junk_behind = HeifBuilder().Item(Image(1)).Item(Exif(2)).Item(Image(3)).Reference("cdsc", 2, {1}).Build();
  junk_behind.insert(junk_behind.end(), {1, 2, 3});  // fewer bytes than a box header: readers pass over them
  const Row rows[] = {{"bytes that are no box behind the last box", junk_behind}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    MemoryStream before(row.bytes, "photo.heic");
    // Stands outside EXPECT_THROW because reading has to succeed; the refusal belongs to the write
    // alone.
    const HeifFile file = ReadHeifFile(before);
    MemoryStream after({}, "photo.heic");
    EXPECT_THROW(WriteHeifExif(before, file, 2u, testing::ExifItemData(Data(70, 1)), after), FormatError);
  }
}

// The check finds a change outside what the edit knowingly writes.
TEST(HeifEdit, TheCheckFindsAnyOtherChange) {
  HeifBuilder builder;
  builder.Item(Image(1)).Item(Exif(2)).Item(Image(3)).Reference("cdsc", 2, {1}).Reference("thmb", 3, {1});
  MemoryStream before(builder.Build(), "photo.heic");
  const HeifFile old_file = ReadHeifFile(before);
  const Bytes payload = testing::ExifItemData(Data(90, 1));
  MemoryStream written({}, "photo.heic");
  // The new data is longer than the old and item 3 lies behind it, so the old Exif bytes stay in
  // the file, no longer referred to.
  const HeifExifEdit edit = WriteHeifExif(before, old_file, 2u, payload, written);
  // Returns the offset of the type's first letter, not of the box. A type that is absent would
  // give the file's size, which is no valid index.
  const auto find = [&written](const std::string& type) {
    const Bytes& b = written.bytes();
    return static_cast<uint64_t>(std::search(b.begin(), b.end(), type.begin(), type.end()) - b.begin());
  };
  struct Row {
    const char* name;
    uint64_t at;
  };
  // Offsets count from the type: 4 bytes on is the major brand in 'ftyp', and 5 on is the low byte
  // of the referring item's number in 'thmb', where 3 becomes 2. In the location entry, 2 + 2 + 2
  // + 2 skips item number, construction method, data reference and extent count; 3 more reaches
  // the offset's last byte, so the place shifts by one. Ranges taken from `before` hold in the
  // written file because that data did not move.
  const Row rows[] = {
      {"a property's byte", find("ispe") + 10},
      {"the brand", find("ftyp") + 4},
      {"a reference", find("thmb") + 5},
      {"another item's place", old_file.Location(3)->entry_at + 2 + 2 + 2 + 2 + 3},
      {"another item's data", ItemRanges(before, old_file, 3)[0].at + 7},
      {"the old Exif data, which nothing refers to now", ItemRanges(before, old_file, 2)[0].at},
      {"the new Exif data", written.Size() - 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    MemoryStream after(written.bytes(), "photo.heic");
    Bytes changed = after.bytes();
    // Flipping a single bit is the smallest damage there is, and it always alters the byte.
    changed[row.at] ^= 0x01;
    MemoryStream damaged(changed, "photo.heic");
    std::string difference;
    EXPECT_FALSE(SameHeifExceptExif(before, old_file, damaged, edit, payload, &difference));
    // A refusal must also say what differs.
    EXPECT_FALSE(difference.empty());
  }
}

}  // namespace
}  // namespace viva
