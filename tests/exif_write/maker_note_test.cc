#include "exif_write/maker_note.h"

#include <gtest/gtest.h>

#include "exif_read/tiff_input.h"
#include "exif_write/exif_rewrite.h"
#include "platform/errors.h"
#include "rewrite_fixtures.h"

namespace viva {
namespace {

using testing::ByteWriter;
using testing::Bytes;
using testing::Concat;
using testing::JpegWithTiff;
using testing::kJpegExifBase;
using testing::RequestFor;
using testing::RunRewrite;
using testing::Slice;
using testing::U16At;
using testing::U32At;

// An IFD entry in the writer's byte order; `value` is the offset, or an inline value of 4 bytes.
void IfdEntry(ByteWriter& w, uint16_t tag, uint16_t type, uint32_t count, uint32_t value) {
  w.U16(tag);
  w.U16(type);
  w.U32(count);
  w.U32(value);
}

// An IFD entry whose 4-byte value field holds these bytes as they stand.
void IfdEntryBytes(ByteWriter& w, uint16_t tag, uint16_t type, uint32_t count, const Bytes& field) {
  w.U16(tag);
  w.U16(type);
  w.U32(count);
  w.Append(field);
}

Bytes Text(const std::string& text) { return Bytes(text.begin(), text.end()); }
Bytes Zeros(size_t n) { return Bytes(n, 0); }

// ---------------------------------------------------------------------------------------------
// FindMakerNoteIfd on the bytes alone: the MakerNote stands at TIFF offset 100 of a stream whose
// TIFF header is at 0, so the offsets inside it run from 100 to 100 + count.

constexpr uint32_t kAt = 100;

uint8_t Locate(bool intel, const Bytes& block, uint32_t count) {
  MemoryStream stream(Concat({Zeros(kAt), block}));
  return FindMakerNoteIfd(TiffInput(stream, 0, intel), count, kAt);
}

// An IFD of one entry: UNDEFINED, 8 bytes at `offset`, out of line (14 bytes).
Bytes OneOutOfLineEntry(bool intel, uint32_t offset, uint16_t type = 7, uint32_t count = 8) {
  ByteWriter w(intel);
  w.U16(1);
  IfdEntry(w, 1, type, count, offset);
  return w.bytes();
}

// An IFD of `n` entries, all SHORT inline, except `out_of_line` (out of line, inside the block)
// and `malformed` (type 0); -1 for none. 2 + 12 n + 4 bytes, then 16 bytes of data.
Bytes TwentyEntries(int out_of_line, int malformed, int n = 20) {
  ByteWriter w(true);
  w.U16(static_cast<uint16_t>(n));
  for (int e = 0; e < n; ++e) {
    if (e == out_of_line) {
      IfdEntry(w, static_cast<uint16_t>(e + 1), 4, 2, kAt + 2 + 12 * n + 4);
    } else if (e == malformed) {
      IfdEntry(w, static_cast<uint16_t>(e + 1), 0, 1, 0);
    } else {
      IfdEntry(w, static_cast<uint16_t>(e + 1), 3, 1, 7);
    }
  }
  w.Append(Zeros(4 + 16));
  return w.bytes();
}

TEST(FindMakerNoteIfd, AnswersByTheHeaderTheCandidatesAndTheEntryChecks) {
  auto sized = [](const Bytes& b) { return static_cast<uint32_t>(b.size()); };
  const Bytes at_start = Concat({OneOutOfLineEntry(true, kAt + 6)});
  const Bytes after_17_zeros = Concat({Zeros(17), OneOutOfLineEntry(true, kAt)});
  const Bytes after_18_zeros = Concat({Zeros(18), OneOutOfLineEntry(true, kAt)});
  const Bytes five_letters = Concat({Text("ABCDE"), Zeros(3), OneOutOfLineEntry(true, kAt)});
  const Bytes five_letters_mm = Concat({Text("ABCDE"), Zeros(3), OneOutOfLineEntry(false, kAt)});
  const Bytes sixteen_letters = Concat({Text("ABCDEFGHIJKLMNOP"), OneOutOfLineEntry(true, kAt)});
  const Bytes seventeen_letters = Concat({Text("ABCDEFGHIJKLMNOPQ"), OneOutOfLineEntry(true, kAt)});
  const Bytes seventeen_then_gap =
      Concat({Text("ABCDEFGHIJKLMNOPQ"), Zeros(1), OneOutOfLineEntry(true, kAt)});
  const Bytes ten_letters = Concat({Text("ABCDEFGHIJ"), OneOutOfLineEntry(true, kAt)});
  // An all-inline IFD at 0, and an IFD with an out-of-line value right behind it, at 14.
  ByteWriter inline_first(true);
  inline_first.U16(1);
  IfdEntry(inline_first, 1, 3, 1, 5);
  inline_first.Append(OneOutOfLineEntry(true, kAt));
  ByteWriter malformed_first(true);
  malformed_first.U16(1);
  IfdEntry(malformed_first, 1, 0, 1, 5);
  malformed_first.Append(OneOutOfLineEntry(true, kAt));
  const Bytes empty_ifd = Zeros(30);

  struct Case {
    const char* name;
    bool intel;
    Bytes block;
    uint32_t count;
    uint8_t expected;
  };
  const Case cases[] = {
      {"13 bytes are too few to search", true, at_start, 13, 255},
      {"14 bytes hold an IFD at the start", true, at_start, 14, 0},
      {"a first byte below 64 lets candidates run from 0 to 17", true, after_17_zeros,
       sized(after_17_zeros), 17},
      {"a start at 18 is never tried", true, after_18_zeros, sized(after_18_zeros), 255},
      {"five letters and a zero byte: the IFD at 8 after candidates 5 to 7 fail", true,
       five_letters, sized(five_letters), 8},
      {"the same in Motorola order", false, five_letters_mm, sized(five_letters_mm), 8},
      {"16 letters: first candidate 16", true, sixteen_letters, sized(sixteen_letters), 16},
      {"17 letters: candidates 16 and 17 only", true, seventeen_letters, sized(seventeen_letters),
       17},
      {"17 letters, IFD at 18: not found", true, seventeen_then_gap, sized(seventeen_then_gap),
       255},
      {"a header leaving 13 bytes is too long", true, ten_letters, 23, 255},
      {"a header leaving 14 bytes is searched", true, ten_letters, 24, 10},
      {"an all-inline IFD answers 255 and ends the search", true, inline_first.bytes(), 28, 255},
      {"a rejected first IFD lets the search go on", true, malformed_first.bytes(), 28, 14},
      {"eight passing entries and an out-of-line value pass early", true, TwentyEntries(2, 8), 262,
       0},
      {"a malformed eighth entry rejects", true, TwentyEntries(2, 7), 262, 255},
      {"without an out-of-line value every entry is checked", true, TwentyEntries(10, 8), 262, 255},
      {"an out-of-line ninth entry passes at once", true, TwentyEntries(8, 9), 262, 0},
      {"fewer than eight entries must all pass", true, TwentyEntries(0, -1, 5), 82, 0},
      {"an offset at offset + count passes", true, OneOutOfLineEntry(true, kAt + 14), 14, 0},
      {"an offset past offset + count fails", true, OneOutOfLineEntry(true, kAt + 15), 14, 255},
      {"an offset at the first byte passes", true, OneOutOfLineEntry(true, kAt), 14, 0},
      {"an offset below the first byte fails", true, OneOutOfLineEntry(true, kAt - 1), 14, 255},
      {"type 11 is known", true, OneOutOfLineEntry(true, kAt, 11, 2), 14, 0},
      {"type 12 is rejected", true, OneOutOfLineEntry(true, kAt, 12, 1), 14, 255},
      {"type 0 is rejected", true, OneOutOfLineEntry(true, kAt, 0, 8), 14, 255},
      {"count 0 is rejected", true, OneOutOfLineEntry(true, kAt, 7, 0), 14, 255},
      {"65535 bytes pass", true, OneOutOfLineEntry(true, kAt, 1, 65535), 14, 0},
      {"65536 bytes fail", true, OneOutOfLineEntry(true, kAt, 1, 65536), 14, 255},
      {"a size of 2^32 bytes fails, not wraps", true, OneOutOfLineEntry(true, kAt, 5, 0x20000000),
       14, 255},
      {"entry count 0 everywhere", true, empty_ifd, 30, 255},
      {"12 n above count rejects", true, TwentyEntries(0, -1, 2), 23, 255},
      {"the photo ends inside the text header", true, Text("ABC"), 30, 255},
      {"the photo ends inside the entry", true, Slice(OneOutOfLineEntry(true, kAt), 0, 9), 14, 255},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Locate(c.intel, c.block, c.count), c.expected);
  }
}

// ---------------------------------------------------------------------------------------------
// The rewrite of a photo whose Exif IFD holds a MakerNote and, right behind it, a UserComment
// "OUTSIDE!". The TIFF structure, by offset:
//   0    header, IFD0 at 8
//   8    IFD0: the Exif IFD pointer (26)
//   26   Exif IFD: MakerNote (count, at 56), UserComment (8 bytes, behind the MakerNote's bytes)
//   56   the MakerNote's bytes
// In the output, IFD0 gains the GPS pointer (8..38), the Exif IFD follows (38..68) and the
// MakerNote's copy is appended at 68: MakerNoteShift is 12.

constexpr uint32_t kMakerNoteAt = 56;
constexpr uint32_t kCopyAt = 68;

// With a `gap`, that many zero bytes stand in front of the MakerNote, which then starts at 56 + gap
// (and its copy still at 68).
Bytes PhotoWithMakerNote(bool intel, const Bytes& maker_note, uint32_t count, uint32_t gap = 0) {
  ByteWriter w(intel);
  w.Text(intel ? "II" : "MM");
  w.U16(42);
  w.U32(8);
  w.U16(1);
  IfdEntry(w, 34665, 4, 1, 26);
  w.U32(0);
  w.U16(2);
  IfdEntry(w, 37500, 7, count, kMakerNoteAt + gap);
  IfdEntry(w, 37510, 7, 8, kMakerNoteAt + gap + static_cast<uint32_t>(maker_note.size()));
  w.U32(0);
  w.Append(Zeros(gap));
  w.Append(maker_note);
  w.Text("OUTSIDE!");
  return JpegWithTiff(w.bytes());
}

// The bytes of the output from TIFF offset `at` on.
Bytes OutputAt(const Bytes& output, uint32_t at, size_t n) { return Slice(output, kJpegExifBase + at, n); }

// The MakerNote's value offset in the output's Exif IFD (the output is in Intel order).
uint32_t OutputMakerNoteOffset(const Bytes& output) {
  const size_t tiff = kJpegExifBase;
  const uint32_t ifd0 = U32At(output, tiff + 4);
  uint32_t exif = 0;
  for (uint32_t e = 0; e < U16At(output, tiff + ifd0); ++e) {
    const size_t entry = tiff + ifd0 + 2 + 12 * e;
    if (U16At(output, entry) == 34665) exif = U32At(output, entry + 8);
  }
  for (uint32_t e = 0; exif != 0 && e < U16At(output, tiff + exif); ++e) {
    const size_t entry = tiff + exif + 2 + 12 * e;
    if (U16At(output, entry) == 37500) return U32At(output, entry + 8);
  }
  return 0;
}

// The value offset of `tag` in the output's IFD0 (`in_exif` false) or Exif IFD; 0 when absent.
uint32_t OutputValueOffset(const Bytes& output, uint16_t tag, bool in_exif) {
  const size_t tiff = kJpegExifBase;
  uint32_t ifd = U32At(output, tiff + 4);
  if (in_exif) {
    uint32_t exif = 0;
    for (uint32_t e = 0; e < U16At(output, tiff + ifd); ++e) {
      const size_t entry = tiff + ifd + 2 + 12 * e;
      if (U16At(output, entry) == 34665) exif = U32At(output, entry + 8);
    }
    if (exif == 0) return 0;
    ifd = exif;
  }
  for (uint32_t e = 0; e < U16At(output, tiff + ifd); ++e) {
    const size_t entry = tiff + ifd + 2 + 12 * e;
    if (U16At(output, entry) == tag) return U32At(output, entry + 8);
  }
  return 0;
}

// A MakerNote that cannot be relocated safely keeps its TIFF offset: its entry still names `at`
// and the photo's bytes from `first` to `end` (the block and what its IFD refers to outside it)
// stand unchanged, in the photo's byte order, at the same TIFF offsets of the output.
void ExpectKeptInPlace(const Bytes& photo, const Bytes& output, uint32_t at, uint32_t first,
                       uint32_t end) {
  EXPECT_EQ(OutputMakerNoteOffset(output), at);
  EXPECT_EQ(OutputAt(output, first, end - first), Slice(photo, kJpegExifBase + first, end - first));
}

// A MakerNote of 142 bytes: the header "Maker\0" and two zero bytes, then at 8 an IFD of nine
// entries, its link 12 34 56 78 at 118, and its data from 122. TIFF offsets of the entries' values
// (the block starts at 56, ends before 198):
//   e0 SHORT 0x1234 inline             e5 UNDEFINED 6 at 192 (136), ending at the last byte
//   e1 LONG 2 at 178 (block byte 122)  e6 BYTE "WXYZ" inline
//   e2 ASCII "Canon" at 186 (130)      e7 SSHORT -2, 3 inline
//   e3 RATIONAL 1 at 198: offset + count, the first byte behind the block (the UserComment)
//   e4 SHORT 4 at 194 (138): starts inside, runs 4 bytes past the block
//   e8 LONG 2 at 8: below the block (IFD0); the search passes early and never checks it
Bytes NineEntryMakerNote(bool intel) {
  ByteWriter w(intel);
  w.Text("Maker");
  w.Append(Zeros(3));
  w.U16(9);
  w.U16(1);
  w.U16(3);
  w.U32(1);
  w.U16(0x1234);
  w.U16(0);
  IfdEntry(w, 2, 4, 2, 178);
  IfdEntry(w, 3, 2, 6, 186);
  IfdEntry(w, 4, 5, 1, 198);
  IfdEntry(w, 5, 3, 4, 194);
  IfdEntry(w, 6, 7, 6, 192);
  IfdEntryBytes(w, 7, 1, 4, Text("WXYZ"));
  w.U16(8);
  w.U16(8);
  w.U32(2);
  w.U16(0xFFFE);
  w.U16(3);
  IfdEntry(w, 9, 4, 2, 8);
  w.Append({0x12, 0x34, 0x56, 0x78});
  w.U32(0x11223344);
  w.U32(0x55667788);
  w.Append(testing::AsciiZ("Canon"));
  w.Append({0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6});
  return w.bytes();
}

// Values outside the block (behind it, across its end, below it in IFD0) cannot travel with a
// relocated block: the block and all it refers to keep their TIFF offsets, in either byte order.
TEST(MakerNoteRelocation, IfdWithValuesOutsideTheBlockKeepsItsPlaceAndItsBytes) {
  for (const bool intel : {true, false}) {
    SCOPED_TRACE(intel ? "Intel order" : "Motorola order");
    const Bytes photo = PhotoWithMakerNote(intel, NineEntryMakerNote(intel), 142);
    const testing::RewriteRun run = testing::RunRebuild(photo, RequestFor(kJpegExifBase, 16));
    ASSERT_EQ(run.result, ExifRewriteResult::kRewritten);
    EXPECT_TRUE(run.messages.empty());
    // e8 names IFD0's first bytes (8), e3 and e4 the UserComment behind the block (up to 206).
    ExpectKeptInPlace(photo, run.output, kMakerNoteAt, 8, 206);
    EXPECT_GE(U32At(run.output, kJpegExifBase + 4), 206u) << "IFD0 moves behind the kept extent";
  }
}

// A small Canon-like MakerNote of 34 bytes at `at`: an IFD at 0 with one LONG 2 at block byte 18,
// and a footer "II*\0" or "MM\0*" with a recorded offset in its last 8 bytes.
Bytes FooterMakerNote(bool intel, const Bytes& footer, uint32_t at) {
  ByteWriter w(intel);
  w.U16(1);
  IfdEntry(w, 1, 4, 2, at + 18);
  w.U32(0);
  w.U32(0x01020304);
  w.U32(0x05060708);
  w.Append(footer);
  return w.bytes();
}

TEST(MakerNoteRelocation, OffsetFooterMovesWithTheOffsets) {
  struct Case {
    const char* name;
    bool intel;
    Bytes footer;
    Bytes expected_footer;
    uint32_t gap = 0;  // MakerNoteShift is 12 - gap
    bool kept = false;  // a Motorola photo's block keeps its place and its bytes, footer included
  };
  const Case cases[] = {
      {"a footer naming the block's own offset names the copy's", true,
       {'I', 'I', 42, 0, 56, 0, 0, 0}, {'I', 'I', 42, 0, 68, 0, 0, 0}},
      {"a block that moves down by 188 bytes", true,
       {'I', 'I', 42, 0, 0, 1, 0, 0}, {'I', 'I', 42, 0, 68, 0, 0, 0}, 200},
      {"a footer that would name a place before the TIFF header stays", true,
       {'I', 'I', 42, 0, 50, 0, 0, 0}, {'I', 'I', 42, 0, 50, 0, 0, 0}, 200},
      {"a footer of a block moved before moves by as much", true,
       {'I', 'I', 42, 0, 50, 0, 0, 0}, {'I', 'I', 42, 0, 62, 0, 0, 0}},
      {"a Motorola photo's block and footer keep their place and bytes", false,
       {'M', 'M', 0, 42, 0, 0, 0, 56}, {'M', 'M', 0, 42, 0, 0, 0, 56}, 0, true},
      {"a footer in the other byte order is left alone", true,
       {'M', 'M', 0, 42, 0, 0, 0, 56}, {'M', 'M', 0, 42, 0, 0, 0, 56}},
      {"an offset no Exif segment can hold is no footer", true,
       {'I', 'I', 42, 0, 0, 0, 1, 0}, {'I', 'I', 42, 0, 0, 0, 1, 0}},
      {"other bytes are no footer", true,
       {'I', 'I', 43, 0, 56, 0, 0, 0}, {'I', 'I', 43, 0, 56, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes photo =
        PhotoWithMakerNote(c.intel, FooterMakerNote(c.intel, c.footer, 56 + c.gap), 34, c.gap);
    const testing::RewriteRun run = testing::RunRebuild(photo, RequestFor(kJpegExifBase, 16));
    ASSERT_EQ(run.result, ExifRewriteResult::kRewritten);
    if (c.kept) {
      ExpectKeptInPlace(photo, run.output, kMakerNoteAt, kMakerNoteAt, kMakerNoteAt + 34);
      EXPECT_EQ(OutputAt(run.output, kMakerNoteAt + 26, 8), c.expected_footer);
      continue;
    }
    ByteWriter expected(true);
    expected.U16(1);
    IfdEntry(expected, 1, 4, 2, 86);
    expected.U32(0);
    expected.U32(0x01020304);
    expected.U32(0x05060708);
    expected.Append(c.expected_footer);
    EXPECT_EQ(OutputAt(run.output, kCopyAt, 34), expected.bytes());
  }
}

TEST(MakerNoteRelocation, IfdThatRunsPastTheBlockKeepsItsPlaceWithTheBytesItCovers) {
  // A MakerNote of 112 bytes (56..168): "Maker", three zero bytes, and at 8 an IFD of nine entries,
  // the first a LONG 2 at 156 (block byte 100), the others one SHORT each. The IFD at 8 needs
  // 8 + 2 + 108 + 4 = 122 bytes: its table and link end at 178, 10 bytes past the block, in the
  // UserComment. A reader finds the IFD's bytes only where they were, so 56..178 keep their place.
  ByteWriter w(true);
  w.Text("Maker");
  w.Append(Zeros(3));
  w.U16(9);
  IfdEntry(w, 1, 4, 2, 156);
  for (uint16_t e = 1; e < 9; ++e) IfdEntry(w, static_cast<uint16_t>(e + 1), 3, 1, e);
  w.Append(Zeros(2));
  const Bytes maker_note = w.bytes();
  const Bytes photo = PhotoWithMakerNote(true, maker_note, 112);
  const testing::RewriteRun run = testing::RunRebuild(photo, RequestFor(kJpegExifBase, 16));
  ASSERT_EQ(run.result, ExifRewriteResult::kRewritten);
  EXPECT_TRUE(run.messages.empty());
  ExpectKeptInPlace(photo, run.output, kMakerNoteAt, kMakerNoteAt, 178);
  // The UserComment is an ordinary value: carried behind the kept stretch, its bytes whole.
  const uint32_t comment = OutputValueOffset(run.output, 37510, true);
  EXPECT_GE(comment, 178u);
  EXPECT_EQ(OutputAt(run.output, comment, 8), Text("OUTSIDE!"));
}

TEST(MakerNoteRelocation, BlockTooShortForItsIfdKeepsItsPlaceAsAWhole) {
  // 20 bytes (56..76): seven zero bytes, then an IFD at 7 whose one entry (UNDEFINED 8 at 60) ends
  // at block byte 21, one past the block. A start needs its count and one entry inside the block
  // (7 + 14 > 20): the block reads as no IFD and keeps its place as it stands.
  ByteWriter w(true);
  w.Append(Zeros(7));
  w.U16(1);
  IfdEntry(w, 1, 7, 8, 60);
  const Bytes photo = PhotoWithMakerNote(true, w.bytes(), 20);
  const testing::RewriteRun run = RunRewrite(photo, RequestFor(kJpegExifBase, 16));
  ASSERT_EQ(run.result, ExifRewriteResult::kRewritten);
  EXPECT_TRUE(run.messages.empty());
  ExpectKeptInPlace(photo, run.output, kMakerNoteAt, kMakerNoteAt, kMakerNoteAt + 20);
}

TEST(MakerNoteRelocation, MakerNoteOfFourBytesIsCopiedIntoTheValueFieldUnsearched) {
  testing::TiffBuilder tiff(false);
  const int ifd0 = tiff.AddIfd();
  const int exif = tiff.AddIfd();
  tiff.AddPointer(ifd0, 34665, exif);
  tiff.Add(exif, 37500, 7, 4, {0x00, 0x01, 0x02, 0x03});
  const Bytes photo = JpegWithTiff(tiff.Build());
  MemoryStream source(photo);
  const std::optional<ExifPreScan> scan = PreScanPhoto(source, RequestFor(kJpegExifBase, 16));
  ASSERT_TRUE(scan);
  EXPECT_EQ(scan->MakerNoteIfdStart, 255);
  EXPECT_EQ(scan->maker_note_count, 0u);

  const testing::RewriteRun run = RunRewrite(photo, RequestFor(kJpegExifBase, 16));
  ASSERT_EQ(run.result, ExifRewriteResult::kRewritten);
  // IFD0 at 8 (the Exif pointer and the GPS pointer, 30 bytes), the Exif IFD at 38.
  EXPECT_EQ(OutputAt(run.output, 38, 14), (Bytes{1, 0, 0x7C, 0x92, 7, 0, 4, 0, 0, 0, 0, 1, 2, 3}));
}

TEST(MakerNoteRelocation, OnlyTheMakerNoteThatWasSearchedKeepsItsPlace) {
  // IFD0 holds a MakerNote entry of its own, with the nine-entry bytes at another place: what the
  // search found in the Exif IFD's MakerNote says nothing about that block, which is copied plainly.
  const Bytes maker_note = NineEntryMakerNote(true);
  ByteWriter w(true);
  w.Text("II");
  w.U16(42);
  w.U32(8);
  w.U16(2);  // IFD0, 8..38
  IfdEntry(w, 34665, 4, 1, 38);
  IfdEntry(w, 37500, 7, 142, 68 + 142);
  w.U32(0);
  w.U16(2);  // the Exif IFD, 38..68
  IfdEntry(w, 37500, 7, 142, 68);
  IfdEntry(w, 37510, 7, 8, 68 + 142 + 142);
  w.U32(0);
  // The Exif IFD's MakerNote at 68: the nine-entry block with its offsets 12 higher (it sits 12
  // bytes further than at 56); IFD0's at 210 keeps them as they are.
  ByteWriter shifted(true);
  shifted.Append(Slice(maker_note, 0, 10));
  for (int e = 0; e < 9; ++e) {
    const size_t at = 10 + 12 * e;
    shifted.Append(Slice(maker_note, at, 8));
    const uint32_t value = U32At(maker_note, at + 8);
    const bool out_of_line = e >= 1 && e <= 5;
    shifted.U32(out_of_line ? value + 12 : value);
  }
  shifted.Append(Slice(maker_note, 118, 24));
  w.Append(shifted.bytes());
  w.Append(maker_note);
  w.Text("OUTSIDE!");
  const Bytes photo = JpegWithTiff(w.bytes());

  const testing::RewriteRun run = testing::RunRebuild(photo, RequestFor(kJpegExifBase, 16));
  ASSERT_EQ(run.result, ExifRewriteResult::kRewritten);
  // The searched block's values reach IFD0 (e8 at 8) and IFD0's block (e3 at 210..218): it keeps
  // its place at 68 with 8..218 as they stand, and IFD0 moves behind that stretch.
  ExpectKeptInPlace(photo, run.output, 68, 8, 218);
  EXPECT_GE(U32At(run.output, kJpegExifBase + 4), 218u);
  // IFD0's own block is another block: a plain copy of its bytes, wherever it lands.
  const uint32_t other = OutputValueOffset(run.output, 37500, false);
  EXPECT_GE(other, 218u);
  EXPECT_EQ(OutputAt(run.output, other, 142), maker_note);
}

// ---------------------------------------------------------------------------------------------
// Where the values of a MakerNote IFD go. The block: 100 bytes at TIFF offset 1000, its IFD at 10
// (entry count at 1010, entries from 1012).

TEST(MakerNoteValuePlanner, ValuesOutsideTheBlockOrOverRewrittenBytesAreAppended) {
  using Place = MakerNoteValuePlace;
  // Entry 0 out of line (1012..1024, its offset at 1020..1024), entry 1 one SHORT inline
  // (1024..1036, of whose value field 1032..1036 the SHORT takes 1032..1034); the link 1036..1040.
  auto planner = [](bool intel) {
    MakerNoteValuePlanner p(1000, 100, 10, intel);
    p.AddTableEntry(4, 2);
    p.AddTableEntry(3, 1);
    return p;
  };
  struct Case {
    const char* name;
    bool intel;
    uint32_t offset;
    uint16_t type;
    uint32_t count;
    Place expected;
  };
  const Case cases[] = {
      {"inside", true, 1050, 4, 2, Place::kInsideCopy},
      {"ending at the last byte", true, 1092, 4, 2, Place::kInsideCopy},
      {"running one byte past", true, 1093, 4, 2, Place::kAppended},
      {"starting at the last byte", true, 1099, 1, 5, Place::kAppended},
      {"at offset + count", true, 1100, 1, 5, Place::kAppended},
      {"one byte below", true, 999, 1, 5, Place::kAppended},
      {"far beyond, not wrapping", true, 0xFFFFFFF0u, 1, 0x20, Place::kAppended},
      {"over an offset that changes", true, 1018, 1, 5, Place::kAppended},
      {"over the unused half of a SHORT's field and the link", true, 1034, 1, 8,
       Place::kInsideCopy},
      {"over a tag, type and count, which stay in Intel order", true, 1024, 1, 8,
       Place::kInsideCopy},
      {"over a tag, type and count, which turn in Motorola order", false, 1024, 1, 8,
       Place::kAppended},
      {"over the entry count, Motorola", false, 1010, 1, 8, Place::kAppended},
      {"over the SHORT that turns", false, 1030, 1, 5, Place::kAppended},
      {"over the unused half of a SHORT's field and the link, Motorola", false, 1034, 1, 8,
       Place::kInsideCopy},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MakerNoteValuePlanner p = planner(c.intel);
    EXPECT_EQ(p.Place(c.offset, c.type, c.count), c.expected);
  }
}

TEST(MakerNoteValuePlanner, MotorolaValuesSharingBytesStayOnlyWhenReadTheSameWay) {
  using Place = MakerNoteValuePlace;
  MakerNoteValuePlanner p(1000, 100, 0, false);
  p.AddTableEntry(3, 1);  // the table: 1000..1018
  EXPECT_EQ(p.Place(1040, 4, 2), Place::kInsideCopy);   // LONGs at 1040..1048
  EXPECT_EQ(p.Place(1040, 9, 2), Place::kInsideCopy);   // the same bytes as SLONGs: turned alike
  EXPECT_EQ(p.Place(1040, 3, 4), Place::kAppended);     // as SHORTs: turned otherwise
  EXPECT_EQ(p.Place(1044, 4, 2), Place::kAppended);     // half over them
  EXPECT_EQ(p.Place(1036, 7, 8), Place::kAppended);     // UNDEFINED over turned bytes
  EXPECT_EQ(p.Place(1060, 7, 8), Place::kInsideCopy);   // UNDEFINED 1060..1068
  EXPECT_EQ(p.Place(1064, 2, 8), Place::kInsideCopy);   // ASCII sharing bytes that stay
  EXPECT_EQ(p.Place(1056, 3, 4), Place::kAppended);     // SHORTs over bytes that must stay
  EXPECT_EQ(p.Place(1080, 3, 4), Place::kInsideCopy);
  p.AddRewrittenBytes(1092, 8);                          // a footer
  EXPECT_EQ(p.Place(1090, 7, 6), Place::kAppended);
}

// ---------------------------------------------------------------------------------------------

// Every byte of the MakerNote and of the TIFF structure around it overwritten, and the photo cut
// short at every byte: the rewrite ends with a result or a stream or range error, never outside
// what it built (run under the sanitizers to see it read and write nothing outside its buffers).
TEST(MakerNoteRelocation, DamagedMakerNotesEndInAnOrderlyWay) {
  for (const bool intel : {true, false}) {
    SCOPED_TRACE(intel ? "Intel order" : "Motorola order");
    const Bytes photo = PhotoWithMakerNote(intel, NineEntryMakerNote(intel), 142);
    const size_t tiff_end = kJpegExifBase + 56 + 142 + 8;
    auto run = [](const Bytes& damaged) {
      MemoryStream source(damaged);
      MemoryStream target;
      PhotoWrite request = RequestFor(kJpegExifBase, 20);
      ExifSegmentTail tail;
      try {
        RewritePhotoExif(source, target, request, std::nullopt, &tail);
      } catch (const StreamError&) {
      } catch (const RangeError&) {
      }
      EXPECT_LE(tail.warnings.size(), 1u);
      EXPECT_LE(target.Size(), damaged.size() + 65536);
    };
    for (size_t at = kJpegExifBase; at < tiff_end; ++at) {
      for (uint8_t value : {0x00, 0x01, 0x7F, 0x80, 0xFF}) {
        Bytes damaged = photo;
        damaged[at] = value;
        run(damaged);
      }
    }
    for (size_t cut = kJpegExifBase; cut < tiff_end; ++cut) run(Slice(photo, 0, cut));
  }
}

}  // namespace
}  // namespace viva
