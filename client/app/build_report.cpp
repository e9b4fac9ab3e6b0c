#include "client/app/build_report.h"

#include "client/report/findings.h"
#include "platform/clock.h"

namespace zv {

Report buildReport(PCInfo pc, NetResults net) {
  Report r;
  r.Time = platform::rfc3339Now();
  r.PC = std::move(pc);
  r.Net = std::move(net);
  r.Findings.create();
  // The analysis (findings, settings advice and its finding) plugs in here.
  sortFindings(r.Findings);
  return r;
}

}  // namespace zv
