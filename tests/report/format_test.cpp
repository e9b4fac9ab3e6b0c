/*
 * Checks the report text helpers against fixed expectations: grouping port lists into ranges,
 * naming screen resolutions, printf-style formatting, and ordering findings by level.
 */
#include <gtest/gtest.h>

#include "client/report/findings.h"
#include "client/report/format.h"

namespace zv {
namespace {

TEST(Format, UdpGroups) {
  // The output lists 3478 before 47998-48000, so the ports are sorted ascending and the
  // consecutive run 47998, 47999, 48000 collapses to one range. A repeated port breaks a run and
  // is kept: {5,5} gives "5, 5", and {1,2,2,3} gives two ranges.
  const std::pair<std::vector<int64_t>, const char*> cases[] = {
      {{}, ""},
      {{3478, 48000, 47999, 47998}, "3478, 47998-48000"},
      {{5, 5}, "5, 5"},
      {{1, 2, 2, 3}, "1-2, 2-3"},
      {{10}, "10"},
  };
  for (auto [ports, want] : cases) EXPECT_EQ(udpGroups(ports), want);
}

TEST(Format, ResName) {
  EXPECT_EQ(resName(1280, 720), "720p");
  EXPECT_EQ(resName(2560, 1080), "1080p");
  EXPECT_EQ(resName(2560, 1440), "1440p");
  EXPECT_EQ(resName(3840, 2160), "4K");
  EXPECT_EQ(resName(3440, 1440), "3440×1440");
  EXPECT_EQ(resName(0, 1080), "—");
  EXPECT_EQ(resName(1920, -1), "—");
}

TEST(Format, PrintfRounding) {
  EXPECT_EQ(strf("%.1f", 0.05), "0.1");   // 0.05 is just above in binary
  EXPECT_EQ(strf("%.1f", 0.25), "0.2");   // exact tie: to even
  EXPECT_EQ(strf("%.0f", 2.5), "2");
  EXPECT_EQ(strf("%d%%", 5), "5%");
  EXPECT_EQ(strf("%s", std::string(300, 'x').c_str()).size(), 300u);
}

TEST(Findings, StableOrderByLevel) {
  // Equal levels keep their input order (e1 before e2, w1 before w2), so sortFindings must be
  // stable while putting error before warn before info before ok.
  std::vector<Finding> f = {{"", "ok", "o1", "", ""},  {"", "info", "i1", "", ""}, {"", "warn", "w1", "", ""},
                            {"", "error", "e1", "", ""}, {"", "warn", "w2", "", ""}, {"", "error", "e2", "", ""}};
  sortFindings(f);
  std::string order;
  for (const auto& x : f) order += x.Title + " ";
  EXPECT_EQ(order, "e1 e2 w1 w2 i1 o1 ");
}

}  // namespace
}  // namespace zv
