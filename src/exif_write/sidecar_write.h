// GPS information (and place names) for RAW files, in XMP sidecars: a RAW file is never written.
//
// A RAW file's sidecars are "IMG_0001.xmp" and "IMG_0001.CR2.xmp" beside it, the extension in
// lower or upper case. Every one that exists is updated: the exif:GPS... properties set (replaced
// with OverwriteGps, the altitude removed for a fix without one; a sidecar whose GPS information is
// complete is otherwise left alone, and one that lacks parts receives only those), the place names
// set likewise, every other property kept
// byte for byte (xmp_packet.h). Without one, a new sidecar is written under the request's
// SidecarNaming. In the RAW file's own folder the sidecars beside it are created or replaced and
// the RAW file is not touched; into a save folder elsewhere the RAW file is copied there byte for
// byte and its sidecars are written beside the copy (an existing one copied, then updated). Every
// file is written as a temporary file that takes its name by an atomic rename (placement.h).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "exif_write/photo_write.h"

namespace viva {

// The sidecars beside a RAW file that exist, in the order "IMG.xmp", "IMG.XMP", "IMG.CR2.xmp",
// "IMG.CR2.XMP" (names that the file system takes for one counted once).
std::vector<std::filesystem::path> ExistingSidecars(const std::filesystem::path& raw);

// The name of a new sidecar for the RAW file: its name without the extension, or with it, and
// ".xmp".
std::filesystem::path NewSidecarName(const std::filesystem::path& raw, SidecarNaming naming);

// What MergeIntoSidecar() gives.
struct SidecarMerge {
  std::string bytes;     // the sidecar's new content
  bool changed = false;  // false: the sidecar holds everything already; `bytes` is the old one
  ReceivedGps received;  // the position the sidecar holds afterwards
};

// Merges the request's GPS information (unless write_gps is false) and place names (when given)
// into a sidecar's content (`existing`; empty: a new sidecar). Throws ConvertError naming `sidecar`
// with the reason when the content is not XMP that can be edited (not well-formed, not UTF-8, a
// GPS or place property in a form whose value is not simple), and RangeError naming the photo for a
// position the GPS tags cannot hold. Reads and writes no file.
SidecarMerge MergeIntoSidecar(const std::optional<std::string>& existing,
                              const std::filesystem::path& sidecar, const PhotoWrite& request);

// Tags a RAW file through its sidecars, as the header says. Outcomes: kTagged (a sidecar written,
// and in a save folder elsewhere the RAW file's copy); kGpsComplete (every sidecar holds what it
// would receive: nothing written); kUnreadable (the RAW file cannot be opened); kNotPlaced (a file
// could not take its name; nothing else is written after it). Throws what MergeIntoSidecar()
// throws before anything is written, the stream layer's errors, and UndoJournalError when the way
// back cannot be recorded (the sidecar is then as it was). On kTagged, request.received
// (when set) receives the position the first sidecar holds.
WriteOutcome WriteGpsToSidecar(const PhotoWrite& request);

// The outcome WriteGpsToSidecar() would give, without writing anything (kNotPlaced cannot be
// foreseen), with the same errors; request.received as there.
WriteOutcome PreviewSidecarWrite(const PhotoWrite& request);

}  // namespace viva
