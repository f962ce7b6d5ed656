// Photos that hold GPS positions, as a track: a phone's photos of a trip tell where it was and
// when, and the photos of a camera taken on the same trip can be placed between them. Each photo
// with a position is a point at its GPS time (GPSDateStamp with GPSTimeStamp), or, without them,
// at its shooting time read with its own recorded offset (OffsetTimeOriginal, else OffsetTime).
#pragma once

#include <filesystem>
#include <vector>

#include "track/track_fix.h"

namespace viva {

// Two photos further apart in time than this are in separate segments: no photo is placed across
// an hour without one (a journey between two places where the phone took its photos).
constexpr double kPhotoTrackGapSeconds = 3600;

// The photos of `sources` (photo files, and folders standing for the photos in them, by their
// names' extensions, sorted by name; not their subfolders), read as points: sorted by time, a new
// segment after a gap of more than kPhotoTrackGapSeconds, segments numbered from
// track.segment_count on (which it advances). Photos without a position are passed over; so are
// photos with one but no time of it, and `track.notes` says how many. Throws TrackFileError
// naming the first source when no photo gives a point, OpenError when a folder cannot be listed.
void AppendPhotoTrack(const std::vector<std::filesystem::path>& sources, LoadedTrack& track);

}  // namespace viva
