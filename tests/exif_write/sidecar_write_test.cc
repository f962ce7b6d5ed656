// RAW files tagged through XMP sidecars: the sidecar found or named, merged, and placed beside the
// RAW file or its copy; the RAW file never written. exiftool judges what the sidecars hold.
#include "exif_write/sidecar_write.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

#include "exiftool_json.h"
#include "platform/errors.h"
#include "support/builders.h"
#include "support/environment.h"
#include "undo/undo_folder.h"
#include "undo/undo_journal.h"

namespace viva {
namespace {

namespace fs = std::filesystem;
using testing::Bytes;
using testing::ReadFileBytes;
using testing::ScratchDir;
using testing::WriteFileBytes;

// 35.6686 N 139.7006 E, 40.5 m, 2024-05-01 10:20:30 UTC, 12.25 km/h.
PhotoWrite Request(const fs::path& raw, const fs::path& save_folder) {
  PhotoWrite request;
  request.photo = raw;
  // A SaveFolder equal to the RAW file's own folder asks for the sidecar to be written in place;
  // the tests that pass another folder expect a copy of the RAW file there, with the sidecar
  // beside it.
  request.SaveFolder = save_folder;
  request.fix.FixTime = 1714558830;
  request.fix.precise = GpsFix::Precise{35.6686, 139.7006, 40.5, 12.25};
  request.TrackRecordSize = 20;
  // The tests read the position back through this pointer after the call. Copies of the request
  // share the same object, and a request without it would have nothing to dereference in those
  // checks.
  request.received = std::make_shared<ReceivedGps>();
  return request;
}

Bytes Text(const std::string& text) { return Bytes(text.begin(), text.end()); }
// The bytes go into the string without conversion, so comparing the result with the text a test
// wrote compares byte for byte, line ends included.
std::string TextOf(const fs::path& file) {
  const Bytes bytes = ReadFileBytes(file);
  return std::string(bytes.begin(), bytes.end());
}

// A trimmed RAW file: the writer must never look inside it, only copy it.
const Bytes kRaw =
    Text("II*\0 not really a CR2, but bytes that must survive as they are \xFF\x00\x01");

// Lists the folder's direct entries, subfolders included, as a sorted set, since the order of a
// directory listing is unspecified. Tests compare the whole set, so a leftover temporary file or a
// second sidecar fails them, and so does a name whose letters changed case.
std::set<std::string> Names(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder))
    names.insert(testing::PathToUtf8(entry.path().filename()));
  return names;
}

// Builds an XMP packet with one rdf:Description. `attributes` is pasted inside its opening tag
// right after the rating, so it must start with a space; `description_content` goes between the
// tags as child elements. Only the x, rdf, exif and xmp prefixes are declared, so a caller using
// another one, such as photoshop, must declare it in `attributes`. The rating of 3 stands for a
// property that a merge has to keep.
std::string Sidecar(const std::string& description_content, const std::string& attributes = "") {
  return "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">\n"
         " <rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n"
         "  <rdf:Description rdf:about=\"\"\n"
         "    xmlns:exif=\"http://ns.adobe.com/exif/1.0/\"\n"
         "    xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\"\n"
         "    xmp:Rating=\"3\"" +
         attributes + ">\n" + description_content +
         "  </rdf:Description>\n"
         " </rdf:RDF>\n"
         "</x:xmpmeta>\n";
}

