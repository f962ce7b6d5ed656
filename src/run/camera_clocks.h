// The clock of each camera of a run: photos of several cameras (two bodies and a phone on one
// trip) fall into cameras by their make, model and body serial number (ReadPhotoCamera), and the
// track judges each camera's clock deviation on its own (FindClock).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "run/clock_finder.h"

namespace viva {

// One camera's photos and what the track says of its clock.
struct CameraClockFinding {
  std::string camera;          // as ReadPhotoCamera names it; empty: no make or model
  std::vector<size_t> photos;  // their places among the photos judged, in order
  ClockFinding finding;

  // The deviation to give its photos: the middle of the best range, when the track decides it
  // (a best range at most kDecisiveRangeSeconds wide); empty otherwise.
  std::optional<int32_t> Deviation() const;
  // Why the track does not decide it, for messages ("no clock deviation within ±14 hours places
  // any of its 3 photos on the track", "the track places its 3 photos at any deviation from
  // -0:20:00 to +0:20:00"); empty when it does.
  std::string Undecided() const;
};

// The camera's name for people: the camera's text, or "a camera without make or model".
std::string CameraName(const std::string& camera);

// The photos grouped by camera, the cameras in the order of their first photo, each judged by
// FindClock on its photos' UTC times (read with the zone, and with any deviation to be found on
// top of them), placed as a run places them within max_gap_seconds. REQUIRES: `cameras` and
// `photo_utc` are of one size.
std::vector<CameraClockFinding> FindCameraClocks(const std::vector<std::string>& cameras,
                                                 const std::vector<int64_t>& photo_utc,
                                                 const PointTimes& point_times,
                                                 uint32_t max_gap_seconds);

}  // namespace viva
