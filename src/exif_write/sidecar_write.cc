#include "exif_write/sidecar_write.h"

#include <memory>
#include <utility>

#include "exif_write/placement.h"
#include "exif_write/xmp_gps_values.h"
#include "platform/errors.h"
#include "platform/file_services.h"
#include "platform/file_system.h"
#include "platform/path_text.h"
#include "platform/stream.h"
#include "undo/undo_journal.h"
#include "xmp/xmp_gps.h"
#include "xmp/xmp_packet.h"

namespace viva {

namespace fs = std::filesystem;

namespace {

// Sidecars larger than this are no sidecar a photo program writes (darktable's longest histories
// stay far below it); such a file is left alone rather than read into memory.
constexpr uint64_t kMaxSidecarSize = 64 * 1024 * 1024;

fs::path WithSuffix(const fs::path& path, const char* suffix) {
  fs::path name = path.filename();
  name += suffix;
  return path.parent_path() / name;
}

std::string ReadWhole(const fs::path& file) {
  std::unique_ptr<Stream> stream = OpenForRead(file);
  if (stream->Size() > kMaxSidecarSize) {
    throw ConvertError(
        PathText(file) +
        ": the sidecar is larger than any XMP sidecar could be; it is left as it is");
  }
  std::string bytes(static_cast<size_t>(stream->Size()), '\0');
  bytes.resize(stream->Read(bytes.data(), bytes.size()));
  return bytes;
}

// One sidecar that the write puts in place: where it comes from (empty: a new one), where it goes,
// and what it holds.
struct PlannedSidecar {
  std::optional<fs::path> source;
  fs::path destination;
  SidecarMerge merge;
};

struct SidecarPlan {
  bool readable = true;
  bool beside_raw = true;  // the save folder is the RAW file's own folder
  std::vector<PlannedSidecar> sidecars;
  bool changed = false;
};

SidecarPlan Plan(const PhotoWrite& request) {
  SidecarPlan plan;
  if (!LooksReadable(request.photo)) {
    plan.readable = false;
    return plan;
  }
  plan.beside_raw = ReplacesPhoto(request.photo, request.SaveFolder);
  const fs::path folder = plan.beside_raw ? FolderOf(request.photo) : request.SaveFolder;
  for (const fs::path& sidecar : ExistingSidecars(request.photo)) {
    PlannedSidecar planned;
    planned.source = sidecar;
    planned.destination = folder / sidecar.filename();
    planned.merge = MergeIntoSidecar(ReadWhole(sidecar), sidecar, request);
    plan.changed = plan.changed || planned.merge.changed;
    plan.sidecars.push_back(std::move(planned));
  }
  if (plan.sidecars.empty()) {
    PlannedSidecar planned;
    planned.destination = folder / NewSidecarName(request.photo, request.sidecar_naming).filename();
    planned.merge = MergeIntoSidecar(std::nullopt, planned.destination, request);
    plan.changed = planned.merge.changed;
    plan.sidecars.push_back(std::move(planned));
  }
  return plan;
}

// Every sidecar that viva writes takes its place here: a complete temporary file in the
// destination's folder, renamed over the destination in one step. An existing sidecar replaced in
// its own folder keeps its attributes and owner, and is flushed to the disk first (it may hold a
// photo program's settings); with KeepFileTime it keeps its time stamp, and a copy into a save
// folder takes its source's. With `undo` (the RAW file's own folder), the way back is recorded
// first: the old sidecar's, or that a new one is to go again. False when it could not take its
// name.
bool PlaceSidecar(const PlannedSidecar& sidecar, bool KeepFileTime, UndoJournal* undo) {
  const fs::path folder = sidecar.destination.parent_path();
  TemporaryFileGuard temporary(CreateTemporaryFile(folder));
  temporary.stream().Write(sidecar.merge.bytes.data(), sidecar.merge.bytes.size());
  temporary.stream().Flush();
  temporary.Close();
  const bool replaces = sidecar.source && *sidecar.source == sidecar.destination;
  // The file whose time and attributes the result takes: the sidecar it replaces or copies; a new
  // sidecar has none, and the placement finds nothing there.
  const fs::path& original = sidecar.source ? *sidecar.source : sidecar.destination;
  if (undo && !sidecar.source) undo->RecordCreation(sidecar.destination, temporary.path());
  if (!PlaceRewrittenPhoto(original, temporary.path(), folder, KeepFileTime, SystemFileServices(),
                           replaces, replaces ? undo : nullptr)) {
    return false;
  }
  temporary.Placed();
  return true;
}

// The RAW file's copy in the save folder, byte for byte, through a temporary file.
bool PlaceRawCopy(const PhotoWrite& request) {
  std::unique_ptr<Stream> raw = OpenForRead(request.photo);
  TemporaryFileGuard temporary(CreateTemporaryFile(request.SaveFolder));
  CopyBytes(*raw, temporary.stream(), raw->Size());
  temporary.stream().Flush();
  temporary.Close();
  raw.reset();
  if (!PlaceRewrittenPhoto(request.photo, temporary.path(), request.SaveFolder,
                           request.KeepFileTime, SystemFileServices(), false)) {
    return false;
  }
  temporary.Placed();
  return true;
}

}  // namespace

std::vector<fs::path> ExistingSidecars(const fs::path& raw) {
  std::vector<fs::path> found;
  fs::path stem = raw;
  stem.replace_extension();
  const fs::path candidates[] = {WithSuffix(stem, ".xmp"), WithSuffix(stem, ".XMP"),
                                 WithSuffix(raw, ".xmp"), WithSuffix(raw, ".XMP")};
  for (const fs::path& candidate : candidates) {
    bool known = false;
    for (const fs::path& other : found) {
      known =
          known || CompareFileNames(other.filename().native(), candidate.filename().native()) == 0;
    }
    if (!known && IsRegularFile(candidate)) found.push_back(candidate);
  }
  return found;
}

fs::path NewSidecarName(const fs::path& raw, SidecarNaming naming) {
  if (naming == SidecarNaming::kRawExtension) return WithSuffix(raw, ".xmp");
  fs::path stem = raw;
  stem.replace_extension();
  return WithSuffix(stem, ".xmp");
}

SidecarMerge MergeIntoSidecar(const std::optional<std::string>& existing, const fs::path& sidecar,
                              const PhotoWrite& request) {
  std::string why;
  std::optional<XmpPacket> parsed =
      existing ? XmpPacket::Parse(*existing, why) : XmpPacket::NewSidecar();
  if (!parsed)
    throw ConvertError(PathText(sidecar) + ": " + why + "; the sidecar is left as it is");
  XmpPacket& packet = *parsed;
  const auto refuse = [&sidecar, &why] {
    return ConvertError(PathText(sidecar) + ": " + why + "; the sidecar is left as it is");
  };
  if (request.write_gps) {
    const XmpGps gps = XmpGpsOf(request);
    if (!GpsPropertiesEditable(packet, why)) throw refuse();
    XmpGpsParts parts = MissingGpsParts(packet, gps);
    const bool complete =
        !HasPart(parts, XmpGpsPart::kLatitude) && !HasPart(parts, XmpGpsPart::kLongitude) &&
        !HasPart(parts, XmpGpsPart::kAltitude) && !HasPart(parts, XmpGpsPart::kSpeed);
    if (request.OverwriteGps) {
      parts.set();
    } else if (complete) {
      parts.reset();
    }
    if (!SetGps(packet, gps, parts, why)) throw refuse();
  }
  if (request.place) {
    const PlaceNames& place = *request.place;
    if (!PlacePropertiesEditable(packet, why) ||
        !SetPlace(packet, place.city, place.state, place.country, place.country_code,
                  request.OverwriteGps, why)) {
      throw refuse();
    }
  }
  SidecarMerge merge;
  merge.changed = packet.Changed();
  const std::optional<XmpPacket> written = packet.Serialized(false, why);
  if (!written) throw refuse();
  merge.bytes = written->bytes();
  merge.received = ReceivedOf(ReadXmpPosition(*written));
  return merge;
}

WriteOutcome PreviewSidecarWrite(const PhotoWrite& request) {
  const SidecarPlan plan = Plan(request);
  if (!plan.readable) return WriteOutcome::kUnreadable;
  if (!plan.changed) return WriteOutcome::kGpsComplete;
  if (request.received) *request.received = plan.sidecars.front().merge.received;
  return WriteOutcome::kTagged;
}

WriteOutcome WriteGpsToSidecar(const PhotoWrite& request) {
  const SidecarPlan plan = Plan(request);
  if (!plan.readable) return WriteOutcome::kUnreadable;
  if (!plan.changed) return WriteOutcome::kGpsComplete;
  if (!plan.beside_raw && !PlaceRawCopy(request)) return WriteOutcome::kNotPlaced;
  for (const PlannedSidecar& sidecar : plan.sidecars) {
    // Beside the RAW file only what changes is written; a copy goes with the RAW file's copy.
    if (plan.beside_raw && !sidecar.merge.changed) continue;
    if (!PlaceSidecar(sidecar, request.KeepFileTime,
                      plan.beside_raw ? request.undo.get() : nullptr)) {
      return WriteOutcome::kNotPlaced;
    }
  }
  if (request.received) *request.received = plan.sidecars.front().merge.received;
  return WriteOutcome::kTagged;
}

}  // namespace viva
