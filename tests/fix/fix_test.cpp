// Client detection and firewall rules: the command-line parser, the path
// list, the rule questions, the repair script, and the URL-scheme lookup in
// the registry (the real one under wine, the file-backed one elsewhere).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "client/fix/fix.h"
#include "fake_ps.h"
#include "platform/process.h"
#include "platform/registry.h"

namespace zv {
namespace {

using platform::RegAccess;
using platform::RegKey;
using platform::RegRoot;

// Leading spaces are trimmed, and a quoted path is taken up to its closing quote. An unquoted path
// runs to the first ".exe", matched without letter case. A missing closing quote or no .exe gives
// empty. $NAME and ${NAME} expand from the environment (unset gives empty), while %NAME% is left
// untouched.
TEST(ExeFromCommand, Table) {
  // The $ZV_TEST_APPS cases depend on this variable; ZV_TEST_UNSET_VAR must stay unset, so
  // "$ZV_TEST_UNSET_VAR\c.exe" becomes "\c.exe".
  ASSERT_TRUE(platform::setEnv("ZV_TEST_APPS", "C:\\Apps").has_value());
  struct Case {
    const char* command;
    const char* want;
  } cases[] = {
      {"\"C:\\Apps\\Client\\client.exe\" \"%1\"", "C:\\Apps\\Client\\client.exe"},
      {"C:\\Apps\\Client\\Client.EXE --url %1", "C:\\Apps\\Client\\Client.EXE"},
      {"  \t\"C:\\Program Files\\ZAVRO\\zavro.exe\" -- \"%1\"\r\n", "C:\\Program Files\\ZAVRO\\zavro.exe"},
      {"\"C:\\No\\Closing\\quote.exe %1", ""},
      {"\"", ""},
      {"\"\" %1", ""},
      {"C:\\Apps\\launcher.bat %1", ""},
      {"", ""},
      {"   ", ""},
      {"$ZV_TEST_APPS\\c.exe %1", "C:\\Apps\\c.exe"},
      {"\"${ZV_TEST_APPS}\\My Client\\c.exe\" %1", "C:\\Apps\\My Client\\c.exe"},
      {"$ZV_TEST_UNSET_VAR\\c.exe", "\\c.exe"},
      {"%LOCALAPPDATA%\\Client\\c.exe %1", "%LOCALAPPDATA%\\Client\\c.exe"},
      {"C:\\$\\a.exe", "C:\\$\\a.exe"},    // a $ without a name stays
      {"C:\\${\\a.exe", "C:\\${\\a.exe"},  // an unclosed ${ stays
      {"C:\\d.exe.bak\\x.exe", "C:\\d.exe"},  // the first .exe ends the path
      {"C:\\\xd0\x98\xd0\xb3\xd1\x80\xd1\x8b\\Game.Exe -x", "C:\\\xd0\x98\xd0\xb3\xd1\x80\xd1\x8b\\Game.Exe"},
  };
  // Brackets in the message show leading or trailing whitespace in a failing command.
  for (const auto& c : cases) EXPECT_EQ(exeFromCommand(c.command), c.want) << "command: [" << c.command << "]";
}

// Builds a rule with a fixed name and profile, so each table case varies only program, action,
// direction, enabled and protocol.
FwRule rule(std::string program, std::string action, std::string direction, bool enabled, std::string protocol) {
  FwRule r;
  r.Name = "Moonlight";
  r.Program = std::move(program);
  r.Action = std::move(action);
  r.Direction = std::move(direction);
  r.Enabled = enabled;
  r.Profile = "Any";
  r.Protocol = std::move(protocol);
  return r;
}

// The list is Path, then OtherPath, then rule programs. Empty entries and later duplicates,
// compared without letter case, are dropped, and the first spelling is kept: "c:\ml\MOONLIGHT.EXE"
// is absorbed by "C:\ML\Moonlight.exe".
TEST(MoonlightPaths, Table) {
  struct Case {
    std::string path, other;
    std::vector<std::string> programs;
    std::vector<std::string> want;
  } cases[] = {
      {"", "", {}, {}},
      {"C:\\ML\\Moonlight.exe", "", {}, {"C:\\ML\\Moonlight.exe"}},
      {"C:\\ML\\Moonlight.exe", "", {"c:\\ml\\MOONLIGHT.EXE", "D:\\Other\\moonlight.exe"},
       {"C:\\ML\\Moonlight.exe", "D:\\Other\\moonlight.exe"}},
      {"C:\\Z\\zavro.exe", "C:\\ML\\Moonlight.exe", {"", "C:\\ML\\moonlight.exe"},
       {"C:\\Z\\zavro.exe", "C:\\ML\\Moonlight.exe"}},
      {"", "", {"C:\\A\\moonlight.exe", "C:\\B\\moonlight.exe", "C:\\a\\MOONLIGHT.exe"},
       {"C:\\A\\moonlight.exe", "C:\\B\\moonlight.exe"}},
      // Cyrillic folder names also compare without letter case.
      {"C:\\\xd0\x98\xd0\x93\xd0\xa0\xd0\xab\\m.exe", "", {"C:\\\xd0\xb8\xd0\xb3\xd1\x80\xd1\x8b\\m.exe"},
       {"C:\\\xd0\x98\xd0\x93\xd0\xa0\xd0\xab\\m.exe"}},
  };
  // The case index identifies a failing row, since rows have no description.
  for (size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    PCInfo pc;
    pc.Moonlight.Path = c.path;
    pc.Moonlight.OtherPath = c.other;
    for (const auto& p : c.programs) pc.FwRules.push_back(rule(p, "Allow", "Inbound", true, "UDP"));
    EXPECT_EQ(moonlightPaths(pc), c.want) << "case " << i;
  }
}

// Enabled rules whose action is Block, compared without letter case, in either direction and in
// their original order. The disabled Block rule and the Allow rule are left out.
TEST(MoonlightBlockRules, OnlyEnabledBlockRulesInOrder) {
  PCInfo pc;
  pc.FwRules = {rule("a", "Block", "Inbound", true, "UDP"), rule("b", "Block", "Inbound", false, "UDP"),
                rule("c", "Allow", "Inbound", true, "UDP"), rule("d", "BLOCK", "Outbound", true, "TCP")};
  std::vector<std::string> got;
  for (const auto& r : moonlightBlockRules(pc)) got.push_back(r.Program);
  EXPECT_EQ(got, (std::vector<std::string>{"a", "d"}));
}

// A rule allows when it is enabled, Allow and Inbound (any letter case). Its protocol must equal
// the one asked for, be empty or be "any". Its program must equal Moonlight.Path without letter
// case; an empty Path accepts any program.
TEST(MoonlightAllowInbound, Table) {
  const std::string ml = "C:\\ML\\Moonlight.exe";
  struct Case {
    const char* what;
    std::string path;
    FwRule r;
    const char* proto;
    bool want;
  } cases[] = {
      {"udp rule", ml, rule(ml, "Allow", "Inbound", true, "UDP"), "UDP", true},
      {"empty protocol counts", ml, rule(ml, "Allow", "Inbound", true, ""), "UDP", true},
      {"any counts", ml, rule(ml, "allow", "inbound", true, "any"), "UDP", true},
      {"tcp only", ml, rule(ml, "Allow", "Inbound", true, "TCP"), "UDP", false},
      {"lower-case proto asked", ml, rule(ml, "Allow", "Inbound", true, "UDP"), "udp", true},
      {"disabled", ml, rule(ml, "Allow", "Inbound", false, "UDP"), "UDP", false},
      {"block", ml, rule(ml, "Block", "Inbound", true, "UDP"), "UDP", false},
      {"outbound", ml, rule(ml, "Allow", "Outbound", true, "UDP"), "UDP", false},
      {"other program", ml, rule("C:\\Other\\moonlight.exe", "Allow", "Inbound", true, "UDP"), "UDP", false},
      {"program case differs", ml, rule("c:\\ml\\MOONLIGHT.EXE", "Allow", "Inbound", true, "UDP"), "UDP", true},
      {"no client path: any rule", "", rule("C:\\Other\\moonlight.exe", "Allow", "Inbound", true, "UDP"), "UDP", true},
  };
  for (const auto& c : cases) {
    PCInfo pc;
    pc.Moonlight.Path = c.path;
    pc.FwRules = {c.r};
    EXPECT_EQ(moonlightAllowInbound(c.proto, pc), c.want) << c.what;
  }
  // With no rules at all the answer is false.
  PCInfo none;
  EXPECT_FALSE(moonlightAllowInbound("UDP", none));
  PCInfo two;  // a later matching rule still counts
  two.Moonlight.Path = ml;
  two.FwRules = {rule(ml, "Allow", "Inbound", true, "TCP"), rule(ml, "Allow", "Inbound", true, "UDP")};
  EXPECT_TRUE(moonlightAllowInbound("UDP", two));
}

// The head removes every Block rule on a moonlight program and any earlier "Moonlight (ZAVRO)"
// rule, then opens the path array. The tail adds UDP and TCP inbound Allow rules for each path
// that exists and exits 0.
TEST(FirewallRepair, ScriptPartsAreExact) {
  const std::string head =
      "$ErrorActionPreference='Stop'\n"
      "Get-NetFirewallApplicationFilter | Where-Object { $_.Program -like '*moonlight*' } | Get-NetFirewallRule | Where-Object { $_.Action -eq 'Block' } | Remove-NetFirewallRule\n"
      "Get-NetFirewallRule -DisplayName 'Moonlight (ZAVRO)' -ErrorAction SilentlyContinue | Remove-NetFirewallRule\n"
      "foreach ($p in @(";
  const std::string tail =
      ")) {\n"
      "  if (Test-Path -LiteralPath $p) {\n"
      "    New-NetFirewallRule -DisplayName 'Moonlight (ZAVRO)' -Direction Inbound -Program $p -Action Allow -Profile Any -Protocol UDP | Out-Null\n"
      "    New-NetFirewallRule -DisplayName 'Moonlight (ZAVRO)' -Direction Inbound -Program $p -Action Allow -Profile Any -Protocol TCP | Out-Null\n"
      "  }\n"
      "}\n"
      "exit 0";
  EXPECT_EQ(kFwRepairHead, head);
  EXPECT_EQ(kFwRepairTail, tail);
}

// Paths are single-quoted with inner quotes doubled and joined by commas between the head and the
// tail.
TEST(FirewallRepair, PathsAreQuotedInsideTheArray) {
  std::string s = firewallRepairScript({"C:\\O'Brien\\Moonlight.exe", "D:\\ML\\Moonlight.exe"});
  std::string list = "'C:\\O''Brien\\Moonlight.exe','D:\\ML\\Moonlight.exe'";
  // The whole script is exactly head + list + tail, with nothing else added.
  EXPECT_EQ(s, std::string(kFwRepairHead) + list + std::string(kFwRepairTail));
  EXPECT_NE(s.find("foreach ($p in @(" + list + ")) {\n"), std::string::npos);
  // A name that tries to close the array and run a command stays one string.
  std::string evil = firewallRepairScript({"C:\\x')); Remove-Item C:\\ -Recurse; (('"});
  // Every quote in the hostile name is doubled, so the array still holds one string literal.
  EXPECT_NE(evil.find("@('C:\\x'')); Remove-Item C:\\ -Recurse; ((''')) {"), std::string::npos) << evil;
}

// An empty path list fails with this message before anything is attempted.
TEST(FirewallRepair, NoPathsIsMoonlightNotFound) {
  Status st = fixMoonlightFirewall({});
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().text(), "Moonlight не найден");
}

#ifndef _WIN32
// Off Windows there is no elevation, so the repair returns ErrCode::Unsupported.
TEST(FirewallRepair, ElevationUnavailableOffWindows) {
  test::FakePS ps;
  Status st = fixMoonlightFirewall({"/opt/moonlight/Moonlight.exe"});
  ASSERT_FALSE(st.has_value());
  EXPECT_TRUE(st.error().is(ErrCode::Unsupported)) << st.error().text();
}
#else
// The fake answers any script with empty output and exit code 0.
TEST(FirewallRepair, RunsTheRepairScriptElevated) {
  test::FakePS ps;
  ps.answer("a", "", "");
  const std::vector<std::string> paths = {"C:\\Games\\O'Brien\\Moonlight.exe", "C:\\Z\\zavro.exe"};
  Status st = fixMoonlightFirewall(paths);
  EXPECT_TRUE(st.has_value()) << st.error().text();
  auto calls = ps.calls();
  ASSERT_EQ(calls.size(), 1u);
  // Exactly one call, and the repair script is sent as built, not through psJSONScript.
  EXPECT_EQ(calls[0], firewallRepairScript(paths));
}
#endif

// The URL-scheme registration, written where zavroClientPath reads it. Off
// Windows the registry stand-in is pointed at a file of this test's own.
class ZavroClientPath : public ::testing::Test {
 protected:
  // The folder name comes from two random_device draws, so parallel or repeated runs get their own
  // folder and registry file.
  void SetUp() override {
    std::random_device rd;
    // The registry file lives inside this folder, so removing the folder discards it.
    dir_ = std::filesystem::temp_directory_path() / ("zv-fix-" + std::to_string(rd()) + std::to_string(rd()));
    std::filesystem::create_directories(dir_);
#ifndef _WIN32
    (void)platform::setEnv("ZV_REGISTRY_FILE", test::FakePS::utf8(dir_ / "registry.txt"));
#endif
    clear();
  }
  // The error_code overload keeps a failed removal from throwing inside TearDown.
  void TearDown() override {
    clear();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  // Wipes both roots so the user-over-machine order can be tested from a known start.
  static void clear() {
    for (auto root : {RegRoot::CurrentUser, RegRoot::LocalMachine})
      (void)RegKey::deleteTree(root, "Software\\Classes\\zavro");
  }
  // Creates a real file, because zavroClientPath rejects a command whose exe does not exist.
  std::string makeExe(const std::string& name) {
    auto p = dir_ / name;
    std::ofstream(p) << "x";
    return test::FakePS::utf8(p);
  }
  // The value type is a parameter so the ExpandString case can be written through the same path.
  static void registerCommand(RegRoot root, const std::string& command,
                              platform::RegType type = platform::RegType::String) {
    auto key = RegKey::create(root, kZavroCommandKey, RegAccess::Write);
    ASSERT_TRUE(key.has_value()) << key.error().text();
    ASSERT_TRUE(key->setString("", command, type).has_value());
  }
  std::filesystem::path dir_;
};

// With neither root registered, the result is an empty string, not an error.
TEST_F(ZavroClientPath, NothingRegisteredGivesEmpty) { EXPECT_EQ(zavroClientPath(), ""); }

// With no user entry, the machine entry is used; the space in the name needs the quoted form.
TEST_F(ZavroClientPath, MachineEntryIsFoundWhenTheUserHasNone) {
  std::string exe = makeExe("machine client.exe");
  registerCommand(RegRoot::LocalMachine, "\"" + exe + "\" \"%1\"");
  EXPECT_EQ(zavroClientPath(), exe);
}

// When both roots hold a usable command, the current user's wins.
TEST_F(ZavroClientPath, UserEntryWinsWhenBothExist) {
  std::string user = makeExe("user.exe"), machine = makeExe("machine.exe");
  registerCommand(RegRoot::CurrentUser, "\"" + user + "\" \"%1\"");
  registerCommand(RegRoot::LocalMachine, "\"" + machine + "\" \"%1\"");
  EXPECT_EQ(zavroClientPath(), user);
}

// Each unusable user entry alone yields empty, and the machine entry registered afterwards is then
// found.
TEST_F(ZavroClientPath, UnusableUserEntryFallsThroughToTheMachine) {
  std::string machine = makeExe("machine.exe");
  struct Case {
    const char* what;
    std::string userCommand;
  } cases[] = {
      {"file gone", "\"" + test::FakePS::utf8(dir_ / "gone.exe") + "\" \"%1\""},
      {"no closing quote", "\"" + makeExe("open.exe") + " %1"},
      {"no executable", "rundll32 url.dll"},
  };
  // Clearing per case drops the machine entry from the previous iteration.
  for (const auto& c : cases) {
    clear();
    registerCommand(RegRoot::CurrentUser, c.userCommand);
    // Before the machine entry exists, the unusable user entry yields empty rather than a wrong
    // path.
    EXPECT_EQ(zavroClientPath(), "") << c.what;
    registerCommand(RegRoot::LocalMachine, "\"" + machine + "\" \"%1\"");
    // Only the machine root holds a usable command here, so its exe is returned.
    EXPECT_EQ(zavroClientPath(), machine) << c.what;
  }
}

// An ExpandString value is read like a plain string, without %...% expansion, and a non-string
// default value gives empty.
TEST_F(ZavroClientPath, ExpandableStringIsReadUnexpandedAndWrongTypeIsSkipped) {
  std::string exe = makeExe("client.exe");
  // %NAME% is never expanded: a path written that way does not exist.
  ASSERT_TRUE(platform::setEnv("ZV_NOT_EXPANDED", test::FakePS::utf8(dir_)).has_value());
  // The variable does exist, so the empty result shows the text was never expanded.
  registerCommand(RegRoot::CurrentUser, "\"%ZV_NOT_EXPANDED%\\client.exe\" %1", platform::RegType::ExpandString);
  EXPECT_EQ(zavroClientPath(), "");
  // The same ExpandString type with a literal path is accepted.
  registerCommand(RegRoot::CurrentUser, "\"" + exe + "\" %1", platform::RegType::ExpandString);
  EXPECT_EQ(zavroClientPath(), exe);
  // A DWORD default value is not a command.
  clear();
  // A DWORD default value of 7 under the command key is ignored, giving empty.
  auto key = RegKey::create(RegRoot::CurrentUser, kZavroCommandKey, RegAccess::Write);
  ASSERT_TRUE(key.has_value());
  ASSERT_TRUE(key->setDWord("", 7).has_value());
  EXPECT_EQ(zavroClientPath(), "");
}

}  // namespace
}  // namespace zv
