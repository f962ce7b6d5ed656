// One window per user: a second start hands over to the first and ends without a window.
#include <atomic>
#include <thread>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>

#include "support/environment.h"
#include "window/single_instance.h"
#include "window_fixture.h"

namespace viva::testing {
namespace {

namespace fs = std::filesystem;

TEST(SingleInstance, KeyNamesTheWindowClassAndTheUser) {
  const QString name = QFileInfo(SingleInstance::DefaultKey()).fileName();
  EXPECT_TRUE(name.startsWith(QStringLiteral("TfrmMain-")));
  EXPECT_GT(name.size(), 9) << "the user is part of the key";
}

#ifdef Q_OS_UNIX
// However long the temporary folder's path, the socket's path fits a local socket address (107
// bytes and a zero on Linux), stays apart from that of every other temporary folder, and can be
// listened on and handed over to.
TEST(SingleInstance, ALongTemporaryFolderStillGivesASocketThatWorks) {
  ScratchDir scratch;
  const fs::path short_folder = scratch / "t";
  const fs::path long_folder = scratch / std::string(150, 'l');
  const fs::path other_long_folder = scratch / std::string(150, 'm');
  for (const fs::path& folder : {short_folder, long_folder, other_long_folder}) {
    fs::create_directory(folder);
  }
  const QString short_key = SingleInstance::KeyFor(Text(short_folder));
  if (QFile::encodeName(Text(short_folder)).size() < 80) {
    EXPECT_EQ(short_key, QDir(Text(short_folder)).absoluteFilePath(
                             QFileInfo(SingleInstance::DefaultKey()).fileName()));
  }
  const QString long_key = SingleInstance::KeyFor(Text(long_folder));
  EXPECT_LE(QFile::encodeName(long_key).size(), 107) << long_key.toStdString();
  EXPECT_TRUE(QFileInfo(long_key).fileName().startsWith(QStringLiteral("TfrmMain-")));
  EXPECT_NE(long_key, SingleInstance::KeyFor(Text(other_long_folder)));
  EXPECT_EQ(long_key, SingleInstance::KeyFor(Text(long_folder))) << "the same folder, the same key";

  SingleInstance first(long_key);
  bool brought = false;
  ASSERT_TRUE(first.Listen([&] { brought = true; }));
  std::atomic<bool> done = false;
  bool handed_over = false;
  std::thread second([&] {
    SingleInstance later(long_key);
    handed_over = later.HandOver(5000);
    done = true;
  });
  EXPECT_TRUE(QTest::qWaitFor([&] { return done.load(); }, 10000));
  second.join();
  EXPECT_TRUE(handed_over);
  EXPECT_TRUE(brought);
}
#endif

TEST(SingleInstance, HandOverRestoresTheMinimisedWindow) {
  ScratchDir scratch;
  ScriptedDialogs dialogs;
  auto window = MakeWindow(dialogs, scratch.path());
  ShowAndWait(*window);
  window->setWindowState(Qt::WindowMinimized);
  ASSERT_TRUE(window->isMinimized());

  const QString key = SingleInstance::KeyFor(Text(scratch.path()));
  SingleInstance first(key);
  ASSERT_TRUE(first.Listen([&] { window->BringToFront(); }));

  // The later start blocks while it waits for the answer, so it runs on a thread of its own while
  // this one serves.
  std::atomic<bool> done = false;
  bool handed_over = false;
  bool answered = false;
  std::thread second([&] {
    SingleInstance later(key);
    handed_over = later.HandOver(5000, &answered);
    done = true;
  });
  EXPECT_TRUE(QTest::qWaitFor([&] { return done.load(); }, 10000));
  second.join();
  EXPECT_TRUE(handed_over);
  EXPECT_TRUE(answered);
  EXPECT_FALSE(window->isMinimized());
  EXPECT_TRUE(window->isVisible());
}

TEST(SingleInstance, NobodyListeningMeansNoHandOver) {
  ScratchDir scratch;
  SingleInstance alone(SingleInstance::KeyFor(Text(scratch.path())));
  bool answered = true;
  EXPECT_FALSE(alone.HandOver(1000, &answered));
  EXPECT_FALSE(answered);
}

// Two real viva processes, each with the temporary folder (where the socket lies) of this test.
TEST(SingleInstance, SecondProcessHandsOverAndEndsWithoutAWindow) {
  ScratchDir scratch;
  fs::create_directory(scratch / "photos");
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
  environment.insert(QStringLiteral("TMPDIR"), Text(scratch.path()));
  auto start = [&](QProcess& process) {
    process.setProcessEnvironment(environment);
    process.setWorkingDirectory(Text(scratch / "photos"));
    process.start(QStringLiteral(VIVA_WINDOW_EXE), QStringList());
    ASSERT_TRUE(process.waitForStarted(10000));
  };

  QProcess first;
  start(first);
  const QString socket = SingleInstance::KeyFor(Text(scratch.path()));
  ASSERT_TRUE(QTest::qWaitFor([&] { return QFileInfo::exists(socket); }, 20000))
      << "the first start listens";

  QProcess second;
  start(second);
  EXPECT_TRUE(second.waitForFinished(20000)) << "the second start ends by itself";
  EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(second.exitCode(), 0) << "the first start answered that its window is in front";
  EXPECT_EQ(first.state(), QProcess::Running) << "the first start goes on";

  first.terminate();
  if (!first.waitForFinished(10000)) {
    first.kill();
    first.waitForFinished(10000);
  }

  // With the first gone, a new start is a first start again (and keeps running).
  QProcess third;
  start(third);
  EXPECT_FALSE(third.waitForFinished(3000));
  EXPECT_EQ(third.state(), QProcess::Running);
  third.terminate();
  if (!third.waitForFinished(10000)) {
    third.kill();
    third.waitForFinished(10000);
  }
}

// Three starts at the same moment, as a double or triple click on the program's icon makes them:
// one window stays, the others hand over to it and end, and it is the one that holds the name.
TEST(SingleInstance, StartsAtTheSameMomentLeaveOneWindowThatHoldsTheName) {
  ScratchDir scratch;
  fs::create_directory(scratch / "photos");
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
  environment.insert(QStringLiteral("TMPDIR"), Text(scratch.path()));
  QProcess starts[3];
  for (QProcess& process : starts) {
    process.setProcessEnvironment(environment);
    process.setWorkingDirectory(Text(scratch / "photos"));
    process.start(QStringLiteral(VIVA_WINDOW_EXE), QStringList());
  }
  for (QProcess& process : starts) ASSERT_TRUE(process.waitForStarted(10000));
  auto ended = [&] {
    int count = 0;
    for (const QProcess& process : starts) count += process.state() == QProcess::NotRunning;
    return count;
  };
  EXPECT_TRUE(QTest::qWaitFor([&] { return ended() >= 2; }, 30000)) << "the later starts end";
  EXPECT_EQ(ended(), 2) << "one window stays";
  for (const QProcess& process : starts) {
    if (process.state() == QProcess::NotRunning) {
      EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    }
  }

  // The window that stays answers a further start.
  std::atomic<bool> done = false;
  bool handed_over = false;
  bool answered = false;
  std::thread later([&] {
    SingleInstance start(SingleInstance::KeyFor(Text(scratch.path())));
    handed_over = start.HandOver(10000, &answered);
    done = true;
  });
  EXPECT_TRUE(QTest::qWaitFor([&] { return done.load(); }, 30000));
  later.join();
  EXPECT_TRUE(handed_over);
  EXPECT_TRUE(answered);

  for (QProcess& process : starts) {
    if (process.state() == QProcess::NotRunning) continue;
    process.terminate();
    if (!process.waitForFinished(10000)) {
      process.kill();
      process.waitForFinished(10000);
    }
  }
}

}  // namespace
}  // namespace viva::testing
