/*
 * Lists the UTF-8 titles of the root window's direct children on $DISPLAY, using a fresh
 * connection for each call and closing it afterwards. If the connection fails, the list is empty.
 * A child whose property read fails or returns no data adds nothing.
 */
#include "tests/gui/x11_titles.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace zv::gui::testing {

std::vector<std::string> windowTitles() {
  std::vector<std::string> out;
  Display* d = XOpenDisplay(nullptr);
  if (!d) return out;
  Atom netName = XInternAtom(d, "_NET_WM_NAME", False), utf8 = XInternAtom(d, "UTF8_STRING", False);
  Window root = DefaultRootWindow(d), r, parent, *kids = nullptr;
  unsigned n = 0;
  if (XQueryTree(d, root, &r, &parent, &kids, &n)) {
    for (unsigned i = 0; i < n; ++i) {
      Atom type;
      int format;
      unsigned long items, after;
      unsigned char* prop = nullptr;
      // The length limit is 1024 32-bit units, so a title longer than 4096 bytes comes back cut
      // short.
      if (XGetWindowProperty(d, kids[i], netName, 0, 1024, False, utf8, &type, &format, &items, &after, &prop) ==
              Success &&
          prop) {
        out.emplace_back(reinterpret_cast<char*>(prop), items);
        XFree(prop);
      }
    }
    if (kids) XFree(kids);
  }
  XCloseDisplay(d);
  return out;
}

}  // namespace zv::gui::testing
