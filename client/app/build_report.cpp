/*
 * Assembles a report: stamps the time, moves in both collected halves, runs the analysis and
 * computes the settings advice from the report's own copies. The advice finding is appended after
 * the sorted analysis, so re-sorting happens only when one was added.
 */
#include "client/app/build_report.h"

#include "client/advice/advice_finding.h"
#include "client/advice/advise.h"
#include "client/report/findings.h"
#include "client/verdict/analyze.h"
#include "platform/clock.h"

namespace zv {

Report buildReport(PCInfo pc, NetResults net) {
  Report r;
  r.Time = platform::rfc3339Now();
  r.PC = std::move(pc);
  r.Net = std::move(net);
  r.Findings = analyze(r.PC, r.Net);  // already in level order
  r.Advice = adviseMoonlight(r.PC.MLSettings, r.PC, r.PC.Hardware, r.Net);
  if (std::optional<Finding> f = adviceFinding(r.Advice, r.PC)) {
    r.Findings.push_back(std::move(*f));
    sortFindings(r.Findings);
  }
  return r;
}

}  // namespace zv
