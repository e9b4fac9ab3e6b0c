#include "client/app/run_modes.h"

#include <cstdlib>

#include "client/app/build_report.h"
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
  PCInfo pc;
  NetResults net;
  // The PC inspection and the network checks plug in here.
  (void)target;
  (void)netProgress;
  return buildReport(std::move(pc), std::move(net));
}

int runCli(const std::string& path) {
  Report r = runCheck(std::getenv("ZAVRO_TARGET") ? std::getenv("ZAVRO_TARGET") : "", [](const std::string&) {});
  std::string text = toJSON(r, JsonForm::Indented);
  (void)platform::writeFile(path, text, 0644);
  return 0;
}

}  // namespace zv
