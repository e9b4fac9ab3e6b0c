// The main window: GLFW + Dear ImGui over OpenGL 3.
#pragma once

#include <string>

#include "client/app/run_modes.h"

namespace zv::gui {

struct WindowOptions {
  StartupSwitches switches;
  // For tests: save a PNG of the frame after this many frames and close.
  std::string screenshotPath;
  int closeAfterFrames = 0;
};

// Opens the window and runs the event loop until it is closed. Returns the
// process exit status (non-zero only when no window could be created).
int runWindow(const WindowOptions& opts);

inline constexpr const char* kWindowTitle = "ZAVRO — проверка соединения";
inline constexpr int kWindowWidth = 900;
inline constexpr int kWindowHeight = 780;

}  // namespace zv::gui
