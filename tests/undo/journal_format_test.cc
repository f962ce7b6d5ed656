#include "undo/journal_format.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/errors.h"
#include "platform/content_digest.h"

namespace viva {
namespace {

using Bytes = std::vector<uint8_t>;

RunId RunNumbered(uint8_t first) {
  RunId run{};
  for (size_t i = 0; i < run.size(); ++i) run[i] = static_cast<uint8_t>(first + i);
  return run;
}

ContentDigest Digest(const std::string& text) { return DigestOf(text.data(), text.size()); }

JournalEntry Replaced(const RunId& run, const std::string& name) {
  JournalEntry entry;
  entry.kind = JournalEntry::Kind::kReplaced;
  entry.run = run;
  entry.name = name;
  entry.original_size = 4100;
  entry.original_digest = Digest("before " + name);
  entry.result_size = 4300;
  entry.result_digest = Digest("after " + name);
  entry.original_times = FileTimes{FileTime{1715947200, 123456789}, FileTime{1715940000, 100}};
  entry.original_attributes = FileAttributes{0444};
  RecipeStep copy;
  copy.kind = RecipeStep::Kind::kCopy;
  copy.from = 0;
  copy.length = 20;
  RecipeStep literal;
  literal.kind = RecipeStep::Kind::kLiteral;
  literal.bytes = {'M', 'M', 0, 42};
  RecipeStep tail;
  tail.kind = RecipeStep::Kind::kCopy;
  tail.from = 224;
  tail.length = 4076;
  entry.recipe.steps = {copy, literal, tail};
  return entry;
}

Bytes Concatenated(std::initializer_list<Bytes> records) {
  Bytes all;
  for (const Bytes& record : records) all.insert(all.end(), record.begin(), record.end());
  return all;
}

// A run's record, byte for byte as docs/formats.md gives it: the magic, the type, the payload's
// length, the run's identity, its start and platform, and the digest of all that.
TEST(JournalFormat, ARunRecordIsLaidOutAsDocumented) {
  const Bytes record = EncodeRunRecord(RunNumbered(0xA0), 0x0102030405060708, JournalPlatform::kWindows);
  Bytes expected = {'V', 'U', 'N', 'D', 1, 25, 0, 0, 0};
  for (uint8_t i = 0; i < 16; ++i) expected.push_back(static_cast<uint8_t>(0xA0 + i));
  expected.insert(expected.end(), {8, 7, 6, 5, 4, 3, 2, 1, 2});
  const ContentDigest digest = DigestOf(expected.data(), expected.size());
  expected.insert(expected.end(), digest.begin(), digest.end());
  EXPECT_EQ(record, expected);
}

// A replaced file's record: every field is read back as written, the recipe's literal bytes
// included, and the start of its payload lies where the layout puts it.
TEST(JournalFormat, AnEntryReadsBackAsItWasWritten) {
  const JournalEntry entry = Replaced(RunNumbered(1), "IMG_0001.JPG");
  JournalEntry created;
  created.kind = JournalEntry::Kind::kCreated;
  created.run = RunNumbered(1);
  created.name = "IMG_0001.xmp";
  created.result_size = 812;
  created.result_digest = Digest("sidecar");
  const Bytes run = EncodeRunRecord(RunNumbered(1), 1715947200, JournalPlatform::kPosix);
  const Bytes replaced = EncodeEntryRecord(entry);
  // Run identity (16), name length and name, two sizes and two digests (48), flags, two times
  // (24), attributes, step count, three steps (17, 9 and 17 bytes).
  EXPECT_EQ(replaced.size(), 9u + 16 + 2 + 12 + 48 + 1 + 24 + 4 + 4 + 17 + 9 + 17 + 16);
  EXPECT_EQ(replaced[4], 2);
  EXPECT_EQ(std::string(replaced.begin() + 27, replaced.begin() + 39), "IMG_0001.JPG");
  MemoryStream journal(Concatenated({run, replaced, EncodeEntryRecord(created),
                                     EncodeRestoredRecord(RunNumbered(1), "IMG_0001.JPG",
                                                          entry.result_digest)}),
                       "viva-undo.journal");
  const std::vector<JournalRecord> records = ReadJournalRecords(journal);
  ASSERT_EQ(records.size(), 4u);
  EXPECT_EQ(records[0].type, JournalRecord::Type::kRun);
  EXPECT_EQ(records[0].started, 1715947200);
  EXPECT_EQ(records[0].platform, JournalPlatform::kPosix);
  EXPECT_EQ(records[1].type, JournalRecord::Type::kReplaced);
  EXPECT_EQ(records[1].offset, run.size());
  EXPECT_EQ(records[1].size, replaced.size());
  EXPECT_EQ(records[2].type, JournalRecord::Type::kCreated);
  EXPECT_EQ(records[3].type, JournalRecord::Type::kRestored);
  EXPECT_EQ(records[3].name, "IMG_0001.JPG");
  EXPECT_EQ(records[3].result_digest, entry.result_digest);
  for (const JournalRecord& record : records) EXPECT_EQ(record.run, RunNumbered(1));

  const JournalEntry read = ReadJournalEntry(journal, records[1]);
  EXPECT_EQ(read.name, entry.name);
  EXPECT_EQ(read.original_size, entry.original_size);
  EXPECT_EQ(read.original_digest, entry.original_digest);
  EXPECT_EQ(read.result_size, entry.result_size);
  EXPECT_EQ(read.result_digest, entry.result_digest);
  EXPECT_EQ(read.original_times, entry.original_times);
  EXPECT_EQ(read.original_attributes, entry.original_attributes);
  EXPECT_EQ(read.recipe.steps, entry.recipe.steps);
  const JournalEntry sidecar = ReadJournalEntry(journal, records[2]);
  EXPECT_EQ(sidecar.kind, JournalEntry::Kind::kCreated);
  EXPECT_EQ(sidecar.name, "IMG_0001.xmp");
  EXPECT_EQ(sidecar.result_size, 812u);
  EXPECT_EQ(sidecar.result_digest, Digest("sidecar"));

  // What was not known is not made up.
  JournalEntry unknown = entry;
  unknown.original_times.reset();
  unknown.original_attributes.reset();
  MemoryStream bare(EncodeEntryRecord(unknown));
  const JournalEntry bare_read = ReadJournalEntry(bare, ReadJournalRecords(bare).at(0));
  EXPECT_FALSE(bare_read.original_times);
  EXPECT_FALSE(bare_read.original_attributes);
}

// A crash while an entry is appended leaves it cut short at any byte; a disk may damage a byte
// anywhere. The intact records before and after are still found, the damaged one never.
TEST(JournalFormat, ACutOrDamagedRecordIsPassedOverAndTheOthersStillCount) {
  const Bytes run = EncodeRunRecord(RunNumbered(1), 1715947200, JournalPlatform::kPosix);
  const Bytes first = EncodeEntryRecord(Replaced(RunNumbered(1), "a.jpg"));
  const Bytes second = EncodeEntryRecord(Replaced(RunNumbered(1), "b.jpg"));
  for (size_t cut = 0; cut < second.size(); ++cut) {
    SCOPED_TRACE("cut after " + std::to_string(cut) + " bytes of the last record");
    Bytes journal = Concatenated({run, first});
    journal.insert(journal.end(), second.begin(), second.begin() + static_cast<ptrdiff_t>(cut));
    MemoryStream stream(journal);
    const std::vector<JournalRecord> records = ReadJournalRecords(stream);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[1].name, "a.jpg");
  }
  // Whatever byte of the middle record is changed, that record goes and the next one stays.
  for (size_t at = 0; at < first.size(); at += 7) {
    SCOPED_TRACE("byte " + std::to_string(at) + " of the middle record changed");
    Bytes journal = Concatenated({run, first, second});
    journal[run.size() + at] ^= 0x01;
    MemoryStream stream(journal);
    const std::vector<JournalRecord> records = ReadJournalRecords(stream);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].type, JournalRecord::Type::kRun);
    EXPECT_EQ(records[1].name, "b.jpg");
    EXPECT_EQ(records[1].offset, run.size() + first.size());
  }
  // A record cut short in the middle of the file (a crash, then a later run's entries).
  Bytes journal = Concatenated({run, Bytes(first.begin(), first.begin() + 50), second});
  MemoryStream stream(journal);
  const std::vector<JournalRecord> records = ReadJournalRecords(stream);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[1].name, "b.jpg");
  // A record that another process replaced meanwhile is no longer taken for the one indexed.
  Bytes other = Concatenated({run, second});
  MemoryStream changed(other);
  JournalRecord stale = ReadJournalRecords(stream)[1];
  stale.offset = 0;
  EXPECT_THROW(ReadJournalEntry(changed, stale), ReadError);
}

