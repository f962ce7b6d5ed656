// A second start of the window program hands over to the first: the window of a running instance
// is found by its window class (kMainWindowClass), restored when it is minimised and brought to the
// front, and the second start ends without a window of its own.
#pragma once

namespace viva {

// The window of a running instance, as the platform finds and moves it.
class RunningWindow {
 public:
  virtual ~RunningWindow() = default;
  // Looks for a top-level window of the main window's class, whatever its title.
  virtual bool Find() = 0;
  virtual bool IsMinimised() = 0;
  // Shows it in its normal, not minimised, state.
  virtual void Restore() = 0;
  virtual void BringToFront() = 0;
};

// True when a running instance was found and has been handed over to: this start ends. False:
// this start is the first and opens its window.
bool HandOverToRunningWindow(RunningWindow& running);

}  // namespace viva
