// The merge of a RAW file's GPS information and place names into an existing XMP sidecar: the
// input is the sidecar. A sidecar that cannot be edited is refused with ConvertError (an outcome);
// anything else thrown is a finding, and so is a merge whose result does not read back as XMP
// holding the position, or that changed a sidecar it says it left alone.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "exif_write/sidecar_write.h"
#include "platform/errors.h"
#include "xmp/xmp_gps.h"
#include "xmp/xmp_packet.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string sidecar(reinterpret_cast<const char*>(data), size);
  viva::PhotoWrite request;
  request.photo = "fuzz.CR2";
  request.fix = {1700000000u, -35.6812f, 139.7671f, -40.5f, 12.25f, {}, true};
  // The input's length picks the options, so that every seed stays a plain sidecar.
  request.OverwriteGps = (size & 1) != 0;
  request.TrackRecordSize = (size & 2) != 0 ? 20 : 16;
  if ((size & 4) != 0) request.place = viva::PlaceNames{"K\xC3\xB6ln & <Deutz>", "NRW", "", "DE"};
  request.write_gps = (size & 12) != 12;
  viva::SidecarMerge merge;
  try {
    merge = viva::MergeIntoSidecar(sidecar, "fuzz.xmp", request);
  } catch (const viva::ConvertError&) {
    return 0;
  }
  if (!merge.changed) {
    if (merge.bytes != sidecar) std::abort();
    return 0;
  }
  std::string why;
  const std::optional<viva::XmpPacket> written = viva::XmpPacket::Parse(merge.bytes, why);
  if (!written) std::abort();
  if (request.write_gps && request.OverwriteGps) {
    const viva::XmpPosition position = viva::ReadXmpPosition(*written);
    if (!position.latitude || *position.latitude > -35.68 || *position.latitude < -35.69)
      std::abort();
  }
  if (request.place && request.OverwriteGps &&
      written->Value(viva::kIptcCoreNamespace, "CountryCode") != "DE") {
    std::abort();
  }
  return 0;
}
