#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "run/batch_run.h"
#include "run/track_choice.h"
#include "run/scripted_ui.h"
#include "support/environment.h"

namespace viva {
namespace {

using testing::RecordPoint;
using testing::ScriptedUi;
using testing::TrackFile;

// 0x49FA0000: three points within one high time word, or straddling 0x49FB0000.
constexpr uint32_t kBase = 0x49FA0000;

class ChooseTrackLogTest : public ::testing::Test {
 protected:
  ChooseTrackLogTest() {
    session_.TrackPath = dir_ / "previous.trl";
    session_.TrackRecordSize = kTrl20;
  }

  std::filesystem::path Write(const std::string& name, const testing::Bytes& bytes) {
    const auto path = dir_ / name;
    testing::WriteFileBytes(path, bytes);
    return path;
  }

  testing::ScratchDir dir_;
  Session session_;
  ScriptedUi ui_;
};

TEST_F(ChooseTrackLogTest, MissingNameShowsItsMessageAndKeepsThePreviousChoice) {
  std::filesystem::create_directory(dir_ / "folder.trl");
  for (const char* name : {"none.trl", "folder.trl"}) {
    SCOPED_TRACE(name);
    ui_.messages.clear();
    ChooseTrackLog(session_, dir_ / name, ui_);
    ASSERT_EQ(ui_.messages.size(), 1u);
    EXPECT_EQ(ui_.messages[0], std::string(name) + "が見つかりません！");
    EXPECT_EQ(session_.TrackPath, dir_ / "previous.trl");
    EXPECT_EQ(session_.TrackRecordSize, kTrl20);
    EXPECT_TRUE(ui_.asked_defaults.empty());
  }
}

TEST_F(ChooseTrackLogTest, DetectedLayoutIsTakenWithoutAQuestion) {
  struct Case {
    const char* name;
    testing::Bytes file;
    int size;
  };
  const Case cases[] = {
      {"TRL16", TrackFile({{kBase + 1}, {kBase + 2}, {kBase + 3}}, 16), kTrl16},
      {"TRL20", TrackFile({{kBase + 1}, {kBase + 2}, {kBase + 3}}, 20), kTrl20},
      {"empty file", {}, kTrl16},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    session_.TrackRecordSize = 0;
    const auto path = Write("log.trl", c.file);
    ChooseTrackLog(session_, path, ui_);
    EXPECT_EQ(session_.TrackPath, path);
    EXPECT_EQ(session_.TrackRecordSize, c.size);
    EXPECT_TRUE(ui_.asked_defaults.empty());
    EXPECT_TRUE(ui_.messages.empty());
  }
}

TEST_F(ChooseTrackLogTest, UndecidedLayoutIsAskedWithItsDefaultButton) {
  const testing::Bytes straddling16 =
      TrackFile({{0x49FAFFF0}, {0x49FAFFF8}, {0x49FB0001}}, 16);  // default No
  const testing::Bytes straddling20 =
      TrackFile({{0x49FAFFF0}, {0x49FAFFF8}, {0x49FB0001}}, 20);  // default Yes
  const testing::Bytes single = TrackFile({{kBase}}, 16);         // default Abort
  struct Case {
    const char* name;
    testing::Bytes file;
    QuestionButton expected_default;
    QuestionButton answer;
    bool path_kept;
    int size;  // afterwards (previous: 20)
  };
  const Case cases[] = {
      {"No answered No", straddling16, QuestionButton::kNo, QuestionButton::kNo, true, kTrl16},
      {"Yes answered Yes", straddling20, QuestionButton::kYes, QuestionButton::kYes, true, kTrl20},
      {"Abort answered No", single, QuestionButton::kAbort, QuestionButton::kNo, true, kTrl16},
      {"No answered Abort", straddling16, QuestionButton::kNo, QuestionButton::kAbort, false,
       kTrl20},
      {"Yes answered Abort", straddling20, QuestionButton::kYes, QuestionButton::kAbort, false,
       kTrl20},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    session_.TrackPath = dir_ / "previous.trl";
    session_.TrackRecordSize = kTrl20;
    ui_.asked_defaults.clear();
    ui_.answer = c.answer;
    const auto path = Write("log.trl", c.file);
    ChooseTrackLog(session_, path, ui_);
    ASSERT_EQ(ui_.asked_defaults.size(), 1u);
    EXPECT_EQ(ui_.asked_defaults[0], c.expected_default);
    EXPECT_EQ(session_.TrackPath, c.path_kept ? path : std::filesystem::path());
    EXPECT_EQ(session_.TrackRecordSize, c.size);
  }
}

// A user side whose question fails, as a window that cannot show its box.
class FailingQuestionUi : public ScriptedUi {
 public:
  QuestionButton AskTrackLayout(QuestionButton) override {
    throw std::runtime_error("no question box");
  }
};

TEST_F(ChooseTrackLogTest, ErrorRestoresThePreviousChoice) {
  FailingQuestionUi ui;
  const auto path = Write("log.trl", TrackFile({{kBase}}, 16));
  EXPECT_THROW(ChooseTrackLog(session_, path, ui), std::runtime_error);
  EXPECT_EQ(session_.TrackPath, dir_ / "previous.trl");
  EXPECT_EQ(session_.TrackRecordSize, kTrl20);
}

}  // namespace
}  // namespace viva
