// The photos of a map: where each lands at a camera clock deviation, as the run would place it,
// the positions given by hand, the copying of one photo's location to others, and the selection
// that the map and its list share. A dry run through the run itself (RunBatch with the writer's
// preview) gives each photo's record at the deviation it ran with; moving the deviation moves the
// dated photos along the track from there, by the run's own walk (MapTrack::Place).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "map/map_track.h"
#include "map/projection.h"
#include "run/batch_run.h"

namespace viva {

// A position on the map with the altitude a photo would receive there, when known.
struct MapPosition {
  LatLon at;
  std::optional<double> altitude;
};

struct MapPhoto {
  PhotoRecord record;  // the dry run's, at its deviation
  // At the current deviation: the outcome the run would give (kTagged: would be tagged), where it
  // would place the photo, and how far in time the photo lies from the nearest track point.
  PhotoResult result = PhotoResult::kNoShootingTime;
  std::optional<MapPosition> position;
  std::optional<double> nearest_seconds;
  std::optional<int64_t> utc;     // its UTC time at the current deviation, when dated
  bool by_hand = false;           // `position` was given by hand
  bool selected = false;
};

class MapPhotos {
 public:
  // `records`: the dry run's record of each selected photo, in any order (each record's place
  // numbers it in the selection; a record without one is left out). `deviation_seconds`: the
  // deviation the dry run used (signed: + the camera clock ran ahead), `max_gap_seconds` the run's
  // matching window. `track` must outlive this and be finished.
  MapPhotos(std::vector<PhotoRecord> records, int64_t deviation_seconds, uint32_t max_gap_seconds,
            const MapTrack& track);

  const std::vector<MapPhoto>& photos() const { return photos_; }
  int64_t deviation() const { return deviation_; }

  // Places every photo as the run would with this deviation (a photo placed by hand stays).
  void SetDeviation(int64_t deviation_seconds);

  // Gives photo `index` the position `at` (no altitude), or takes its given position back to
  // where the track places it.
  void PlaceByHand(size_t index, const MapPosition& at);
  void ClearByHand(size_t index);
  // Gives every selected photo but `from` the position of photo `from` (with its altitude).
  // Returns how many photos received it; 0 when `from` has no position.
  size_t CopyLocation(size_t from);

  // The selection, shared by the list and the map.
  void SetSelected(const std::vector<size_t>& indexes);  // exactly these
  void Select(size_t index, bool add);  // add: to the selection; else: this one alone
  std::vector<size_t> Selected() const;

  // The photo drawn nearest to world point `at` within `reach` (world units), preferring a
  // selected one; empty when none lies that near. `view` gives the copy of the world shown.
  std::optional<size_t> PhotoNear(const MapView& view, double pixel_x, double pixel_y,
                                  double reach_pixels) const;

  // The positions given by hand, for the run (each with its place in the run's selection).
  std::vector<GivenPosition> GivenPositions() const;

  // The box around every placed photo; empty when none is.
  WorldBox PlacedBox() const;

 private:
  void PlaceAll();

  std::vector<MapPhoto> photos_;
  int64_t dry_run_deviation_;
  int64_t deviation_;
  uint32_t max_gap_;
  const MapTrack& track_;
};

// Photos the run would hand to the writer, whose outcome at another deviation is the writer's
// outcome of the dry run, not a place on the track.
bool ReachedTheWriter(PhotoResult result);

}  // namespace viva
