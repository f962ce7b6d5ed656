#include "exif_write/placement.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#ifdef __linux__
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#endif

#include <ctime>
#include <set>
#include <string>
#include <vector>

#include "platform/errors.h"
#include "platform/content_digest.h"
#include "support/environment.h"
#include "undo/journal_format.h"
#include "undo/undo_folder.h"
#include "undo/undo_journal.h"

namespace viva {
namespace {

namespace fs = std::filesystem;
using testing::ReadFileBytes;
using testing::ScratchDir;
using testing::WriteFileBytes;
using Bytes = std::vector<uint8_t>;

const Bytes kOldPhoto = {0xFF, 0xD8, 'o', 'l', 'd', 0xFF, 0xD9};
const Bytes kRewritten = {0xFF, 0xD8, 'n', 'e', 'w', ' ', 'G', 'P', 'S', 0xFF, 0xD9};
const Bytes kOlderCopy = {0xFF, 0xD8, 'o', 'l', 'd', 'e', 'r', 0xFF, 0xD9};

time_t LocalSeconds(int year, int month, int day, int hour, int minute, int second) {
  std::tm t = testing::CalendarTime(year, month, day, hour, minute, second);
  return std::mktime(&t);
}

// The photo was last written at 12:00:07 local time; the DOS form keeps 12:00:06.
const time_t kPhotoTime = LocalSeconds(2009, 5, 1, 12, 0, 7);
const time_t kPhotoTimeInDosForm = LocalSeconds(2009, 5, 1, 12, 0, 6);
// When the rewrite finished the temporary file.
const time_t kRewriteTime = LocalSeconds(2021, 7, 9, 18, 30, 41);

void SetModificationTime(const fs::path& file, time_t seconds) {
  testing::SetFileTimes(file, seconds, seconds);
}

time_t ModificationTime(const fs::path& file) { return testing::LastWriteTime(file); }

// The mode as the platform keeps it (only read-only or not on Windows), so that the expected modes
// below stand for the same facts on every platform.
unsigned Mode(const fs::path& file) { return testing::FileMode(file); }

void SetMode(const fs::path& file, unsigned mode) { testing::SetFileMode(file, mode); }

// A photo folder and a save folder, with a photo and a finished temporary file.
struct Scene {
  ScratchDir dir;
  fs::path photos = dir / "photos";
  fs::path save = dir / "save";
  fs::path photo = photos / "IMG_0001.JPG";
  fs::path temporary;

