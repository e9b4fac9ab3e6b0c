// The main window: GLFW + Dear ImGui over OpenGL 3.
#pragma once

#include <functional>
#include <string>

#include "client/app/run_modes.h"
#include "client/gui/ui_queue.h"
#include "client/gui/widgets.h"

namespace zv::gui {

struct WindowOptions {
  StartupSwitches switches;
  // The window's content, drawn over the animated background. Called once
  // on the UI thread after the theme and fonts are installed; tasks it
  // starts reach the window through the queue. Without it the window shows
  // the background alone.
  std::function<ObjectPtr(UiQueue&)> content;
  // For tests: save a PNG of the frame after this many frames and close.
  std::string screenshotPath;
  int closeAfterFrames = 0;
  // For tests and benchmarks: close after this many seconds (0: never).
  double closeAfterSeconds = 0;
  // For tests: called on the UI thread after each frame is drawn (before
  // it is shown) with its number; returning true closes the window.
  std::function<bool(int)> onFrame;
  // For benchmarks: no background and no content, frames paced by a 50 ms
  // ticker like the background's, to compare against.
  bool bare = false;
};

// Opens the window and runs the event loop until it is closed. Returns the
// process exit status (non-zero only when no window could be created).
int runWindow(const WindowOptions& opts);

inline constexpr const char* kWindowTitle = "ZAVRO — проверка соединения";
inline constexpr int kWindowWidth = 900;
inline constexpr int kWindowHeight = 780;

}  // namespace zv::gui
