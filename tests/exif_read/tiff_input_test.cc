/*
 * Checks that TiffInput answers alike from a memory block and from a window into a stream, and
 * that the IFD walk over it reports where it stopped. Inputs lays one byte array out both ways,
 * and the tests that use it run the same expectations on either reader. The caller passes the byte
 * order in, so those tests repeat for Intel and Motorola. The walk tests write a table with
 * ByteWriter and compare what the visitor sees with the returned IfdTableRead.
 */
#include "exif_read/tiff_input.h"

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/stream.h"
#include "support/builders.h"

namespace viva {
namespace {

using testing::Bytes;

// The same bytes read through both kinds of input: in memory, and through a stream window that
// begins `lead` bytes into the stream (a JPEG's bytes in front of the TIFF header).
struct Inputs {
  // The five 0xEE bytes in front show up in a result if the window forgets its base. The memory
  // input points at the member copy, because the argument may be a temporary.
  explicit Inputs(const Bytes& tiff, bool intel) : bytes(tiff) {
    Bytes file(5 + tiff.size(), 0xEE);
    std::copy(tiff.begin(), tiff.end(), file.begin() + 5);
    stream = std::make_unique<MemoryStream>(file);
    memory = std::make_unique<TiffInput>(bytes.data(), bytes.size(), intel);
    window = std::make_unique<TiffInput>(*stream, 5, intel);
  }
  // Members are destroyed in reverse order, so the bytes and the stream must stand before the two
  // readers that use them.
  Bytes bytes;
  std::unique_ptr<MemoryStream> stream;
  std::unique_ptr<TiffInput> memory;
  std::unique_ptr<TiffInput> window;
};

TEST(TiffInputTest, AReadPastTheEndGivesTheBytesThereAndZerosNeverStaleBytes) {
  for (const bool intel : {true, false}) {
    SCOPED_TRACE(intel ? "Intel" : "Motorola");
    Inputs inputs({0x12, 0x34, 0x56, 0x78, 0x9A}, intel);
    for (const TiffInput* tiff : {inputs.memory.get(), inputs.window.get()}) {
      EXPECT_EQ(tiff->size(), 5u);
      // Filled with 0xAA so that a byte which Read leaves untouched cannot pass for a zero.
      uint8_t buffer[4] = {0xAA, 0xAA, 0xAA, 0xAA};
      EXPECT_EQ(tiff->Read(3, buffer, 4), 2u);
      EXPECT_EQ(Bytes(buffer, buffer + 4), (Bytes{0x78, 0x9A, 0, 0}));
      EXPECT_EQ(tiff->Read(9, buffer, 4), 0u);
      EXPECT_EQ(Bytes(buffer, buffer + 4), (Bytes{0, 0, 0, 0}));
      EXPECT_EQ(tiff->U16(0), intel ? 0x3412u : 0x1234u);
      EXPECT_EQ(tiff->U32(1), intel ? 0x9A785634u : 0x3456789Au);
      // Bytes 2 to 5 are needed and the last is byte 4: a number cut short is no number, while
      // ZeroFilled below accepts the same shortage.
      EXPECT_EQ(tiff->U32(2), std::nullopt);
      // Offset plus size would wrap around to 1 here, so a bounds check that adds the two would
      // let it through.
      EXPECT_EQ(tiff->U16(UINT64_MAX), std::nullopt);
      // The bytes that are there and zeros: 78 9A 00 00.
      EXPECT_EQ(tiff->ZeroFilled(3, 4), intel ? 0x9A78u : 0x789A0000u);
      EXPECT_TRUE(tiff->Holds(5, 0));
      EXPECT_FALSE(tiff->Holds(1, UINT64_MAX));
    }
  }
}

TEST(TiffInputTest, AStreamWindowEndsWhereItIsToldToAndNeverReadsPastIt) {
  MemoryStream stream(Bytes{0, 1, 2, 3, 4, 5, 6, 7, 8, 9});
  // Base 2 and length 4 cover stream bytes 2 to 5. Bytes 6 and 7 exist in the stream, yet the read
  // must give zeros for them.
  const TiffInput tiff(stream, 2, true, 4);
  EXPECT_EQ(tiff.size(), 4u);
  uint8_t buffer[6];
  EXPECT_EQ(tiff.Read(0, buffer, 6), 4u);
  EXPECT_EQ(Bytes(buffer, buffer + 6), (Bytes{2, 3, 4, 5, 0, 0}));
  // A window that begins past the stream's end holds nothing.
  EXPECT_EQ(TiffInput(stream, 12, true).size(), 0u);
}

TEST(TiffInputTest, TheByteOrderMarkIsIIOrMMAndNothingElse) {
  const struct {
    Bytes bytes;
    std::optional<bool> mark;
  } rows[] = {{{'I', 'I', 42, 0}, true}, {{'M', 'M', 0, 42}, false}, {{'I', 'M'}, std::nullopt},
              {{'I'}, std::nullopt}};
  for (const auto& row : rows) {
    // The reader is always told Intel, so the false expected for "MM" can only come from the
    // bytes.
    const TiffInput tiff(row.bytes.data(), row.bytes.size(), true);
    EXPECT_EQ(ByteOrderMark(tiff), row.mark);
  }
}

// An IFD of three entries at offset 8, in the given byte order.
Bytes ThreeEntryIfd(bool intel) {
  testing::ByteWriter w(intel);
  w.Text(intel ? "II" : "MM");
  w.U16(42);
  w.U32(8);
  w.U16(3);
  for (uint16_t tag : {0x0100, 0x0101, 0x8769}) {
    w.U16(tag);
    w.U16(4);
    w.U32(1);
    // The value is derived from the tag, so the visitor can tell that both fields came from the
    // same entry.
    w.U32(tag + 1u);
  }
  w.U32(0x1234);
  return w.bytes();
}

TEST(TiffInputTest, ForEachIfdEntryVisitsWholeEntriesInOrderAndSaysWhereItStopped) {
  for (const bool intel : {true, false}) {
    SCOPED_TRACE(intel ? "Intel" : "Motorola");
    const Bytes ifd = ThreeEntryIfd(intel);
    // The table is 50 bytes: header 0 to 7, count at 8, entries at 10, 22 and 34, link at 46. Five
    // bytes fewer leave 45, one short of the third entry's end. Stopping at the limit still counts
    // as whole; a stop by the visitor does not.
    const struct {
      const char* name;
      size_t size;           // the bytes in reach
      uint32_t limit;
      size_t stop_after;     // the visitor asks to stop after this many entries
      uint32_t visited;
      bool whole;
    } rows[] = {
        {"all", ifd.size(), UINT32_MAX, 99, 3, true},
        {"the last entry cut short", ifd.size() - 5, UINT32_MAX, 99, 2, false},
        {"the count cut short", 9, UINT32_MAX, 99, 0, false},
        {"a limit below the count", ifd.size(), 2, 99, 2, true},
        {"the visitor stops", ifd.size(), UINT32_MAX, 1, 1, false},
    };
    for (const auto& row : rows) {
      SCOPED_TRACE(row.name);
      Inputs inputs(Bytes(ifd.begin(), ifd.begin() + static_cast<std::ptrdiff_t>(row.size)), intel);
      for (const TiffInput* tiff : {inputs.memory.get(), inputs.window.get()}) {
        std::vector<std::pair<uint16_t, uint64_t>> seen;
        const IfdTableRead read = ForEachIfdEntry(*tiff, 8, [&](const IfdEntry& entry, uint64_t at) {
          seen.push_back({entry.tag, at});
          EXPECT_EQ(entry.value_field, entry.tag + 1u);
          return seen.size() < row.stop_after;
        }, row.limit);
        EXPECT_EQ(read.visited, row.visited);
        EXPECT_EQ(read.whole(), row.whole);
        EXPECT_EQ(read.has_count, row.size >= 10);
        if (read.has_count) {
          EXPECT_EQ(read.count, 3u);
          // Computed from the stored count, 8 + 2 + 3 * 12 = 46, even when the walk ended earlier.
          EXPECT_EQ(read.link_offset, 46u);
        }
        using Seen = std::vector<std::pair<uint16_t, uint64_t>>;
        const Seen all = {{0x0100, 10}, {0x0101, 22}, {0x8769, 34}};
        EXPECT_EQ(seen, Seen(all.begin(), all.begin() + read.visited));
      }
    }
  }
}

TEST(TiffInputTest, AnIfdOfManyEntriesIsReadAcrossSeveralReads) {
  // 200 entries: more than one read's worth of the table.
  testing::ByteWriter w(true);
  w.Text("II");
  w.U16(42);
  w.U32(8);
  w.U16(200);
  for (uint16_t tag = 0; tag < 200; ++tag) {
    w.U16(tag);
    w.U16(3);
    // Type 3 is a SHORT. In Intel order the 32-bit write below puts its two bytes first in the
    // value field, where SingleNumber looks.
    w.U32(1);
    w.U32(tag);
  }
  w.U32(0);
  const TiffInput tiff(w.bytes().data(), w.bytes().size(), true);
  uint32_t expected = 0;
  const IfdTableRead read = ForEachIfdEntry(tiff, 8, [&](const IfdEntry& entry, uint64_t at) {
    EXPECT_EQ(entry.tag, expected);
    EXPECT_EQ(at, 10 + 12u * expected);
    uint32_t number = 0;
    EXPECT_TRUE(SingleNumber(entry, true, &number));
    EXPECT_EQ(number, expected);
    ++expected;
    return true;
  });
  EXPECT_TRUE(read.whole());
  EXPECT_EQ(expected, 200u);
}

}  // namespace
}  // namespace viva
