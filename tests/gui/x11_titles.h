// Window titles as the X server sees them. Xlib's macros (None, Status,
// Bool) clash with ours, so Xlib stays inside x11_titles.cpp.
#pragma once

#include <string>
#include <vector>

namespace zv::gui::testing {

// The UTF-8 titles (_NET_WM_NAME) of the top-level windows on $DISPLAY.
std::vector<std::string> windowTitles();

}  // namespace zv::gui::testing
