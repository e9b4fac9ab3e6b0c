// buildReport: the analysis, the advice and where the advice finding lands.
#include <gtest/gtest.h>

#include "base/deploy.h"
#include "client/app/build_report.h"
#include "client/report/report_json.h"
#include "client/verdict/analyze.h"

namespace zv {
namespace {

// Joining Level and Title lets one vector comparison check both the order and the level of every
// finding.
std::vector<std::string> titles(const std::vector<Finding>& fs) {
  std::vector<std::string> out;
  for (const Finding& f : fs) out.push_back(f.Level + " " + f.Title);
  return out;
}

// A PC with a capable adapter and the service's client installed.
PCInfo gamingPC() {
  // The third MoonlightInfo field true with a Name appears to mark the service's client; the
  // settings match the 1080p60 display, so the advice alone yields an "ok" finding.
  PCInfo pc;
  pc.Moonlight = MoonlightInfo{true, "Клиент ZAVRO с микрофоном", true, "C:\\ZAVRO\\Moonlight.exe", "1.0", false, "", ""};
  pc.Hardware.GPUs = {GPU{"NVIDIA GeForce RTX 3060", "nvidia", "", 0, true}};
  pc.Hardware.Threads = 12;
  pc.Hardware.Display = {1920, 1080, 60};
  pc.MLSettings = MLSettings{true, 1920, 1080, 60, 20000, 2, 0};
  return pc;
}

NetResults net() {
  NetResults n;
  // All three checks succeed, so net() alone adds no network problem; each test breaks only the
  // checks it needs.
  n.DNSOK = n.SiteOK = n.DiagOK = true;
  return n;
}

// A default PCInfo has no client and no settings, so the advice still exists but adds no finding.
// The findings must then equal analyze's output in count and in order.
TEST(BuildReport, NoAdviceFindingKeepsTheAnalysisOrder) {
  PCInfo pc;  // no client and no settings: the advice gives no finding
  pc.Proxy.Enabled = true;
  NetResults n = net();
  n.SiteOK = false;
  n.TCP = {TCPResult{47984, false, false, 0, "refused"}};
  Report r = buildReport(pc, n);
  EXPECT_EQ(r.App, "zavro_check 1.6.0");
  EXPECT_FALSE(r.Time.empty());
  ASSERT_TRUE(r.Advice.has_value());  // the advice itself is always there
  EXPECT_EQ(std::vector<Finding>(r.Findings).size(), analyze(pc, n).size());
  EXPECT_EQ(titles(r.Findings), titles(analyze(pc, n)));
}

// The expected order shows the advice finding being inserted after the last error and warn, and
// ahead of the first info and ok, instead of being appended.
TEST(BuildReport, AWarnAdviceLandsAfterTheLastErrorAndWarnBeforeTheFirstInfo) {
  PCInfo pc = gamingPC();
  pc.MLSettings.Codec = 4;  // AV1: important, so "warn"
  pc.Proxy.Enabled = true;  // info
  NetResults n = net();
  n.SiteOK = false;                                         // warn
  n.TCP = {TCPResult{47984, false, false, 0, "refused"}};   // error
  n.UDP = {UDPResult{47998, 4, 4, 4, 20, "", ""}};          // ok
  Report r = buildReport(pc, n);
  EXPECT_EQ(titles(r.Findings), (std::vector<std::string>{
                                    "error Порты стриминга по TCP закрыты",
                                    std::string("warn Сайт ") + deploy::kSiteDomain + " не открывается",
                                    "warn Настройки «Клиент ZAVRO с микрофоном» можно улучшить",
                                    "info Включён системный прокси",
                                    "ok UDP работает",
                                }));
  // Index 2 is the inserted advice finding; its text ends with a blank line and then the program
  // path.
  EXPECT_EQ(r.Findings[2].Area, "client");
  EXPECT_EQ(r.Findings[2].Fix, "ml_settings");
  EXPECT_NE(r.Findings[2].Text.find("\n\nПрограмма: C:\\ZAVRO\\Moonlight.exe"), std::string::npos);
}

// An ok advice is appended after the "Проблем не найдено" finding and does not replace it.
TEST(BuildReport, AnOkAdviceGoesLastAndReplacesNothing) {
  PCInfo pc = gamingPC();
  Report r = buildReport(pc, net());
  EXPECT_EQ(titles(r.Findings), (std::vector<std::string>{
                                    "ok Проблем не найдено",
                                    "ok Настройки «Клиент ZAVRO с микрофоном» подходят",
                                }));
}

// Compact JSON has no spaces, so exact substrings can pin the key order: moonlight_advice starts
// with "current", and the first finding begins with area, level, title.
TEST(BuildReport, JSONCarriesTheAdviceAndTheFindings) {
  Report r = buildReport(gamingPC(), net());
  std::string j = toJSON(r, JsonForm::Compact);
  EXPECT_NE(j.find("\"moonlight_advice\":{\"current\":"), std::string::npos) << j;
  EXPECT_NE(j.find("\"findings\":[{\"area\":\"net\",\"level\":\"ok\",\"title\":\"Проблем не найдено\""),
            std::string::npos)
      << j;
}

}  // namespace
}  // namespace zv
