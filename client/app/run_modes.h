// The two run modes and the check run they share.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/text.h"
#include "client/report/model.h"

namespace zv {



// "--cli" and exactly one path: the command-line mode with that path.
// Anything else: the window mode (empty result).
std::optional<std::string> cliOutputPath(const std::vector<std::string>& args);

// The window-mode switches: only the exact text "1" turns one on.
bool switchOn(const char* value);

struct StartupSwitches {
  bool autostart = false;
  bool login = false;
  bool about = false;
};
StartupSwitches readStartupSwitches();

// One full check: the PC half, then the network half with the given target,
// then the report. Both halves record their own failures.
Report runCheck(const std::string& target, const Progress& netProgress);

// Command-line mode: binds to ZAVRO_IFACE, runs one check with the target of
// ZAVRO_TARGET, writes the indented report to path (0644). A failure to
// write is silent; the return value is the exit status, always 0.
int runCli(const std::string& path);

}  // namespace zv
