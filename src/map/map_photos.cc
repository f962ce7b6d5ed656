/*
 * Carries a dry run's photos over to another camera clock deviation, and holds the selection and
 * the positions given by hand. The constructor keeps the records, and PlaceAll derives each
 * photo's result, position and time from its record and the track, again after each change of
 * deviation and whenever a hand-given position is taken back. Positions given by hand outlive
 * these passes until ClearByHand. Photos are addressed by their index in photos_, which is not
 * reordered after construction, so an index stays good for the object's life.
 */
#include "map/map_photos.h"

#include <algorithm>
#include <cmath>

namespace viva {

// PlaceAll and PlaceByHand keep a record's result when this is true and otherwise put kTagged in
// its place. A photo that was kBeforeTrack in the dry run can so become kTagged once it matches,
// while one that was kUnreadable stays so at any matching time.
bool ReachedTheWriter(PhotoResult result) {
  switch (result) {
    case PhotoResult::kTagged:
    case PhotoResult::kGpsComplete:
    case PhotoResult::kNotPlaced:
    case PhotoResult::kUnreadable:
    case PhotoResult::kExifTooLarge:
    case PhotoResult::kMakerDataWouldChange:
      return true;
    default:
      return false;
  }
}

namespace {

PhotoResult ResultOf(TrackPlaceKind kind) {
  switch (kind) {
    case TrackPlaceKind::kBeforeTrack: return PhotoResult::kBeforeTrack;
    case TrackPlaceKind::kAfterTrack: return PhotoResult::kAfterTrack;
    case TrackPlaceKind::kNotEnclosed: return PhotoResult::kNotEnclosed;
    case TrackPlaceKind::kTooFarFromTrack: return PhotoResult::kTooFarFromTrack;
    case TrackPlaceKind::kMatched: return PhotoResult::kTagged;
  }
  // Reached only by a value outside the enumerators; the switch has no default, so that a compiler
  // can warn when a kind is added.
  return PhotoResult::kNotEnclosed;
}

}  // namespace

// An index into photos_ is not the record's place in the selection: records with the places 4,
// none and 0 give photo 0 with place 0 and photo 1 with place 4.
MapPhotos::MapPhotos(std::vector<PhotoRecord> records, int64_t deviation_seconds,
                     uint32_t max_gap_seconds, const MapTrack& track)
    : dry_run_deviation_(deviation_seconds), deviation_(deviation_seconds), max_gap_(max_gap_seconds),
      track_(track) {
  // Records without a place sort last here and are dropped below.
  std::stable_sort(records.begin(), records.end(), [](const PhotoRecord& a, const PhotoRecord& b) {
    return a.place.value_or(SIZE_MAX) < b.place.value_or(SIZE_MAX);
  });
  for (PhotoRecord& record : records) {
    if (!record.place) continue;
    MapPhoto photo;
    photo.record = std::move(record);
    photos_.push_back(std::move(photo));
  }
  PlaceAll();
}

void MapPhotos::SetDeviation(int64_t deviation_seconds) {
  deviation_ = deviation_seconds;
  PlaceAll();
}

// Starts from the record's own time on each pass, never from the last computed one, so repeated
// moves of the deviation do not add up. With a dry run at 60 s and a deviation now of 90 s, shift
// is -30 and a photo at 1000 moves to 970.
void MapPhotos::PlaceAll() {
  // A later deviation (the camera ran further ahead) means an earlier UTC time.
  const int64_t shift = dry_run_deviation_ - deviation_;
  // dated[k], times[k] and the later places[k] describe the same photo; undated photos have no
  // entry, so k is not an index into photos_.
  std::vector<size_t> dated;
  std::vector<double> times;
  for (size_t i = 0; i < photos_.size(); ++i) {
    MapPhoto& photo = photos_[i];
    const PhotoRecord& record = photo.record;
    if (!record.utc || record.result == PhotoResult::kError) {
      // Undated, or not read: the same at any deviation.
      photo.result = record.result;
      photo.utc.reset();
      // This also removes the old position of an undated photo after ClearByHand has dropped its
      // flag.
      if (!photo.by_hand) photo.position.reset();
      photo.nearest_seconds.reset();
      continue;
    }
    photo.utc = *record.utc + shift;
    photo.nearest_seconds = track_.NearestSeconds(static_cast<double>(*photo.utc));
    dated.push_back(i);
    times.push_back(static_cast<double>(*photo.utc));
  }
  const std::vector<SegmentPlace> places = track_.Place(times, max_gap_);
  for (size_t k = 0; k < dated.size(); ++k) {
    MapPhoto& photo = photos_[dated[k]];
    const PhotoRecord& record = photo.record;
    if (photo.by_hand) {
      // The run writes a photo given by hand wherever its time lies.
      photo.result = ReachedTheWriter(record.result) ? record.result : PhotoResult::kTagged;
      continue;
    }
    const SegmentPlace& place = places[k];
    if (place.kind != TrackPlaceKind::kMatched) {
      photo.result = ResultOf(place.kind);
      photo.position.reset();
      continue;
    }
    // Matched: the writer's outcome of the dry run, where the dry run reached it.
    photo.result = ReachedTheWriter(record.result) ? record.result : PhotoResult::kTagged;
    // Only an unmoved clock makes the dry run's position valid. A record that was itself placed by
    // hand says nothing about the track, so it takes the walk's place instead.
    if (shift == 0 && record.position && !record.by_hand) {
      // Where the run put it, as the writer read it back.
      photo.position = MapPosition{LatLon{record.position->latitude, record.position->longitude},
                                   record.position->altitude};
    } else {
      photo.position = MapPosition{LatLon{place.latitude, place.longitude}, place.altitude};
    }
  }
}

// Stores `at` whole, so an altitude handed over by CopyLocation is kept. An index out of range
// throws std::out_of_range, as it does in ClearByHand and CopyLocation.
void MapPhotos::PlaceByHand(size_t index, const MapPosition& at) {
  MapPhoto& photo = photos_.at(index);
  photo.by_hand = true;
  photo.position = at;
  // An undated photo stays as it is: the run writes no photo without a time for its GPS stamp.
  if (photo.record.utc && photo.record.result != PhotoResult::kError)
    photo.result = ReachedTheWriter(photo.record.result) ? photo.record.result : PhotoResult::kTagged;
}

// The hand-given position is still there after the flag falls; PlaceAll then replaces it with the
// track's or resets it.
void MapPhotos::ClearByHand(size_t index) {
  photos_.at(index).by_hand = false;
  PlaceAll();
}

// With three photos selected, `from` among them, the other two receive the position and 2 is
// returned. `from` itself need not be selected.
size_t MapPhotos::CopyLocation(size_t from) {
  const std::optional<MapPosition> position = photos_.at(from).position;
  if (!position) return 0;
  size_t copied = 0;
  for (size_t i = 0; i < photos_.size(); ++i) {
    if (i == from || !photos_[i].selected) continue;
    PlaceByHand(i, *position);
    ++copied;
  }
  return copied;
}

// Indexes past the end are ignored, duplicates do no harm, and an empty list clears the selection.
void MapPhotos::SetSelected(const std::vector<size_t>& indexes) {
  for (MapPhoto& photo : photos_) photo.selected = false;
  for (const size_t index : indexes) {
    if (index < photos_.size()) photos_[index].selected = true;
  }
}

// With `add`, a photo already selected is taken out again. Without it, an index past the end
// leaves nothing selected.
void MapPhotos::Select(size_t index, bool add) {
  if (!add) {
    for (MapPhoto& photo : photos_) photo.selected = false;
  }
  if (index < photos_.size()) photos_[index].selected = add ? !photos_[index].selected : true;
}

std::vector<size_t> MapPhotos::Selected() const {
  std::vector<size_t> selected;
  for (size_t i = 0; i < photos_.size(); ++i) {
    if (photos_[i].selected) selected.push_back(i);
  }
  return selected;
}

// Compares squared pixel distances, so no root is needed; a photo exactly at the reach still
// counts. With a reach of 10, a selected photo 8 pixels away beats an unselected one at 3.
std::optional<size_t> MapPhotos::PhotoNear(const MapView& view, double pixel_x, double pixel_y,
                                           double reach_pixels) const {
  std::optional<size_t> nearest;
  double best = reach_pixels * reach_pixels;
  bool best_selected = false;
  for (size_t i = 0; i < photos_.size(); ++i) {
    const MapPhoto& photo = photos_[i];
    if (!photo.position) continue;
    // The hit test must use one copy of the world, the one nearest the view's centre, because x
    // from ToWorld may lie a whole world away from what is shown.
    const WorldPoint at = view.NearestCopy(ToWorld(photo.position->at));
    const double dx = view.PixelX(at.x) - pixel_x;
    const double dy = view.PixelY(at.y) - pixel_y;
    const double distance = dx * dx + dy * dy;
    if (distance > reach_pixels * reach_pixels) continue;
    // A selected photo wins over an unselected one under the pointer, then the nearest (the
    // later one drawn on top on a tie).
    if (!nearest || (photo.selected && !best_selected) ||
        (photo.selected == best_selected && distance <= best)) {
      nearest = i;
      best = distance;
      best_selected = photo.selected;
    }
  }
  return nearest;
}

// Hands out the record's place in the selection, not the index in photos_, since the two differ
// when records were left out.
std::vector<GivenPosition> MapPhotos::GivenPositions() const {
  std::vector<GivenPosition> given;
  for (const MapPhoto& photo : photos_) {
    if (!photo.by_hand || !photo.position || !photo.record.place) continue;
    given.push_back(GivenPosition{*photo.record.place, photo.position->at.latitude,
                                  photo.position->at.longitude, photo.position->altitude});
  }
  return given;
}

WorldBox MapPhotos::PlacedBox() const {
  WorldBox box = WorldBox::Empty();
  for (const MapPhoto& photo : photos_) {
    if (photo.position) box.Extend(ToWorld(photo.position->at));
  }
  return box;
}

}  // namespace viva