TEST(SidecarWriteTest, ANewSidecarHoldsTheGpsPropertiesInTheirXmpForms) {
  ScratchDir dir;
  WriteFileBytes(dir / "IMG_0001.CR2", kRaw);
  PhotoWrite request = Request(dir / "IMG_0001.CR2", dir.path());
  ASSERT_EQ(WriteGpsToSidecar(request), WriteOutcome::kTagged);
  EXPECT_EQ(ReadFileBytes(dir / "IMG_0001.CR2"), kRaw);
  EXPECT_EQ(Names(dir.path()), (std::set<std::string>{"IMG_0001.CR2", "IMG_0001.xmp"}));
  // XMP holds a coordinate as whole degrees, decimal minutes and a hemisphere letter. 0.6686
  // degrees times 60 is 40.116 minutes, hence 35,40.11600000N; 0.7006 times 60 is 42.036, hence
  // 139,42.03600000E. Altitude and speed are rationals over 100: 40.5 becomes 4050/100 and 12.25
  // becomes 1225/100.
  const std::string sidecar = TextOf(dir / "IMG_0001.xmp");
  // 35.6686 = 35 40' 6.96"; 139.7006 = 139 42' 2.16" (to the hundredth of a second, as in Exif).
  for (const char* property :
       {"exif:GPSVersionID=\"2.2.0.0\"", "exif:GPSLatitude=\"35,40.11600000N\"",
        "exif:GPSLongitude=\"139,42.03600000E\"", "exif:GPSAltitudeRef=\"0\"",
        "exif:GPSAltitude=\"4050/100\"", "exif:GPSTimeStamp=\"2024-05-01T10:20:30Z\"",
        "exif:GPSSpeedRef=\"K\"", "exif:GPSSpeed=\"1225/100\"",
        "xmlns:exif=\"http://ns.adobe.com/exif/1.0/\""}) {
    // A search for the attribute's exact text also fixes its form: a value written as a child
    // element would fail here, although an XMP reader would accept it.
    EXPECT_NE(sidecar.find(property), std::string::npos) << property << " in\n" << sidecar;
  }
  // The optionals are dereferenced below, so a missing one must end the test here.
  ASSERT_TRUE(request.received->latitude && request.received->longitude &&
              request.received->altitude);
  EXPECT_NEAR(*request.received->latitude, 35.6686, 1e-6);
  // The tolerance is tighter than single precision allows. Near 139.7 neighbouring floats lie
  // about 0.000015 apart, and a longitude passed through a float would miss this value by several
  // millionths of a degree.
  EXPECT_NEAR(*request.received->longitude, 139.7006, 1e-6);
  EXPECT_DOUBLE_EQ(*request.received->altitude, 40.5);
  EXPECT_DOUBLE_EQ(request.received->speed.value_or(0), 12.25);

  // Skipping comes after the text checks, so these have run even on a machine without exiftool.
  // What follows is a second opinion from an independent reader.
  if (!testing::HaveExiftool()) GTEST_SKIP() << "exiftool not found";
  std::string out;
  // With -n exiftool prints plain numbers, so the coordinates come out as decimal degrees and the
  // altitude as 40.5 instead of as formatted text.
  ASSERT_EQ(testing::RunCommand(
                "exiftool -j -n -XMP:all " + testing::ShellQuote(dir / "IMG_0001.xmp"), &out),
            0);
  const testing::ExiftoolTags tags = testing::ExiftoolJsonReader(out).Files().at(0);
  // These are the names and forms exiftool reports, not the ones in the file: the XMP property
  // GPSTimeStamp appears as GPSDateTime, with colons in its date.
  const std::map<std::string, std::string> expected = {{"GPSLatitude", "35.6686"},
                                                       {"GPSLongitude", "139.7006"},
                                                       {"GPSAltitude", "40.5"},
                                                       {"GPSAltitudeRef", "0"},
                                                       {"GPSSpeed", "12.25"},
                                                       {"GPSSpeedRef", "K"},
                                                       {"GPSDateTime", "2024:05:01 10:20:30Z"},
                                                       {"GPSVersionID", "2.2.0.0"}};
  for (const auto& [key, value] : expected) {
    // find() below is dereferenced at once, so a missing tag has to stop the test first.
    ASSERT_EQ(tags.count(key), 1u) << key << " in " << out;
    EXPECT_EQ(tags.find(key)->second, value) << key;
  }
}