  // The temporary file lies in the save folder, as the rewrite leaves it there: in the photo's own
  // folder when that is the save folder.
  explicit Scene(bool save_in_photos_folder = false, unsigned photo_mode = 0640) {
    fs::create_directories(photos);
    fs::create_directories(save);
    WriteFileBytes(photo, kOldPhoto);
    SetMode(photo, photo_mode);
    SetModificationTime(photo, kPhotoTime);
    temporary = (save_in_photos_folder ? photos : save) / "HSNTEMP-test.JPG";
    WriteFileBytes(temporary, kRewritten);
    SetMode(temporary, 0644);
    SetModificationTime(temporary, kRewriteTime);
  }
};

TEST(CreateTemporaryFile, EveryRewriteGetsItsOwnNewFileInTheSaveFolder) {
  ScratchDir dir;
  std::set<fs::path> names;
  std::vector<TemporaryFile> open;
  for (int i = 0; i < 5; ++i) {
    TemporaryFile temporary = CreateTemporaryFile(dir.path());
    ASSERT_NE(temporary.stream, nullptr);
    EXPECT_EQ(temporary.path.parent_path(), dir.path());
    EXPECT_EQ(temporary.path.filename().string().rfind("HSNTEMP", 0), 0u) << temporary.path;
    EXPECT_TRUE(names.insert(temporary.path).second) << "name used twice: " << temporary.path;
    temporary.stream->Write("x", 1);
    temporary.stream->Flush();
    EXPECT_TRUE(fs::exists(temporary.path));
    open.push_back(std::move(temporary));
  }
  // Each one holds only what its own rewrite wrote.
  for (const TemporaryFile& temporary : open) EXPECT_EQ(fs::file_size(temporary.path), 1u);
  EXPECT_THROW(CreateTemporaryFile(dir / "missing"), OpenError);
}

TEST(PlaceInAnotherFolder, TheSaveFolderReceivesACopyOfThePhotosName) {
  struct Case {
    const char* name;
    bool older_copy;  // a file of the photo's name already lies in the save folder
    bool keep_file_time;
    unsigned photo_mode;
    time_t expected_time;
  } cases[] = {
      {"new name", false, false, 0640, kRewriteTime},
      {"older copy replaced", true, false, 0640, kRewriteTime},
      {"keep file time", false, true, 0640, kPhotoTimeInDosForm},
      {"older copy replaced, keep file time", true, true, 0640, kPhotoTimeInDosForm},
      {"read-only photo: attributes not carried over", false, false, 0444, kRewriteTime},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Scene scene(false, c.photo_mode);
    const fs::path destination = scene.save / "IMG_0001.JPG";
    if (c.older_copy) WriteFileBytes(destination, kOlderCopy);

    ASSERT_TRUE(PlaceRewrittenPhoto(scene.photo, scene.temporary, scene.save, c.keep_file_time));

    EXPECT_EQ(ReadFileBytes(destination), kRewritten);
    EXPECT_EQ(ModificationTime(destination), c.expected_time);
    EXPECT_EQ(Mode(destination), testing::ModeAsKept(0644));  // the temporary file's
    EXPECT_FALSE(fs::exists(scene.temporary));
    // The photo is untouched: bytes, attributes and time.
    EXPECT_EQ(ReadFileBytes(scene.photo), kOldPhoto);
    EXPECT_EQ(Mode(scene.photo), testing::ModeAsKept(c.photo_mode));
    EXPECT_EQ(ModificationTime(scene.photo), kPhotoTime);
  }
}

TEST(PlaceInAnotherFolder, AReadOnlyFileOfThePhotosNameIsKept) {
  Scene scene;
  const fs::path destination = scene.save / "IMG_0001.JPG";
  WriteFileBytes(destination, kOlderCopy);
  SetMode(destination, 0444);

  EXPECT_FALSE(PlaceRewrittenPhoto(scene.photo, scene.temporary, scene.save, true));

  EXPECT_EQ(ReadFileBytes(destination), kOlderCopy);
  EXPECT_EQ(ReadFileBytes(scene.temporary), kRewritten);
  EXPECT_EQ(ReadFileBytes(scene.photo), kOldPhoto);
}

TEST(PlaceInAnotherFolder, AFolderOfThePhotosNameIsNotReplaced) {
  Scene scene;
  fs::create_directory(scene.save / "IMG_0001.JPG");
  EXPECT_FALSE(PlaceRewrittenPhoto(scene.photo, scene.temporary, scene.save, false));
  EXPECT_TRUE(fs::is_directory(scene.save / "IMG_0001.JPG"));
  EXPECT_EQ(ReadFileBytes(scene.temporary), kRewritten);
  EXPECT_EQ(ReadFileBytes(scene.photo), kOldPhoto);
}

TEST(PlaceInThePhotosFolder, ThePhotoIsReplacedAndKeepsItsAttributes) {
  struct Case {
    const char* name;
    unsigned photo_mode;
    bool keep_file_time;
    time_t expected_time;
  } cases[] = {
      {"plain photo", 0640, false, kRewriteTime},
      {"plain photo, keep file time", 0640, true, kPhotoTimeInDosForm},
      {"read-only photo stays read-only", 0444, false, kRewriteTime},
      {"read-only photo, keep file time", 0400, true, kPhotoTimeInDosForm},
      {"photo only its owner may read", 0600, true, kPhotoTimeInDosForm},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Scene scene(true, c.photo_mode);

    ASSERT_TRUE(PlaceRewrittenPhoto(scene.photo, scene.temporary, scene.photos, c.keep_file_time));

    EXPECT_EQ(ReadFileBytes(scene.photo), kRewritten);
    EXPECT_EQ(Mode(scene.photo), testing::ModeAsKept(c.photo_mode));
    EXPECT_EQ(ModificationTime(scene.photo), c.expected_time);
    EXPECT_FALSE(fs::exists(scene.temporary));
    EXPECT_EQ(std::distance(fs::directory_iterator(scene.photos), fs::directory_iterator()), 1);
  }
}

#ifdef __linux__
// A rename puts a new file in the photo's place: what the file system keeps with the photo rather
// than in it (owner, group, a file manager's tags and comments, an access control list) goes with
// it unless it is carried over.
TEST(PlaceInThePhotosFolder, ThePhotoKeepsItsOwnerGroupAndExtendedAttributes) {
  Scene scene(true, 0640);
  const std::string tags = "holiday,beach";
  if (::setxattr(scene.photo.c_str(), "user.xdg.tags", tags.data(), tags.size(), 0) != 0) {
    GTEST_SKIP() << "no user extended attributes on this file system: " << std::strerror(errno);
  }
  // The owner and group of another user where this process may give them (the superuser).
  const bool superuser = ::geteuid() == 0;
  constexpr uid_t kOtherUser = 65534;
  constexpr gid_t kOtherGroup = 65534;
  if (superuser) {
    ASSERT_EQ(::chown(scene.photo.c_str(), kOtherUser, kOtherGroup), 0);
  }
  struct stat before;
  ASSERT_EQ(::stat(scene.photo.c_str(), &before), 0);

  ASSERT_TRUE(PlaceRewrittenPhoto(scene.photo, scene.temporary, scene.photos, false));

  EXPECT_EQ(ReadFileBytes(scene.photo), kRewritten);
  char value[64] = {};
  const ssize_t got = ::getxattr(scene.photo.c_str(), "user.xdg.tags", value, sizeof value);
  ASSERT_GE(got, 0) << std::strerror(errno);
  EXPECT_EQ(std::string(value, static_cast<size_t>(got)), tags);
  struct stat after;
  ASSERT_EQ(::stat(scene.photo.c_str(), &after), 0);
  EXPECT_EQ(after.st_uid, before.st_uid);
  EXPECT_EQ(after.st_gid, before.st_gid);
  EXPECT_EQ(after.st_mode & 07777, 0640u);
}
#endif

TEST(PlaceInThePhotosFolder, AnotherSpellingOfThePhotosFolderIsTheSameFolder) {
  struct Case {
    const char* name;
    std::string save_folder;  // relative to the scratch folder
  } cases[] = {
      {"trailing separator", "photos/"},
      {"dot component", "photos/."},
      {"up from a subfolder", "photos/sub/.."},
      {"symbolic link to the folder", "link"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
#ifdef _WIN32
    // Symbolic links need a privilege that Windows users rarely hold.
    if (std::string(c.save_folder) == "link") continue;
#endif
    Scene scene(true, 0444);
    fs::create_directory(scene.photos / "sub");
#ifndef _WIN32
    fs::create_directory_symlink(scene.photos, scene.dir / "link");
#endif
    const fs::path save_folder = scene.dir / c.save_folder;

    ASSERT_TRUE(PlaceRewrittenPhoto(scene.photo, scene.temporary, save_folder, true));

    EXPECT_EQ(ReadFileBytes(scene.photo), kRewritten);
    // Treated as the photo's own folder: the attributes are restored.
    EXPECT_EQ(Mode(scene.photo), testing::ModeAsKept(0444));
    EXPECT_EQ(ModificationTime(scene.photo), kPhotoTimeInDosForm);
    EXPECT_FALSE(fs::exists(scene.temporary));
  }
}

// The real file services with one step made to fail: the step numbered `fail_at` (counting every
// call from 0) either refuses (returns its failure) or is cut off, as by a power cut, before or
// after it has done its work.
class FaultyFiles : public FileServices {
 public:
  enum class Mode { kRefuse, kStopBefore, kStopAfter };
  struct Stopped {};

  FaultyFiles(int fail_at, Mode mode) : fail_at_(fail_at), mode_(mode) {}
  int calls() const { return calls_; }
  bool failed() const { return failed_; }

  std::optional<FileAttributes> ReadAttributes(const fs::path& f) override {
    return Step<std::optional<FileAttributes>>(std::nullopt,
                                               [&] { return real().ReadAttributes(f); });
  }
  bool SetAttributes(const fs::path& f, FileAttributes a) override {
    return Step<bool>(false, [&] { return real().SetAttributes(f, a); });
  }
  std::optional<DosDateTime> ReadDosFileTime(const fs::path& f) override {
    return Step<std::optional<DosDateTime>>(std::nullopt,
                                            [&] { return real().ReadDosFileTime(f); });
  }
  bool SetDosFileTime(const fs::path& f, DosDateTime t) override {
    return Step<bool>(false, [&] { return real().SetDosFileTime(f, t); });
  }
  bool SyncFile(const fs::path& f) override {
    return Step<bool>(false, [&] { return real().SyncFile(f); });
  }
  bool ReplaceAtomically(const fs::path& from, const fs::path& to) override {
    return Step<bool>(false, [&] { return real().ReplaceAtomically(from, to); });
  }
  bool Exists(const fs::path& p) override {
    return Step<bool>(false, [&] { return real().Exists(p); });
  }
  bool CarryOwnership(const fs::path& from, const fs::path& to) override {
    return Step<bool>(false, [&] { return real().CarryOwnership(from, to); });
  }

 private:
  static FileServices& real() { return SystemFileServices(); }

  template <typename Result, typename Operation>
  Result Step(Result failure, Operation operation) {
    const bool this_one = calls_++ == fail_at_;
    if (!this_one) return operation();
    failed_ = true;
    switch (mode_) {
      case Mode::kRefuse: return failure;
      case Mode::kStopBefore: throw Stopped{};
      case Mode::kStopAfter: operation(); throw Stopped{};
    }
    return failure;
  }

  int fail_at_;
  Mode mode_;
  int calls_ = 0;
  bool failed_ = false;
};

const char* ModeName(FaultyFiles::Mode mode) {
  switch (mode) {
    case FaultyFiles::Mode::kRefuse: return "step refused";
    case FaultyFiles::Mode::kStopBefore: return "stopped before step";
    case FaultyFiles::Mode::kStopAfter: return "stopped after step";
  }
  return "";
}

// Whatever step fails, and however: the file at `target` is the old one or the new one, complete,
// never neither; while it is the old one the rewritten bytes survive in the temporary file; and a
// true result means the new one is in place with nothing left behind.
void CheckEveryFailure(bool same_folder, bool older_copy) {
  const FaultyFiles::Mode modes[] = {FaultyFiles::Mode::kRefuse, FaultyFiles::Mode::kStopBefore,
                                     FaultyFiles::Mode::kStopAfter};
  for (const FaultyFiles::Mode mode : modes) {
    for (int fail_at = 0;; ++fail_at) {
      SCOPED_TRACE(std::string(ModeName(mode)) + " " + std::to_string(fail_at));
      Scene scene(same_folder, 0444);
      const fs::path save_folder = same_folder ? scene.photos : scene.save;
      const fs::path target = same_folder ? scene.photo : scene.save / "IMG_0001.JPG";
      const Bytes old_target = same_folder ? kOldPhoto : kOlderCopy;
      if (!same_folder && older_copy) WriteFileBytes(target, kOlderCopy);

      FaultyFiles files(fail_at, mode);
      bool placed = false;
      bool stopped = false;
      try {
        placed = PlaceRewrittenPhoto(scene.photo, scene.temporary, save_folder, true, files);
      } catch (const FaultyFiles::Stopped&) {
        stopped = true;
      }

      const bool target_exists = fs::exists(target);
      const Bytes now = target_exists ? ReadFileBytes(target) : Bytes{};
      if (same_folder || older_copy) {
        ASSERT_TRUE(target_exists);
        ASSERT_TRUE(now == old_target || now == kRewritten);
      } else if (target_exists) {
        ASSERT_EQ(now, kRewritten);
      }
      if (now != kRewritten) {
        ASSERT_TRUE(fs::exists(scene.temporary));
        EXPECT_EQ(ReadFileBytes(scene.temporary), kRewritten);
        EXPECT_FALSE(placed);
      }
      // The rewritten photo never shows up without the photo's attributes.
      if (same_folder && now == kRewritten) {
        EXPECT_EQ(Mode(scene.photo), testing::ModeAsKept(0444));
      }
      if (placed) {
        EXPECT_EQ(now, kRewritten);
        EXPECT_FALSE(fs::exists(scene.temporary));
      }
      if (!same_folder) {
        EXPECT_EQ(ReadFileBytes(scene.photo), kOldPhoto);
      }
      // A refused step leaves either a success or the old file, with its attributes.
      if (mode == FaultyFiles::Mode::kRefuse && !placed && same_folder) {
        EXPECT_EQ(Mode(scene.photo), testing::ModeAsKept(0444));
      }
      if (!stopped && placed && same_folder) {
        EXPECT_EQ(Mode(scene.photo), testing::ModeAsKept(0444));
      }

      if (!files.failed()) {
        // Every step has been failed once; the last loop ran without a fault.
        EXPECT_TRUE(placed);
        EXPECT_GE(fail_at, 4);
        break;
      }
    }
  }
}

TEST(PlacementFaults, ReplacingThePhotoNeverLeavesNeither) { CheckEveryFailure(true, false); }

class SilentUndo : public UndoUi {
 public:
  void FileDone(const UndoneFile& file) override { outcomes.push_back(file.outcome); }
  void ShowMessage(const std::string&) override {}
  std::vector<UndoOutcome> outcomes;
};

// With the folder's journal, whatever step fails and however: a photo that was replaced can be put
// back, read-only and with its time as before, and one that was not is told as never replaced.
TEST(PlacementFaults, APhotoReplacedWithItsJournalCanAlwaysBeUndone) {
  const FaultyFiles::Mode modes[] = {FaultyFiles::Mode::kRefuse, FaultyFiles::Mode::kStopBefore,
                                     FaultyFiles::Mode::kStopAfter};
  for (const FaultyFiles::Mode mode : modes) {
    for (int fail_at = 0;; ++fail_at) {
      SCOPED_TRACE(std::string(ModeName(mode)) + " " + std::to_string(fail_at));
      Scene scene(true, 0444);
      FaultyFiles files(fail_at, mode);
      {
        UndoJournal journal(scene.photos);  // the run's, which has ended before the undo
        try {
          PlaceRewrittenPhoto(scene.photo, scene.temporary, scene.photos, false, files, true,
                              &journal);
        } catch (const FaultyFiles::Stopped&) {
        }
      }
      const bool replaced = ReadFileBytes(scene.photo) == kRewritten;
      ASSERT_TRUE(replaced || ReadFileBytes(scene.photo) == kOldPhoto);
      if (replaced) {
        ASSERT_TRUE(HasUndoJournal(scene.photos)) << "replaced without its way back";
      }
      if (HasUndoJournal(scene.photos)) {
        SilentUndo ui;
        const UndoReport report = UndoLastRun(scene.photos, ui);
        ASSERT_EQ(ui.outcomes.size(), 1u);
        EXPECT_EQ(ui.outcomes[0], replaced ? UndoOutcome::kRestored : UndoOutcome::kNeverReplaced);
        EXPECT_EQ(report.left, 0);
        EXPECT_EQ(ReadFileBytes(scene.photo), kOldPhoto);
        EXPECT_EQ(Mode(scene.photo), testing::ModeAsKept(0444));
        EXPECT_EQ(ModificationTime(scene.photo), kPhotoTime);
        EXPECT_FALSE(HasUndoJournal(scene.photos));
      }
      if (!files.failed()) {
        EXPECT_TRUE(replaced);
        break;
      }
    }
  }
}

TEST(PlacementFaults, ReplacingAnOlderCopyNeverLeavesNeither) { CheckEveryFailure(false, true); }

TEST(PlacementFaults, ANewCopyIsCompleteOrAbsent) { CheckEveryFailure(false, false); }

// The real file services, every call passed on; a test overrides the calls it changes.
class PassThroughFiles : public FileServices {
 public:
  std::optional<FileAttributes> ReadAttributes(const fs::path& f) override {
    return real().ReadAttributes(f);
  }
  bool SetAttributes(const fs::path& f, FileAttributes a) override {
    return real().SetAttributes(f, a);
  }
  std::optional<DosDateTime> ReadDosFileTime(const fs::path& f) override {
    return real().ReadDosFileTime(f);
  }
  bool SetDosFileTime(const fs::path& f, DosDateTime t) override {
    return real().SetDosFileTime(f, t);
  }
  bool SyncFile(const fs::path& f) override { return real().SyncFile(f); }
  bool ReplaceAtomically(const fs::path& from, const fs::path& to) override {
    return real().ReplaceAtomically(from, to);
  }
  bool Exists(const fs::path& p) override { return real().Exists(p); }
  bool CarryOwnership(const fs::path& from, const fs::path& to) override {
    return real().CarryOwnership(from, to);
  }

 protected:
  static FileServices& real() { return SystemFileServices(); }
};

TEST(PlacementFaults, AFailedFlushPlacesNothing) {
  // The step order is part of the promise: the flush comes before any rename.
  Scene scene(true);
  class NoSync : public PassThroughFiles {
   public:
    bool SyncFile(const fs::path&) override { return false; }
    bool ReplaceAtomically(const fs::path& from, const fs::path& to) override {
      ++replaces;
      return real().ReplaceAtomically(from, to);
    }
    int replaces = 0;
  } files;
  EXPECT_FALSE(PlaceRewrittenPhoto(scene.photo, scene.temporary, scene.photos, true, files));
  EXPECT_EQ(files.replaces, 0);
  EXPECT_EQ(ReadFileBytes(scene.photo), kOldPhoto);
  EXPECT_EQ(ReadFileBytes(scene.temporary), kRewritten);
}

// The way back is in the journal, naming the photo and the very bytes that replace it, when the
// rename that replaces the photo is asked for; never after.
TEST(PlaceRewrittenPhoto, ThePhotosWayBackIsInTheJournalBeforeItIsReplaced) {
  Scene scene(true);
  class LookingFiles : public PassThroughFiles {
   public:
    explicit LookingFiles(const Scene& scene) : scene_(scene) {}
    bool ReplaceAtomically(const fs::path& from, const fs::path& to) override {
      const std::unique_ptr<Stream> journal = OpenJournalForRead(UndoJournalPath(scene_.photos));
      for (const JournalRecord& record : ReadJournalRecords(*journal)) {
        if (record.type != JournalRecord::Type::kReplaced) continue;
        const JournalEntry entry = ReadJournalEntry(*journal, record);
        found = entry.name == "IMG_0001.JPG" &&
                entry.result_digest == DigestOf(kRewritten.data(), kRewritten.size()) &&
                entry.original_digest == DigestOf(kOldPhoto.data(), kOldPhoto.size());
      }
      return real().ReplaceAtomically(from, to);
    }
    bool found = false;

   private:
    const Scene& scene_;
  } files(scene);
  UndoJournal journal(scene.photos);
  ASSERT_TRUE(PlaceRewrittenPhoto(scene.photo, scene.temporary, scene.photos, true, files, true,
                                  &journal));
  EXPECT_TRUE(files.found);
  EXPECT_EQ(ReadFileBytes(scene.photo), kRewritten);
}

// A journal that cannot take the entry: the photo is not replaced, and the error says why.
TEST(PlaceRewrittenPhoto, APhotoWhoseWayBackCannotBeRecordedIsNotReplaced) {
  Scene scene(true, 0444);
  fs::create_directory(UndoJournalPath(scene.photos));  // its name taken
  class CountingFiles : public PassThroughFiles {
   public:
    bool ReplaceAtomically(const fs::path& from, const fs::path& to) override {
      ++replaces;
      return real().ReplaceAtomically(from, to);
    }
    int replaces = 0;
  } files;
  UndoJournal journal(scene.photos);
  EXPECT_THROW(PlaceRewrittenPhoto(scene.photo, scene.temporary, scene.photos, true, files, true,
                                   &journal),
               UndoJournalError);
  EXPECT_EQ(files.replaces, 0);
  EXPECT_EQ(ReadFileBytes(scene.photo), kOldPhoto);
  EXPECT_EQ(Mode(scene.photo), testing::ModeAsKept(0444));
  EXPECT_EQ(ReadFileBytes(scene.temporary), kRewritten);
  // Into another save folder the photo stays where it is: nothing is recorded.
  Scene saved(false);
  UndoJournal other(saved.photos);
  EXPECT_TRUE(PlaceRewrittenPhoto(saved.photo, saved.temporary, saved.save, false, files, false,
                                  &other));
  EXPECT_FALSE(HasUndoJournal(saved.photos));
  EXPECT_FALSE(HasUndoJournal(saved.save));
}

TEST(PlaceRewrittenPhoto, AFileSystemThatKeepsNoAttributesTakesThePhotoWhenTheyAgree) {
  // FAT or exFAT through FUSE, or a phone's storage over MTP: every file shows the same mode, and
  // any change of it is refused, even to the mode the file already has.
  class NoAttributeChanges : public PassThroughFiles {
   public:
    bool SetAttributes(const fs::path&, FileAttributes) override { return false; }
  };
  struct Case {
    const char* name;
    unsigned photo_mode;  // the temporary file's is 0644
    bool placed;
  };
  const Case cases[] = {
      {"the new file already has the photo's attributes", 0644, true},
      {"a read-only photo is not replaced by a file without its attribute", 0444, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Scene scene(true, c.photo_mode);
    NoAttributeChanges files;
    EXPECT_EQ(PlaceRewrittenPhoto(scene.photo, scene.temporary, scene.photos, false, files),
              c.placed);
    EXPECT_EQ(ReadFileBytes(scene.photo), c.placed ? kRewritten : kOldPhoto);
    EXPECT_EQ(Mode(scene.photo), testing::ModeAsKept(c.photo_mode));
    EXPECT_EQ(fs::exists(scene.temporary), !c.placed);
  }
}

}  // namespace
}  // namespace viva
