// Mode selection, start-up switches, and the command-line mode as a player
// runs it: the program itself, its exit status, its output file.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

#include "client/app/run_modes.h"
#include "client/report/json_read.h"
#include "platform/clock.h"
#include "platform/fs.h"

namespace zv {
namespace {

TEST(RunModes, ModeTable) {
  struct Case {
    std::vector<std::string> args;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {{"--cli", "out.json"}, "out.json"},
      {{"--cli"}, std::nullopt},
      {{"--cli", "a.json", "b.json"}, std::nullopt},
      {{}, std::nullopt},
      {{"-cli", "out.json"}, std::nullopt},
      {{"--CLI", "out.json"}, std::nullopt},
      {{"--cli ", "out.json"}, std::nullopt},
      {{"out.json", "--cli"}, std::nullopt},
      {{"--cli", ""}, ""},
  };
  for (const auto& c : cases) {
    std::string shown;
    for (const auto& a : c.args) shown += "[" + a + "]";
    EXPECT_EQ(cliOutputPath(c.args), c.want) << shown;
  }
}

TEST(RunModes, SwitchesAreExactlyOne) {
  EXPECT_TRUE(switchOn("1"));
  for (const char* v : {"", "0", "1 ", " 1", "11", "yes", "true", "01"}) EXPECT_FALSE(switchOn(v)) << "[" << v << "]";
  EXPECT_FALSE(switchOn(nullptr));
}

#ifndef _WIN32
TEST(Clock, Rfc3339WithOffset) {
  struct Case {
    const char* tz;
    const char* want;
  };
  // 2026-12-15 04:48:07 UTC
  const std::time_t t = 1797310087;
  const Case cases[] = {
      {"UTC0", "2026-12-15T04:48:07Z"},
      {"MSK-3", "2026-12-15T07:48:07+03:00"},
      {"IST-5:30", "2026-12-15T10:18:07+05:30"},
      {"EST5", "2026-12-14T23:48:07-05:00"},
  };
  const char* old = std::getenv("TZ");
  std::string saved = old ? old : "";
  for (const auto& c : cases) {
    setenv("TZ", c.tz, 1);
    tzset();
    EXPECT_EQ(platform::rfc3339Local(t), c.want) << c.tz;
  }
  if (old) setenv("TZ", saved.c_str(), 1); else unsetenv("TZ");
  tzset();
}
#endif

std::string programPath() {
#ifdef _WIN32
  // Tests run in the build folder; a relative path avoids handing cmd.exe a
  // POSIX-style absolute path when the suite runs under wine.
  return "bin\\zavro_check.exe";
#else
  const char* dir = std::getenv("ZV_BINARY_DIR");
  return std::string(dir ? dir : ".") + "/bin/zavro_check";
#endif
}

// Runs the program with its output captured; returns the exit status.
int runProgram(const std::string& args, std::string* output) {
  std::string cmd = "\"" + programPath() + "\" " + args + " 2>&1";
#ifdef _WIN32
  // cmd.exe drops the first and the last quote of a command line that
  // starts with one; an outer pair keeps the inner ones.
  cmd = "\"" + cmd + "\"";
#endif
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return -1;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) output->append(buf, n);
  int st = pclose(p);
#ifdef _WIN32
  return st;
#else
  return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
#endif
}


TEST(CommandLine, WritesTheReportWithEveryTopLevelKey) {
  std::string path = platform::joinPath(platform::tempDir(), "zv_cli_report_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + ".json");
  std::string out;
  ASSERT_EQ(runProgram("--cli \"" + path + "\"", &out), 0);
  EXPECT_EQ(out, "");
  auto text = platform::readFile(path);
  ASSERT_TRUE(text.has_value()) << text.error().text();
  auto v = json::parseFirst(*text);
  ASSERT_TRUE(v.has_value());
  for (const char* k : {"app", "time", "pc", "net", "findings"}) EXPECT_TRUE(v->contains(k)) << k;
  EXPECT_EQ((*v)["app"], "zavro_check 1.6.0");
  EXPECT_EQ(text->back(), '}');  // no line break after the closing brace
  (void)platform::removeFile(path);
}

TEST(CommandLine, UnwritablePathIsSilentAndExitsZero) {
  std::string out;
  std::string path = platform::joinPath(platform::joinPath(platform::tempDir(), "zv-no-such-dir-8f3a"), "r.json");
  EXPECT_EQ(runProgram("--cli \"" + path + "\"", &out), 0);
  EXPECT_EQ(out, "");
  EXPECT_FALSE(platform::fileExists(path));
}

}  // namespace
}  // namespace zv