// The naming setting matters only when neither name exists yet. A sidecar already there is updated
// under its own name, with its extension's case kept, and when both names exist both are updated,
// so that a program reading either one finds the new position.
TEST(SidecarWriteTest, FindsTheSidecarUnderEitherNameAndNamesANewOneAsAsked) {
  const struct {
    const char* name;
    std::vector<std::string> existing;
    SidecarNaming naming;
    std::set<std::string> after;  // besides the RAW file
  } rows[] = {
      {"none, base name", {}, SidecarNaming::kBaseName, {"IMG.xmp"}},
      {"none, with the RAW extension", {}, SidecarNaming::kRawExtension, {"IMG.CR2.xmp"}},
      {"IMG.XMP updated whatever the naming",
       {"IMG.XMP"},
       SidecarNaming::kRawExtension,
       {"IMG.XMP"}},
      {"IMG.CR2.xmp updated whatever the naming",
       {"IMG.CR2.xmp"},
       SidecarNaming::kBaseName,
       {"IMG.CR2.xmp"}},
      {"both updated",
       {"IMG.xmp", "IMG.CR2.XMP"},
       SidecarNaming::kBaseName,
       {"IMG.xmp", "IMG.CR2.XMP"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    ScratchDir dir;
    WriteFileBytes(dir / "IMG.CR2", kRaw);
    // Each existing sidecar starts with the rating, which lets the check below tell a merge from a
    // file written afresh.
    for (const std::string& name : row.existing) WriteFileBytes(dir / name, Text(Sidecar("")));
    PhotoWrite request = Request(dir / "IMG.CR2", dir.path());
    request.sidecar_naming = row.naming;
    ASSERT_EQ(WriteGpsToSidecar(request), WriteOutcome::kTagged);
    std::set<std::string> expected = row.after;
    expected.insert("IMG.CR2");
    EXPECT_EQ(Names(dir.path()), expected);
    for (const std::string& name : row.after) {
      const std::string sidecar = TextOf(dir / name);
      EXPECT_NE(sidecar.find("GPSLatitude=\"35,40.11600000N\""), std::string::npos) << name << ":\n"
                                                                                    << sidecar;
      // A newly made sidecar has no rating to keep, so the check applies only to rows that started
      // with one.
      if (!row.existing.empty()) {
        EXPECT_NE(sidecar.find("xmp:Rating=\"3\""), std::string::npos) << name;
      }
    }
  }
}

// Without overwriting, a complete sidecar is left alone and an incomplete one gets only what it
// lacks. With overwriting, the new values replace the old ones in the form they already have,
// attribute or element, and an old altitude goes away when the new fix has none, since it belonged
// to the old position.
TEST(SidecarWriteTest, AnExistingSidecarIsMergedByTheRules) {
  const std::string lat_lon = " exif:GPSLatitude=\"1,30.5N\" exif:GPSLongitude=\"2,15.25W\"";
  // Position, altitude and speed are enough to count as complete. There is deliberately no time
  // stamp or version here, and the first row expects neither to be added.
  const std::string complete = lat_lon +
                               " exif:GPSAltitudeRef=\"1\" exif:GPSAltitude=\"100/10\""
                               " exif:GPSSpeedRef=\"K\" exif:GPSSpeed=\"5/1\"";
  const struct {
    const char* name;
    std::string sidecar;
    bool overwrite;
    WriteOutcome outcome;
    std::vector<std::string> holds;
    std::vector<std::string> lacks;
    // Rows that leave this last member out get true; the two rows about a fix without altitude set
    // it to false.
    bool fix_has_altitude = true;
  } rows[] = {
      {"complete: left alone",
       Sidecar("", complete),
       false,
       WriteOutcome::kGpsComplete,
       {"exif:GPSLatitude=\"1,30.5N\"", "exif:GPSAltitude=\"100/10\""},
       {"GPSTimeStamp", "GPSVersionID"}},
      {"complete, overwritten",
       Sidecar("", complete),
       true,
       WriteOutcome::kTagged,
       {"exif:GPSLatitude=\"35,40.11600000N\"", "exif:GPSLongitude=\"139,42.03600000E\"",
        "exif:GPSAltitudeRef=\"0\"", "exif:GPSAltitude=\"4050/100\"", "exif:GPSSpeed=\"1225/100\"",
        "exif:GPSTimeStamp=\"2024-05-01T10:20:30Z\"", "xmp:Rating=\"3\""},
       {"1,30.5N", "100/10"}},
      {"a position without altitude (a map's): only what it lacks is added",
       Sidecar("", lat_lon),
       false,
       WriteOutcome::kTagged,
       {"exif:GPSLatitude=\"1,30.5N\"", "exif:GPSLongitude=\"2,15.25W\"",
        "exif:GPSAltitude=\"4050/100\"", "exif:GPSSpeed=\"1225/100\"",
        "exif:GPSTimeStamp=\"2024-05-01T10:20:30Z\""},
       {"35,40"}},
      {"properties as elements, overwritten where they stand",
       Sidecar("    <exif:GPSLatitude>1,30.5N</exif:GPSLatitude>\n"
               "    <exif:GPSLongitude>2,15.25W</exif:GPSLongitude>\n"),
       true,
       WriteOutcome::kTagged,
       {"    <exif:GPSLatitude>35,40.11600000N</exif:GPSLatitude>\n",
        "    <exif:GPSLongitude>139,42.03600000E</exif:GPSLongitude>\n",
        "exif:GPSAltitude=\"4050/100\""},
       {"GPSLatitude=\""}},
      {"complete, overwritten by a fix without altitude: the old altitude goes with its position",
       Sidecar("", complete),
       true,
       WriteOutcome::kTagged,
       {"exif:GPSLatitude=\"35,40.11600000N\"", "exif:GPSSpeed=\"1225/100\"", "xmp:Rating=\"3\""},
       {"GPSAltitude", "1,30.5N"},
       false},
      {"complete, a fix without altitude: left alone",
       Sidecar("", complete),
       false,
       WriteOutcome::kGpsComplete,
       {"exif:GPSLatitude=\"1,30.5N\"", "exif:GPSAltitudeRef=\"1\"", "exif:GPSAltitude=\"100/10\""},
       {},
       false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    ScratchDir dir;
    WriteFileBytes(dir / "IMG.NEF", kRaw);
    WriteFileBytes(dir / "IMG.xmp", Text(row.sidecar));
    PhotoWrite request = Request(dir / "IMG.NEF", dir.path());
    request.OverwriteGps = row.overwrite;
    // The request still carries 40.5 as its altitude when this is false, so those rows prove that
    // the flag decides and not the number.
    request.fix.FixHasAltitude = row.fix_has_altitude;
    EXPECT_EQ(WriteGpsToSidecar(request), row.outcome);
    const std::string after = TextOf(dir / "IMG.xmp");
    // Complete means untouched: the file must equal its old text, down to white space, which the
    // substring checks below could not show.
    if (row.outcome == WriteOutcome::kGpsComplete) {
      EXPECT_EQ(after, row.sidecar);
    }
    for (const std::string& text : row.holds)
      EXPECT_NE(after.find(text), std::string::npos) << text << " in\n" << after;
    // The fragments are kept short to catch more. Lacking "GPSAltitude" also rules out
    // GPSAltitudeRef, and lacking GPSLatitude=" shows that a value held as an element was not
    // written a second time as an attribute.
    for (const std::string& text : row.lacks)
      EXPECT_EQ(after.find(text), std::string::npos) << text << " in\n" << after;
    EXPECT_EQ(Names(dir.path()), (std::set<std::string>{"IMG.NEF", "IMG.xmp"}));
  }
}

TEST(SidecarWriteTest, ASidecarThatCannotBeEditedIsLeftAloneWithItsReason) {
  const struct {
    const char* name;
    std::string sidecar;
    std::string reason;
  } rows[] = {
      {"not well-formed", Sidecar("  <exif:GPSLatitude>1,0N</exif:GPSLongitude>\n"),
       "not well-formed XML"},
      {"a GPS property that is no simple value",
       Sidecar("  <exif:GPSLatitude><rdf:Seq><rdf:li>1,0N</rdf:li></rdf:Seq></exif:GPSLatitude>\n"),
       "not simple"},
      {"a GPS property twice",
       Sidecar("  <exif:GPSAltitude>1/1</exif:GPSAltitude>\n", " exif:GPSAltitude=\"2/1\""),
       "more than once"},
      {"not XMP", "just text", "not well-formed XML"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    ScratchDir dir;
    ScratchDir save;
    WriteFileBytes(dir / "IMG.ARW", kRaw);
    WriteFileBytes(dir / "IMG.xmp", Text(row.sidecar));
    // Each bad sidecar is tried four times, in place and into a save folder, by the write and by
    // the preview. Both functions must refuse it alike, or a preview would promise a result that
    // the write cannot give.
    for (const fs::path& folder : {dir.path(), save.path()}) {
      for (auto write : {&WriteGpsToSidecar, &PreviewSidecarWrite}) {
        try {
          write(Request(dir / "IMG.ARW", folder));
          // Reached only when the call returns normally. An exception of another type is not
          // caught here and fails the test by itself.
          ADD_FAILURE() << "no error";
        } catch (const ConvertError& e) {
          // The user has to learn from the message which file was refused, why, and that it was
          // not changed.
          const std::string what = e.what();
          EXPECT_NE(what.find("IMG.xmp"), std::string::npos) << what;
          EXPECT_NE(what.find(row.reason), std::string::npos) << what;
          EXPECT_NE(what.find("left as it is"), std::string::npos) << what;
        }
      }
    }
    EXPECT_EQ(TextOf(dir / "IMG.xmp"), row.sidecar);
    EXPECT_EQ(Names(dir.path()), (std::set<std::string>{"IMG.ARW", "IMG.xmp"}));
    // A refused sidecar must leave no RAW copy behind either, so the save folder stays empty.
    EXPECT_TRUE(Names(save.path()).empty());
  }
}

TEST(SidecarWriteTest, IntoASaveFolderTheRawFileIsCopiedAndItsSidecarWrittenBesideTheCopy) {
  for (bool with_sidecar : {false, true}) {
    SCOPED_TRACE(with_sidecar ? "with a sidecar" : "without one");
    ScratchDir dir;
    ScratchDir save;
    WriteFileBytes(dir / "IMG.RW2", kRaw);
    const std::string original = Sidecar("    <xmp:Label>Red</xmp:Label>\n");
    if (with_sidecar) WriteFileBytes(dir / "IMG.RW2.xmp", Text(original));
    // An older copy in the save folder is replaced.
    WriteFileBytes(save / "IMG.RW2", Text("older"));
    PhotoWrite request = Request(dir / "IMG.RW2", save.path());
    // Asks for the base name on purpose: with IMG.RW2.xmp present the copy's sidecar must keep
    // that name, and without it the new one is IMG.xmp.
    request.sidecar_naming = SidecarNaming::kBaseName;
    ASSERT_EQ(WriteGpsToSidecar(request), WriteOutcome::kTagged);
    EXPECT_EQ(ReadFileBytes(dir / "IMG.RW2"), kRaw);
    EXPECT_EQ(ReadFileBytes(save / "IMG.RW2"), kRaw);
    const std::string name = with_sidecar ? "IMG.RW2.xmp" : "IMG.xmp";
    EXPECT_EQ(Names(save.path()), (std::set<std::string>{"IMG.RW2", name}));
    if (with_sidecar) {
      // The merge goes into the save folder alone. The source sidecar keeps its bytes, while the
      // copy holds both the old label and the new position.
      EXPECT_EQ(TextOf(dir / name), original);
      EXPECT_NE(TextOf(save / name).find("<xmp:Label>Red</xmp:Label>"), std::string::npos);
      EXPECT_EQ(Names(dir.path()), (std::set<std::string>{"IMG.RW2", name}));
    } else {
      EXPECT_EQ(Names(dir.path()), (std::set<std::string>{"IMG.RW2"}));
    }
    EXPECT_NE(TextOf(save / name).find("exif:GPSLatitude=\"35,40.11600000N\""), std::string::npos);
  }
}

TEST(SidecarWriteTest, APreviewWritesNothingAndForeseesTheOutcome) {
  ScratchDir dir;
  WriteFileBytes(dir / "IMG.ORF", kRaw);
  PhotoWrite request = Request(dir / "IMG.ORF", dir.path());
  EXPECT_EQ(PreviewSidecarWrite(request), WriteOutcome::kTagged);
  // A preview fills in the received position as a write does, though no file holds it.
  EXPECT_NEAR(request.received->latitude.value_or(0), 35.6686, 1e-6);
  EXPECT_EQ(Names(dir.path()), (std::set<std::string>{"IMG.ORF"}));
  // A missing RAW file is reported by an outcome, not by an exception, in the preview and the
  // write alike, and no sidecar is made for it.
  EXPECT_EQ(PreviewSidecarWrite(Request(dir / "missing.ORF", dir.path())),
            WriteOutcome::kUnreadable);
  EXPECT_EQ(WriteGpsToSidecar(Request(dir / "missing.ORF", dir.path())), WriteOutcome::kUnreadable);
  EXPECT_EQ(Names(dir.path()), (std::set<std::string>{"IMG.ORF"}));
}

TEST(SidecarWriteTest, PlaceNamesGoIntoTheSidecarAndKeepThoseItHasUnlessOverwritten) {
  const std::string with_city = Sidecar(
      "", " xmlns:photoshop=\"http://ns.adobe.com/photoshop/1.0/\" photoshop:City=\"Old Town\"");
  PlaceNames place{"\xE4\xBA\xAC\xE9\x83\xBD\xE5\xB8\x82", "Kyoto", "Japan", "JP"};
  for (bool overwrite : {false, true}) {
    SCOPED_TRACE(overwrite ? "overwrite" : "keep");
    ScratchDir dir;
    // Only the last extension comes off for the base name: IMG.DNG.CR3 gives IMG.DNG, so its
    // sidecar is IMG.DNG.xmp and not IMG.xmp.
    WriteFileBytes(dir / "IMG.DNG.CR3", kRaw);
    WriteFileBytes(dir / "IMG.DNG.xmp", Text(with_city));
    PhotoWrite request = Request(dir / "IMG.DNG.CR3", dir.path());
    // With the GPS part switched off, place names alone are written, and the text GPS must not
    // turn up in the sidecar at all.
    request.write_gps = false;
    // The flag governs place names too. When it is off the old city stays and the missing names
    // are added, so a second identical call finds nothing to do and reports kGpsComplete; when it
    // is on the second call writes again and reports kTagged.
    request.OverwriteGps = overwrite;
    request.place = place;
    ASSERT_EQ(WriteGpsToSidecar(request), WriteOutcome::kTagged);
    const std::string after = TextOf(dir / "IMG.DNG.xmp");
    EXPECT_EQ(after.find("GPS"), std::string::npos) << after;
    EXPECT_NE(after.find(overwrite ? "photoshop:City=\"\xE4\xBA\xAC\xE9\x83\xBD\xE5\xB8\x82\""
                                   : "photoshop:City=\"Old Town\""),
              std::string::npos)
        << after;
    // State, country and country code are missing from the sidecar, so both modes add them. The
    // IPTC namespace is not declared there either, so the merge has to declare it as well.
    for (const char* text :
         {"photoshop:State=\"Kyoto\"", "photoshop:Country=\"Japan\"", ":CountryCode=\"JP\"",
          "xmlns:Iptc4xmpCore=\"http://iptc.org/std/Iptc4xmpCore/1.0/xmlns/\""}) {
      EXPECT_NE(after.find(text), std::string::npos) << text << " in\n" << after;
    }
    // Everything held already: nothing to write.
    EXPECT_EQ(WriteGpsToSidecar(request),
              overwrite ? WriteOutcome::kTagged : WriteOutcome::kGpsComplete);
  }
}

// An undo takes a run's sidecars back: the updated one gets its old bytes, the new one goes.
class CountingUndo : public UndoUi {
 public:
  // Keyed by file name without folder, which is enough here because both sidecars lie in one
  // folder.
  void FileDone(const UndoneFile& file) override {
    outcomes[testing::PathToUtf8(file.file.filename())] = file.outcome;
  }
  void ShowMessage(const std::string&) override {}
  std::map<std::string, UndoOutcome> outcomes;
};

TEST(SidecarWriteTest, AnUndoTakesTheSidecarsOfARunBack) {
  ScratchDir dir;
  WriteFileBytes(dir / "A.CR2", kRaw);
  WriteFileBytes(dir / "B.CR2", kRaw);
  const std::string original = Sidecar("    <xmp:Label>Red</xmp:Label>\n");
  WriteFileBytes(dir / "A.xmp", Text(original));
  {
    // One journal shared by both requests makes them a single run. The inner block lets go of it
    // before the undo, which gets only the folder and so must find the run's record there.
    const auto journal = std::make_shared<UndoJournal>(dir.path());
    for (const char* raw : {"A.CR2", "B.CR2"}) {
      PhotoWrite request = Request(dir / raw, dir.path());
      request.undo = journal;
      ASSERT_EQ(WriteGpsToSidecar(request), WriteOutcome::kTagged) << raw;
    }
  }
  // Both sidecars must really have changed before the undo, or the checks after it would pass
  // without proving anything.
  EXPECT_NE(TextOf(dir / "A.xmp"), original);
  ASSERT_TRUE(fs::exists(dir / "B.xmp"));
  CountingUndo ui;
  const UndoReport report = UndoLastRun(dir.path(), ui);
  // The count takes in the sidecar that was removed as well as the one that got its old bytes
  // back.
  EXPECT_EQ(report.restored, 2);
  EXPECT_EQ(ui.outcomes["A.xmp"], UndoOutcome::kRestored);
  EXPECT_EQ(ui.outcomes["B.xmp"], UndoOutcome::kRemoved);
  EXPECT_EQ(TextOf(dir / "A.xmp"), original);
  EXPECT_FALSE(fs::exists(dir / "B.xmp"));
  EXPECT_EQ(ReadFileBytes(dir / "A.CR2"), kRaw);
}

// The corpus's XMP samples used as existing sidecars.
fs::path SampleSidecars() {
  // parent_path() drops the last component, so a corpus directory of x/corpus leads to
  // x/corpus-formats/exiftool beside it. When that is no directory the function returns an empty
  // path, which its caller takes as a reason to skip.
  const fs::path dir = fs::path(VIVA_CORPUS_DIR).parent_path() / "corpus-formats" / "exiftool";
  return fs::is_directory(dir) ? dir : fs::path();
}

// Samples that are refused, with the reason.
const std::map<std::string, std::string> kSamplesRefused = {
    {"XMP2.xmp", "its packet header holds the control character 0x1A, which XML does not allow"},
};

// Samples that a platform's XML reader reads otherwise than the editor's scanner, so that the
// sidecar is left alone there, with the reason.
#ifdef _WIN32
const std::map<std::string, std::string> kSamplesReadOtherwise = {
    {"XMP6.xmp",
     "wine's XmlLite takes a prefix declared again, on a sibling or a descendant, for its "
     "first namespace: the two readings disagree"},
};
#else
// Empty here, so a sample not listed as refused has to be updated.
const std::map<std::string, std::string> kSamplesReadOtherwise = {};
#endif

// -G1 puts the group in front of each key, as in XMP-exif:GPSLatitude, so equal names from
// different namespaces stay apart; -a keeps duplicates and -struct keeps nested structures whole.
// The exit code is checked with EXPECT because a function that returns a value cannot use ASSERT.
testing::ExiftoolTags ExiftoolXmp(const fs::path& file) {
  std::string out;
  EXPECT_EQ(testing::RunCommand(
                "exiftool -j -G1 -a -n -struct -XMP:all " + testing::ShellQuote(file), &out),
            0);
  testing::ExiftoolTags tags = testing::ExiftoolJsonReader(out).Files().at(0);
  tags.erase("SourceFile");
  return tags;
}

TEST(SidecarWriteTest, TheSampleSidecarsKeepEveryPropertyButGps) {
  const fs::path samples = SampleSidecars();
  if (samples.empty()) GTEST_SKIP() << "the sample sidecars are not there";
  // Without exiftool (Windows), the merge of every sample is still made and read back.
  const bool judged = testing::HaveExiftool();
  int updated = 0;
  for (const auto& entry : fs::directory_iterator(samples)) {
    if (entry.path().extension() != ".xmp") continue;
    const std::string name = entry.path().filename().string();
    SCOPED_TRACE(name);
    ScratchDir dir;
    WriteFileBytes(dir / "IMG.CR2", kRaw);
    const Bytes original = ReadFileBytes(entry.path());
    WriteFileBytes(dir / "IMG.xmp", original);
    PhotoWrite request = Request(dir / "IMG.CR2", dir.path());
    request.OverwriteGps = true;
    request.place = PlaceNames{"Shibuya", "Tokyo", "Japan", "JP"};
    // Listed samples take their own path and are not counted as updated. One listed as refused
    // must throw; one listed as read otherwise may also succeed. After a refusal the message must
    // fit the list the sample is on, and the sidecar must still have its original bytes.
    if (kSamplesRefused.count(name) || kSamplesReadOtherwise.count(name)) {
      try {
        WriteGpsToSidecar(request);
        // Where the platform's reader reads the sample as the scanner does, it is updated.
        EXPECT_TRUE(kSamplesReadOtherwise.count(name)) << "not refused";
      } catch (const ConvertError& e) {
        EXPECT_NE(std::string(e.what()).find(kSamplesRefused.count(name) ? "control character"
                                                                         : "could not be matched"),
                  std::string::npos)
            << e.what();
        EXPECT_EQ(ReadFileBytes(dir / "IMG.xmp"), original);
      }
      continue;
    }
    // Has to be read before the write, which changes this same file.
    const testing::ExiftoolTags before =
        judged ? ExiftoolXmp(dir / "IMG.xmp") : testing::ExiftoolTags();
    ASSERT_EQ(WriteGpsToSidecar(request), WriteOutcome::kTagged);
    ++updated;
    EXPECT_NEAR(request.received->latitude.value_or(0), 35.6686, 1e-6);
    if (!judged) continue;
    const testing::ExiftoolTags after = ExiftoolXmp(dir / "IMG.xmp");
    // The twelve tags this request sets, eight for GPS and four for the place. They may change or
    // appear; the two loops below hold the rest to what it was.
    const std::set<std::string> written = {
        "XMP-exif:GPSLatitude",    "XMP-exif:GPSLongitude", "XMP-exif:GPSAltitude",
        "XMP-exif:GPSAltitudeRef", "XMP-exif:GPSDateTime",  "XMP-exif:GPSSpeed",
        "XMP-exif:GPSSpeedRef",    "XMP-exif:GPSVersionID", "XMP-photoshop:City",
        "XMP-photoshop:State",     "XMP-photoshop:Country", "XMP-iptcCore:CountryCode"};
    for (const auto& [key, value] : before) {
      if (written.count(key)) continue;
      const auto range = after.equal_range(key);
      bool same = false;
      // A key can occur more than once, so one equal value among its occurrences is enough.
      for (auto it = range.first; it != range.second; ++it) same = same || it->second == value;
      EXPECT_TRUE(same) << key << " was " << value;
    }
    // The other direction: a tag that was not there before must be one the request writes.
    for (const auto& [key, value] : after) {
      EXPECT_TRUE(before.count(key) || written.count(key)) << "new " << key << " " << value;
    }
    const std::map<std::string, std::string> expected = {
        {"XMP-exif:GPSLatitude", "35.6686"}, {"XMP-exif:GPSLongitude", "139.7006"},
        {"XMP-exif:GPSAltitude", "40.5"},    {"XMP-photoshop:City", "Shibuya"},
        {"XMP-iptcCore:CountryCode", "JP"},  {"XMP-photoshop:Country", "Japan"}};
    for (const auto& [key, value] : expected) {
      // Exactly one, so the old value was replaced and no second one was added next to it.
      ASSERT_EQ(after.count(key), 1u) << key;
      EXPECT_EQ(after.find(key)->second, value) << key;
    }
  }
  // Guards against a loop that passes because it met few samples or none. At least 9 must be
  // updated, or 8 where one sample is listed as read otherwise.
  EXPECT_GE(updated, 9 - static_cast<int>(kSamplesReadOtherwise.size()));
}

}  // namespace
}  // namespace viva
