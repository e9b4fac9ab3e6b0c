#include "client/app/run_modes.h"

#include <cstdlib>

#include "client/app/build_report.h"
#include "client/collect/collect.h"
#include "client/netbind/netbind.h"
#include "client/nettests/nettests.h"
#include "client/report/report_json.h"
#include "platform/fs.h"

namespace zv {

std::optional<std::string> cliOutputPath(const std::vector<std::string>& args) {
  if (args.size() == 2 && args[0] == "--cli") return args[1];
  return std::nullopt;
}

bool switchOn(const char* value) { return value && std::string_view(value) == "1"; }

StartupSwitches readStartupSwitches() {
  return {switchOn(std::getenv("ZAVRO_AUTOSTART")), switchOn(std::getenv("ZAVRO_LOGIN")),
          switchOn(std::getenv("ZAVRO_ABOUT"))};
}

Report runCheck(const std::string& target, const Progress& netProgress) {
  // The PC half first; its stage names are not shown in either mode.
  PCInfo pc = collectPC([](const std::string&) {});
  NetResults net = runNetTests(target, netProgress);
  return buildReport(std::move(pc), std::move(net));
}

// ZAVRO_IFACE names the interface by its IPv4 address; the last listed
// interface with exactly that address wins, and none leaves the choice to
// the system.
static void bindFromEnv() {
  const char* want = std::getenv("ZAVRO_IFACE");
  if (!want || !*want) return;
  for (const auto& i : listIfaces())
    if (i.IP == want) setIface(i);
}

int runCli(const std::string& path) {
  bindFromEnv();
  Report r = runCheck(std::getenv("ZAVRO_TARGET") ? std::getenv("ZAVRO_TARGET") : "", [](const std::string&) {});
  std::string text = toJSON(r, JsonForm::Indented);
  (void)platform::writeFile(path, text, 0644);
  return 0;
}

}  // namespace zv
