// The button that opens the last run's map report in the system's browser.
#include <QPushButton>
#include <QUrl>

#include <fstream>
#include <sstream>

#include "support/builders.h"
#include "support/environment.h"
#include "window_fixture.h"

namespace viva::testing {
namespace {

namespace fs = std::filesystem;

std::string FileText(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// A window at the designed resolution in a Japanese time zone, showing `folder`, whose browser
// only notes the pages it is asked to open.
WindowOptions ReportWindowOptions(ScriptedDialogs& dialogs, const fs::path& folder,
                                  std::vector<QUrl>& opened) {
  WindowOptions options;
  options.dialogs = &dialogs;
  options.standard_bias = [] { return -540; };
  options.dots_per_inch = 120;
  options.start_folder = Text(folder);
  options.open_url = [&opened](const QUrl& url) {
    opened.push_back(url);
    return true;
  };
  return options;
}

TEST(WindowReport, AfterARunTheButtonOpensTheRunsMapInTheBrowser) {
  ScratchDir scratch;
  fs::create_directory(scratch / "photos");
  // Two photos at 12:00:00 camera time (03:00:00 UTC with +9:00), one without a shooting time.
  WriteFileBytes(scratch / "photos" / "a.jpg", PhotoWithDate(true, "2009:05:01 12:00:00"));
  WriteFileBytes(scratch / "photos" / "b.jpg", PhotoWithDate(false, "2009:05:01 12:00:00"));
  WriteFileBytes(scratch / "photos" / "c.jpg", JpegBuilder().Soi().ImageAndEoi().Build());
  // 2009-05-01 02:58:20 and 03:01:40 UTC around the photos, so both are tagged.
  WriteFileBytes(scratch / "day.trl", Concat({Trl16(1241146700, 35.0f, 135.0f, 10.0f),
                                              Trl16(1241146900, 35.1f, 135.1f, 10.0f),
                                              Trl16(1241147100, 35.2f, 135.2f, 10.0f)}));
  ScriptedDialogs dialogs;
  std::vector<QUrl> opened;
  WindowOptions options = ReportWindowOptions(dialogs, scratch / "photos", opened);
  options.writer = [](const PhotoWrite&) { return WriteOutcome::kTagged; };
  TfrmMain window(std::move(options));
  ShowAndWait(window);
  EXPECT_TRUE(window.btReport->isHidden());

  // It stands in free space: over no other control that the window shows.
  for (QWidget* control : window.findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
    if (control == window.btReport || control->isHidden()) continue;
    EXPECT_FALSE(control->geometry().intersects(window.btReport->geometry()))
        << control->objectName().toStdString();
  }

  dialogs.track_log_choice = Text(scratch / "day.trl");
  QTest::mouseClick(window.btSlTrl, Qt::LeftButton);
  QTest::keyClick(window.FLBox, Qt::Key_A, Qt::ControlModifier);
  QTest::mouseClick(window.btProc, Qt::LeftButton);
  ASSERT_FALSE(window.btReport->isHidden());
  ASSERT_EQ(window.LastRunLog().runs().size(), 1u);
  EXPECT_EQ(window.LastRunLog().runs()[0].photos.size(), 3u);
  ASSERT_EQ(window.LastRunLog().tracks().size(), 1u);
  EXPECT_EQ(window.LastRunLog().tracks()[0].points.size(), 3u);

  QTest::mouseClick(window.btReport, Qt::LeftButton);
  ASSERT_EQ(opened.size(), 1u);
  ASSERT_TRUE(opened[0].isLocalFile());
  const fs::path page = opened[0].toLocalFile().toStdString();
  EXPECT_EQ(page, window.LastReportFile().toStdString());
  const std::string html = FileText(page);
  EXPECT_NE(html.find("結合した写真 (2)"), std::string::npos);
  EXPECT_NE(html.find("撮影日時なし (1)"), std::string::npos);
  EXPECT_NE(html.find("c.jpg"), std::string::npos);
  EXPECT_NE(html.find("day.trl"), std::string::npos);
  fs::remove(page);
  EXPECT_TRUE(dialogs.errors.empty());
}

// Several track files chosen at once: the map draws each and its settings name each with its
// points; they named the first alone.
TEST(WindowReport, TheSettingsNameEveryTrackFileChosen) {
  ScratchDir scratch;
  fs::create_directory(scratch / "photos");
  WriteFileBytes(scratch / "photos" / "a.jpg", PhotoWithDate(true, "2009:05:01 12:00:00"));
  WriteFileBytes(scratch / "day.trl", Concat({Trl16(1241146700, 35.0f, 135.0f, 10.0f),
                                              Trl16(1241146900, 35.1f, 135.1f, 10.0f),
                                              Trl16(1241147100, 35.2f, 135.2f, 10.0f)}));
  const std::string gpx =
      "<gpx><trk><trkseg><trkpt lat=\"36\" lon=\"136\"><time>2009-05-01T04:00:00Z</time></trkpt>"
      "<trkpt lat=\"36.1\" lon=\"136\"><time>2009-05-01T04:01:00Z</time></trkpt></trkseg></trk></gpx>";
  WriteFileBytes(scratch / "walk.gpx", Bytes(gpx.begin(), gpx.end()));
  ScriptedDialogs dialogs;
  std::vector<QUrl> opened;
  TfrmMain window(ReportWindowOptions(dialogs, scratch / "photos", opened));
  ShowAndWait(window);
  dialogs.track_log_choice = Text(scratch / "day.trl");
  dialogs.more_track_log_choice = {Text(scratch / "walk.gpx")};
  QTest::mouseClick(window.btSlTrl, Qt::LeftButton);
  QTest::keyClick(window.FLBox, Qt::Key_A, Qt::ControlModifier);
  QTest::mouseClick(window.btProc, Qt::LeftButton);
  ASSERT_FALSE(window.btReport->isHidden());
  ASSERT_EQ(window.LastRunLog().tracks().size(), 2u);
  QTest::mouseClick(window.btReport, Qt::LeftButton);
  ASSERT_EQ(opened.size(), 1u);
  const fs::path page = opened[0].toLocalFile().toStdString();
  const std::string html = FileText(page);
  EXPECT_NE(html.find("day.trl (3 点)<br>"), std::string::npos);
  EXPECT_NE(html.find("walk.gpx (2 点)</td>"), std::string::npos);
  fs::remove(page);
  EXPECT_TRUE(dialogs.errors.empty());
}

}  // namespace
}  // namespace viva::testing
