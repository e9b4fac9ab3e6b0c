// zavro_check: a connection check for players of the ZAVRO cloud-gaming
// service. With "--cli PATH" it runs one check without a window and writes
// the report to PATH; otherwise it opens the main window.
#include <string>
#include <vector>

#include "client/app/run_modes.h"
#include "platform/args.h"
#ifdef ZV_HAVE_GUI
#include "client/gui/window.h"
#endif

int main(int argc, char** argv) {
  std::vector<std::string> args = zv::platform::programArgs(argc, argv);
  if (auto path = zv::cliOutputPath(args)) return zv::runCli(*path);
#ifdef ZV_HAVE_GUI
  zv::gui::WindowOptions opts;
  opts.switches = zv::readStartupSwitches();
  return zv::gui::runWindow(opts);
#else
  return 0;
#endif
}
