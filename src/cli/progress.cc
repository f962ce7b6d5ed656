#include "cli/progress.h"

#include <cstdio>
#include <string>

namespace viva {

ProgressLine::ProgressLine(std::ostream& err, bool shown, int total)
    : err_(err), shown_(shown && total > 0), total_(total),
      start_(std::chrono::steady_clock::now()) {}

void ProgressLine::PhotoDone() {
  ++done_;
  if (!shown_) return;
  const auto now = std::chrono::steady_clock::now();
  if (done_ < total_ && drawn_width_ > 0 && now - last_draw_ < std::chrono::milliseconds(100)) return;
  last_draw_ = now;
  Draw();
}

void ProgressLine::Draw() {
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
  std::string line = std::to_string(done_) + "/" + std::to_string(total_) + " photos";
  if (seconds > 0.2) {
    const double rate = done_ / seconds;
    char text[64];
    std::snprintf(text, sizeof text, ", %.1f/s", rate);
    line += text;
    if (rate > 0 && done_ < total_) {
      const long left = static_cast<long>((total_ - done_) / rate + 0.5);
      std::snprintf(text, sizeof text, ", %ld:%02ld left", left / 60, left % 60);
      line += text;
    }
  }
  // Blanks over what is left of a longer line drawn before.
  const size_t width = line.size();
  if (width < drawn_width_) line.append(drawn_width_ - width, ' ');
  err_ << '\r' << line << std::flush;
  drawn_width_ = width;
}

void ProgressLine::Clear() {
  if (!shown_ || drawn_width_ == 0) return;
  err_ << '\r' << std::string(drawn_width_, ' ') << '\r' << std::flush;
  drawn_width_ = 0;
}

}  // namespace viva