// Records whose digests agree but whose payload does not hold what its type needs, or names a
// platform or step that does not exist, are damaged too.
TEST(JournalFormat, ARecordWhosePayloadDoesNotParseIsPassedOver) {
  const auto sealed = [](uint8_t type, const Bytes& payload) {
    Bytes record = {'V', 'U', 'N', 'D', type, static_cast<uint8_t>(payload.size()), 0, 0, 0};
    record.insert(record.end(), payload.begin(), payload.end());
    const ContentDigest digest = DigestOf(record.data(), record.size());
    record.insert(record.end(), digest.begin(), digest.end());
    return record;
  };
  Bytes run_payload(16, 7);
  run_payload.insert(run_payload.end(), {0, 0, 0, 0, 0, 0, 0, 0, 9});  // platform 9
  Bytes short_entry(16, 7);
  short_entry.insert(short_entry.end(), {200, 0, 'a'});  // a name of 200 bytes that is not there
  Bytes mark(16, 7);
  mark.insert(mark.end(), {1, 0, 'a'});  // a mark without its digest
  const Bytes good = EncodeRunRecord(RunNumbered(7), 0, JournalPlatform::kPosix);
  MemoryStream journal(Concatenated({sealed(1, run_payload), sealed(2, short_entry),
                                     sealed(4, mark), sealed(9, Bytes(16, 7)), good}));
  const std::vector<JournalRecord> records = ReadJournalRecords(journal);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].run, RunNumbered(7));
}

}  // namespace
}  // namespace viva
