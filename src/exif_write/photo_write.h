// What the run hands the writer for one photo and what the writer answers: the position and time a
// photo receives, the request, and the outcome. WriteGpsToPhoto() and PreviewGpsWrite()
// (gps_writer.h) take and give them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace viva {

class UndoJournal;

// The position and time that a photo receives.
struct GpsFix {
  double Latitude() const { return precise ? precise->latitude : FixLatitude; }
  double Longitude() const { return precise ? precise->longitude : FixLongitude; }
  double Altitude() const { return precise ? precise->altitude : FixAltitude; }
  double Speed() const { return precise ? precise->speed : FixSpeed; }

  int64_t FixTime = 0;      // the photo's UTC time, seconds since 1970 (negative before)
  float FixLatitude = 0;    // degrees, north positive
  float FixLongitude = 0;   // degrees, east positive
  float FixAltitude = 0;    // metres
  float FixSpeed = 0;       // km/h; written only when TrackRecordSize is 20
  // Tracks that carry more precision than a single (GPX, NMEA, ...) give the values here in double
  // precision; when set, the writer takes them instead of the four singles above.
  struct Precise {
    double latitude = 0;
    double longitude = 0;
    double altitude = 0;
    double speed = 0;
  };
  std::optional<Precise> precise;
  // False when the track gives no altitude here: no altitude tags are written. A photo's own
  // altitude tags (and XMP altitude) stay as they are, but where GPS information is overwritten:
  // there they go with the position they belonged to.
  bool FixHasAltitude = true;
  // The direction of travel (GPSTrack) and the direction the camera looked (GPSImgDirection),
  // degrees from true north in [0, 360); each written only when set (a photo's own tags stay as
  // they are otherwise, also when GPS information is overwritten).
  std::optional<double> FixTrack;
  std::optional<double> FixImgDirection;
};

// The GPS values that a tagged photo holds once it is written, read back from the rewritten Exif
// segment: what the run's records tell. A photo keeps GPS tags of its own where it had them and
// they were not to be overwritten, and a speed that the tags cannot hold is not written, so these
// can differ from the fix. Empty where the photo holds no value a reader can decode (no tag, an
// unknown reference, a zero denominator).
struct ReceivedGps {
  std::optional<double> latitude;   // degrees, north positive
  std::optional<double> longitude;  // degrees, east positive
  std::optional<double> altitude;   // metres, above sea level positive
  std::optional<double> speed;      // km/h
};

// The names of the place where a photo was taken, in the language asked for: what a photo receives
// in IPTC (City, Province-State, Country-PrimaryLocationName, Country-PrimaryLocationCode) and XMP
// (photoshop:City, photoshop:State, photoshop:Country, Iptc4xmpCore:CountryCode), UTF-8. An empty
// name is not written (a point at sea has no city).
struct PlaceNames {
  std::string city;          // city, town or village
  std::string state;         // the first-level region: state, province, prefecture
  std::string country;
  std::string country_code;  // ISO 3166-1 alpha-2, upper case ("JP")
};

// How the XMP sidecar of a RAW file is named when it has none yet: "IMG_0001.xmp" (Lightroom,
// Capture One, Photo Mechanic) or "IMG_0001.CR2.xmp" (darktable, digiKam).
enum class SidecarNaming {
  kBaseName,
  kRawExtension,
};

// Everything the writer needs for one photo, gathered by the run immediately before the call.
struct PhotoWrite {
  std::filesystem::path photo;          // the photo to tag; never opened for writing
  int32_t ExifBase = 0;                 // file offset of its TIFF header (from its shooting time);
                                        // 0: none was found, the photo receives an Exif segment
  GpsFix fix;
  int TrackRecordSize = 0;              // 16 or 20: with 20 the speed is written too
  std::filesystem::path SaveFolder;     // where the result goes (the photo's own folder: replaced)
  bool OverwriteGps = false;            // replace GPS tags that the photo already has
  bool KeepFileTime = false;            // give the result the photo's last-write time
  // When set, the writer adds here the messages for the user that arise on the way (the
  // MakerNote message, MakerNoteFormatUnknownMessage()), in their order, instead of showing them:
  // the caller shows them from its own thread once the write has ended. Shared, like `received`.
  std::shared_ptr<std::vector<std::string>> messages;
  // When set, WriteGpsToPhoto() and PreviewGpsWrite() store here, on kTagged, the GPS values the
  // tagged photo holds (for a preview: would hold). Shared, so that a copy of the request handed
  // to another thread fills the caller's.
  std::shared_ptr<ReceivedGps> received;
  // When set, the photo also receives these place names; place tags it holds already are kept
  // unless OverwriteGps.
  std::optional<PlaceNames> place;
  // False: the photo's GPS tags stay exactly as they are and `fix` is not used; only `place` is
  // written (a phone photo named from its own position).
  bool write_gps = true;
  // The journal of the photo's folder (undo/undo_journal.h). When set and the result replaces the
  // photo in its own folder, the way back to the photo is recorded there, on the disk, before the
  // photo is replaced; a photo whose way back cannot be recorded is not replaced (an
  // UndoJournalError names it). Shared by the photos of one folder in one run.
  std::shared_ptr<UndoJournal> undo;
  // A RAW file's new sidecar (WriteGpsToSidecar()).
  SidecarNaming sidecar_naming = SidecarNaming::kBaseName;
};

// How one write ended.
enum class WriteOutcome {
  kTagged,       // rewritten and placed
  kGpsComplete,  // left untouched: its GPS information is complete and not to be overwritten
  kUnreadable,   // left untouched: the photo could not be opened or read for the pre-scan
  kNotPlaced,    // rewritten, but the result could not be put in place; the photo is unchanged
  // Rewritten, but reading the result back showed an entry of the photo's IFDs or of its maker
  // data that would change; the result is dropped and the photo is unchanged.
  kMakerDataWouldChange,
};

}  // namespace viva
