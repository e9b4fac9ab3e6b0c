// The widget gallery: every own widget in every state, in the real window.
// Usage: zv_gui_gallery [--screenshot PATH] [--frames N]
#include <cstdlib>
#include <string>

#include "client/gui/window.h"
#include "tests/gui/gallery.h"

int main(int argc, char** argv) {
  zv::gui::WindowOptions opts;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string a = argv[i];
    if (a == "--screenshot") opts.screenshotPath = argv[i + 1];
    if (a == "--frames") opts.closeAfterFrames = std::atoi(argv[i + 1]);
  }
  if (!opts.screenshotPath.empty() && opts.closeAfterFrames <= 0) opts.closeAfterFrames = 10;
  opts.content = [](zv::gui::UiQueue& q) { return zv::gui::testing::buildGallery(q).root; };
  return zv::gui::runWindow(opts);
}
