/*
 * Restores a found window if it is minimised, then brings it forward.
 */
#include "desk/hand_over.h"

namespace viva {

bool HandOverToRunningWindow(RunningWindow& running) {
  if (!running.Find()) return false;
  if (running.IsMinimised()) running.Restore();
  running.BringToFront();
  return true;
}

}  // namespace viva
