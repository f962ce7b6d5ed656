#include "track/track_fix.h"

namespace viva {

const char* TrackFileFormatName(TrackFileFormat format) {
  switch (format) {
    case TrackFileFormat::kTrl: return "TRL16/TRL20";
    case TrackFileFormat::kGpx: return "GPX";
    case TrackFileFormat::kKml: return "KML";
    case TrackFileFormat::kKmz: return "KMZ";
    case TrackFileFormat::kNmea: return "NMEA 0183";
    case TrackFileFormat::kCsv: return "CSV";
    case TrackFileFormat::kLocationHistory: return "location history (JSON)";
    case TrackFileFormat::kGarminFit: return "Garmin FIT";
    case TrackFileFormat::kTcx: return "Garmin TCX";
    case TrackFileFormat::kIgc: return "IGC";
    case TrackFileFormat::kUnknownText: return "unknown text";
    case TrackFileFormat::kReceiverLog: return "receiver's binary log";
    case TrackFileFormat::kUnknownBinary: return "binary data";
    case TrackFileFormat::kPhotos: return "photos";
  }
  return "unknown";
}

}  // namespace viva
