// Progress of viva-cli on standard error, when that is a terminal: photos done of all, the rate
// and the time left, on one line that is redrawn in place.
#pragma once

#include <chrono>
#include <ostream>

namespace viva {

class ProgressLine {
 public:
  // Shows nothing unless `shown`. `total` counts the photos of every run of the command.
  ProgressLine(std::ostream& err, bool shown, int total);

  // One more photo settled; redraws the line at most ten times a second (and for the last photo).
  void PhotoDone();
  // Takes the line away, so that a message can be written; the next PhotoDone draws it again.
  void Clear();

 private:
  void Draw();

  std::ostream& err_;
  bool shown_;
  int total_;
  int done_ = 0;
  size_t drawn_width_ = 0;
  std::chrono::steady_clock::time_point start_;
  std::chrono::steady_clock::time_point last_draw_;
};

}  // namespace viva
