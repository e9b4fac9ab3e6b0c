// The PC collection end to end through the fake powershell.exe: a realistic
// PC, steps that print garbage, a PC where every script times out, one
// without PowerShell; and the recognisers' tables.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "client/collect/collect.h"
#include "client/fix/fix.h"
#include "client/hardware/hardware.h"
#include "client/powershell/powershell.h"
#include "client/report/text_case.h"
#include "fake_ps.h"
#include "platform/process.h"
#include "platform/registry.h"

namespace zv {
namespace {

using namespace std::chrono_literals;
using test::FakePS;

// A fixture folder for one PC: the fake PowerShell, a private registry
// stand-in (off Windows) and a place for client files.
class PC : public ::testing::Test {
 protected:
  void SetUp() override {
    files_ = ps_.dir() / "files";
    std::filesystem::create_directories(files_);
#ifndef _WIN32
    (void)platform::setEnv("ZV_REGISTRY_FILE", FakePS::utf8(ps_.dir() / "registry.txt"));
#endif
    clearRegistry();
  }
  // Clears again so a client registered by one test does not outlive it.
  void TearDown() override { clearRegistry(); }
  // Removes the zavro URL-scheme tree under both roots. The results are discarded because the tree
  // is usually absent and that is not a failure here.
  static void clearRegistry() {
    (void)platform::RegKey::deleteTree(platform::RegRoot::CurrentUser, "Software\\Classes\\zavro");
    (void)platform::RegKey::deleteTree(platform::RegRoot::LocalMachine, "Software\\Classes\\zavro");
  }
  // Writes a real file, creating its parent folders, so existence checks in the collector see it.
  // It returns the path as UTF-8 text, which is the form PCInfo paths are compared against.
  std::string file(const std::string& rel, const std::string& content = "x") {
    auto p = files_ / std::filesystem::path(rel);
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << content;
    return FakePS::utf8(p);
  }
  // JSON-quotes a string so a path can be spliced into a fake script's output. For example, C:\a
  // becomes "C:\\a" with its quotes.
  static std::string q(const std::string& s) { return json::Value(s).dump(); }
  // Writes the URL-scheme command as the quoted exe followed by "%1". An ASSERT failure here only
  // returns from this helper; gtest still marks the calling test as failed.
  void registerClient(const std::string& exe) {
    auto key = platform::RegKey::create(platform::RegRoot::CurrentUser, kZavroCommandKey, platform::RegAccess::Write);
    ASSERT_TRUE(key.has_value()) << key.error().text();
    ASSERT_TRUE(key->setString("", "\"" + exe + "\" \"%1\"").has_value());
  }

  // Every collectPC call in the PC tests reaches this fake. Each answer is chosen by a substring
  // of the script text, and it can also give an exit code and a delay.
  FakePS ps_;
  std::filesystem::path files_;
};

// A changed character in any query shows up here as a failing pin, not as a silently empty field
// at run time.
TEST(CollectScripts, AreExactlyTheQueries) {
  // Pinned byte for byte: Windows' cmdlets and the row decoders depend on
  // every name in them.
  const std::pair<std::string_view, std::string> pins[] = {
      {kSystemScript,
      "$v=Get-ItemProperty 'HKLM:\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion';\n"
      "[pscustomobject]@{OS=[string]$v.ProductName+' '+[string]$v.DisplayVersion;Build=[string]$v.CurrentBuild+'.'+[string]$v.UBR;\n"
      "Admin=([Security.Principal.WindowsPrincipal][Security.Principal.WindowsIdentity]::GetCurrent()).IsInRole([Security.Principal.WindowsBuiltInRole]::Administrator)}"},
      {kAdaptersScript,
      "$mtu=@{};Get-NetIPInterface -AddressFamily IPv4|%{$mtu[$_.InterfaceAlias]=$_.NlMtu};\n"
      "Get-NetAdapter|?{$_.Status -ne 'Not Present'}|%{[pscustomobject]@{Name=$_.Name;InterfaceDescription=$_.InterfaceDescription;Status=[string]$_.Status;LinkSpeed=[string]$_.LinkSpeed;MTU=[int]$mtu[$_.Name]}}"},
      {kRoutesScript,
      "Get-NetRoute -AddressFamily IPv4 -DestinationPrefix '0.0.0.0/0'|%{[pscustomobject]@{InterfaceAlias=$_.InterfaceAlias;NextHop=$_.NextHop;RouteMetric=[int]($_.RouteMetric+(Get-NetIPInterface -InterfaceIndex $_.InterfaceIndex -AddressFamily IPv4).InterfaceMetric)}}"},
      {kProfilesScript,
      "Get-NetConnectionProfile|%{[pscustomobject]@{InterfaceAlias=$_.InterfaceAlias;NetworkCategory=[string]$_.NetworkCategory}}"},
      {kProxyScript,
      "$i=Get-ItemProperty 'HKCU:\\Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings';\n"
      "[pscustomobject]@{Enabled=[int]$i.ProxyEnable;Server=[string]$i.ProxyServer;Auto=[string]$i.AutoConfigURL;WinHT=((netsh winhttp show proxy) -join ' ').Trim()}"},
      {kProcessesScript,
      "Get-Process|%{$_.ProcessName.ToLower()+'.exe'}|Sort-Object -Unique"},
      {kFirewallScript,
      "Get-NetFirewallProfile|%{[pscustomobject]@{Name=[string]$_.Name;Enabled=[bool]($_.Enabled -eq 'True' -or $_.Enabled -eq 1);DefaultInbound=[string]$_.DefaultInboundAction}}"},
      {kFwRulesScript,
      "Get-NetFirewallApplicationFilter|?{$_.Program -like '*moonlight*'}|%{$a=$_;$r=$a|Get-NetFirewallRule;$pf=$r|Get-NetFirewallPortFilter;\n"
      "[pscustomobject]@{Name=[string]$r.DisplayName;Program=[string]$a.Program;Action=[string]$r.Action;Direction=[string]$r.Direction;Enabled=[bool]($r.Enabled -eq 'True');Profile=[string]$r.Profile;Protocol=[string]$pf.Protocol}}"},
      {kSecurityScript,
      "foreach($c in 'AntiVirusProduct','FirewallProduct'){Get-CimInstance -Namespace root/SecurityCenter2 -ClassName $c|%{[pscustomobject]@{Name=[string]$_.displayName;Kind=$c;State=[int64]$_.productState}}}"},
      {kMoonlightScriptTail,
      ";$gv='';if($gp -and (Test-Path -LiteralPath $gp)){$gv=[string](Get-Item -LiteralPath $gp).VersionInfo.ProductVersion};\n"
      "$p=$null;$ver='';\n"
      "$keys='HKLM:\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\*','HKLM:\\Software\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\*','HKCU:\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\*';\n"
      "$u=Get-ItemProperty $keys|?{$_.DisplayName -like '*Moonlight*'}|Select-Object -First 1;\n"
      "if($u){$ver=[string]$u.DisplayVersion;if($u.InstallLocation){$c=Join-Path $u.InstallLocation 'Moonlight.exe';if(Test-Path $c){$p=$c}}};\n"
      "$run=Get-Process moonlight|Select-Object -First 1;\n"
      "if(-not $p -and $run){$p=$run.Path};\n"
      "if(-not $p){foreach($c in \"$env:ProgramFiles\\Moonlight Game Streaming\\Moonlight.exe\",\"${env:ProgramFiles(x86)}\\Moonlight Game Streaming\\Moonlight.exe\",\"$env:LOCALAPPDATA\\Programs\\Moonlight Game Streaming\\Moonlight.exe\"){if(Test-Path $c){$p=$c;break}}};\n"
      "if($p -and -not $ver){$ver=[string](Get-Item $p).VersionInfo.ProductVersion};\n"
      "[pscustomobject]@{Path=[string]$p;Version=$ver;GVer=$gv;Running=[bool]$run}"},
  };
  // The index in the message tells which script drifted, since the texts are too long to read in a
  // diff.
  for (size_t i = 0; i < std::size(pins); ++i) EXPECT_EQ(pins[i].first, pins[i].second) << "script " << i;
  // moonlightScript only prefixes a $gp assignment to the fixed tail. An empty client path gives
  // $gp=''.
  EXPECT_EQ(moonlightScript(""), "$gp=''" + std::string(kMoonlightScriptTail));
  // Inside a PowerShell single-quoted string, a quote is doubled, so O'Brien becomes O''Brien and
  // the literal cannot be closed early.
  EXPECT_EQ(moonlightScript("C:\\O'Brien\\z.exe"), "$gp='C:\\O''Brien\\z.exe'" + std::string(kMoonlightScriptTail));
}

// The expected value is the keyword that matched, in lower case, looked for in both the
// description and the name. When several keywords match, the one earlier in the recogniser's list
// wins, so order matters. A Hyper-V or Wi-Fi Direct description gives no keyword even though the
// name holds wireguard or " tun", and empty text gives empty.
TEST(DetectVPNAdapter, Table) {
  struct Case {
    const char* description;
    const char* name;
    const char* want;
  } cases[] = {
      {"TAP-Windows Adapter V9", "Ethernet 3", "tap-windows"},
      {"Hyper-V Virtual Ethernet Adapter", "vEthernet (WireGuard)", ""},
      {"WireGuard Tunnel", "wg0", "wireguard"},
      {"Wintun Userspace Tunnel", "WireGuard", "wintun"},  // earlier keyword wins
      {"Realtek PCIe GbE Family Controller", "Ethernet", ""},
      {"Intel(R) Wi-Fi 6 AX201 160MHz", "Wi-Fi", ""},
      {"Microsoft Wi-Fi Direct Virtual Adapter", "Local Area Connection* 1 tun", ""},
      {"Bluetooth Device (Personal Area Network)", "Bluetooth Network Connection", ""},
      {"sing-box Adapter", "singbox_tun", "sing-box"},
      {"sing-box TUN", "tun0", " tun"},  // " tun" stands earlier in the list
      {"Some Driver", "my tun", " tun"},
      {"Mihomo", "Clash", "clash"},
      {"Cloudflare WARP Interface", "CloudflareWARP", "cloudflare warp"},
      {"Cloudflare WARP Interface Tunnel", "CloudflareWARP", " tun"},
      {"ZeroTier Virtual Port", "ZeroTier One [abc]", "zerotier"},
      {"Radmin VPN Ethernet Adapter", "Radmin VPN", "radmin"},
      {"LogMeIn Hamachi Virtual Ethernet Adapter", "Hamachi", "hamachi"},
      {"Tailscale Adapter", "Tailscale", "tailscale"},
      {"", "", ""},
  };
  // Only Description and Name are filled, so the result depends on those two fields alone.
  for (const auto& c : cases) {
    Adapter a;
    a.Description = c.description;
    a.Name = c.name;
    EXPECT_EQ(detectVPNAdapter(a), c.want) << c.description << " / " << c.name;
  }
}

// Only adapters that have a keyword and an Up status are kept, in their original order. The status
// compares without letter case ("UP" counts), and a Disconnected TAP adapter or a keyword-less
// Realtek adapter is dropped.
TEST(ActiveVPNAdapters, OnlyUpAdaptersWithAKeyword) {
  PCInfo pc;
  pc.Adapters = {Adapter{"wg", "WireGuard", "Up", "", 1420, "wireguard"},
                 Adapter{"tap", "TAP", "Disconnected", "", 1500, "tap-"},
                 Adapter{"eth", "Realtek", "Up", "", 1500, ""},
                 Adapter{"tun", "Wintun", "UP", "", 1500, "wintun"}};
  std::vector<std::string> names;
  for (const auto& a : activeVPNAdapters(pc)) names.push_back(a.Name);
  EXPECT_EQ(names, (std::vector<std::string>{"wg", "tun"}));
}

// The keys match the processes script's output, which lower-cases each process name and appends
// .exe. That is why every key must end in .exe and hold no capital letters. The count pins the
// table so an added or lost product is noticed.
TEST(VpnProcessTable, HasEveryProductUnderItsFileName) {
  const auto& t = vpnProcessTable();
  EXPECT_EQ(t.size(), 35u);
  EXPECT_EQ(t.at("verge-mihomo.exe"), "Clash Verge");
  EXPECT_EQ(t.at("winws.exe"), "zapret (обход DPI)");
  EXPECT_EQ(t.at("ciadpi.exe"), "ByeDPI (обход DPI)");
  EXPECT_EQ(t.at("zerotier-one_x64.exe"), "ZeroTier");
  for (const auto& [name, product] : t) {
    EXPECT_EQ(name.substr(name.size() - 4), ".exe") << name;
    for (char c : name) EXPECT_FALSE(c >= 'A' && c <= 'Z') << name;
  }
}

// A portable Moonlight: portable.dat beside the exe makes the collector read the ini under the
// "Moonlight Game Streaming Project" folder next to it. The numeric prefixes only name the
// answers.
TEST_F(PC, RealisticPC) {
  std::string ml = file("Moonlight Portable/Moonlight.exe");
  file("Moonlight Portable/portable.dat");
  // The ini path is built separately so it can be compared with pc.Moonlight.Settings exactly.
  std::string ini = FakePS::utf8(files_ / "Moonlight Portable" / "Moonlight Game Streaming Project" / "Moonlight.ini");
  file("Moonlight Portable/Moonlight Game Streaming Project/Moonlight.ini",
       "[General]\r\nwidth=1920\r\nheight=1080\r\nfps=60\r\nbitrate=20000\r\nvideocfg=2\r\nvideodec=1\r\n");

  // Only the first row is read, as the expected OS shows; the second row with "ignored" must not
  // overwrite it.
  ps_.answer("01system", "WindowsBuiltInRole",
             "[{\"OS\":\"Windows 10 Pro 22H2\",\"Build\":\"19045.3803\",\"Admin\":false},{\"OS\":\"ignored\"}]\r\n");
  // The TAP adapter reports MTU 0, which must be kept as 0. The "clash" adapter is Up and carries
  // a tunnel description.
  ps_.answer("02adapters", "Get-NetAdapter|",
             "[{\"Name\":\"Ethernet\",\"InterfaceDescription\":\"Realtek PCIe GbE Family Controller\",\"Status\":\"Up\","
             "\"LinkSpeed\":\"1 Gbps\",\"MTU\":1500},"
             "{\"Name\":\"Ethernet 2\",\"InterfaceDescription\":\"TAP-Windows Adapter V9\",\"Status\":\"Disconnected\","
             "\"LinkSpeed\":\"100 Mbps\",\"MTU\":0},"
             "{\"Name\":\"clash\",\"InterfaceDescription\":\"Meta Tunnel\",\"Status\":\"Up\",\"LinkSpeed\":\"100 Gbps\","
             "\"MTU\":9000}]");
  // Routes keep the printed order; RouteMetric is the sum the routes script already computed.
  ps_.answer("03routes", "Get-NetRoute",
             "[{\"InterfaceAlias\":\"clash\",\"NextHop\":\"0.0.0.0\",\"RouteMetric\":1},"
             "{\"InterfaceAlias\":\"Ethernet\",\"NextHop\":\"192.168.1.1\",\"RouteMetric\":25}]");
  ps_.answer("04profiles", "Get-NetConnectionProfile",
             "[{\"InterfaceAlias\":\"Ethernet\",\"NetworkCategory\":\"Public\"}]");
  ps_.answer("05proxy", "netsh winhttp",
             "[{\"Enabled\":1,\"Server\":\"127.0.0.1:7890\",\"Auto\":\"\",\"WinHT\":\"Current WinHTTP proxy settings: "
             "Proxy Server(s) :  127.0.0.1:7890 Bypass List     :  (none)\"}]");
  // Only names in vpnProcessTable turn into product names; explorer.exe and moonlight.exe produce
  // nothing.
  ps_.answer("06processes", "ProcessName.ToLower()",
             "[\"clash-verge.exe\",\"explorer.exe\",\"moonlight.exe\",\"verge-mihomo.exe\",\"winws.exe\"]");
  ps_.answer("07firewall", "Get-NetFirewallProfile",
             "[{\"Name\":\"Domain\",\"Enabled\":true,\"DefaultInbound\":\"NotConfigured\"},"
             "{\"Name\":\"Private\",\"Enabled\":true,\"DefaultInbound\":\"NotConfigured\"},"
             "{\"Name\":\"Public\",\"Enabled\":true,\"DefaultInbound\":\"Block\"}]");
  ps_.answer("08rules", "Get-NetFirewallApplicationFilter",
             "[{\"Name\":\"Moonlight\",\"Program\":" + q(ml) +
                 ",\"Action\":\"Block\",\"Direction\":\"Inbound\",\"Enabled\":true,\"Profile\":\"Public\","
                 "\"Protocol\":\"UDP\"},"
                 "{\"Name\":\"Moonlight\",\"Program\":" + q(ml) +
                 ",\"Action\":\"Allow\",\"Direction\":\"Inbound\",\"Enabled\":true,\"Profile\":\"Private, Domain\","
                 "\"Protocol\":\"TCP\"}]");
  // Enabled is read from bit 0x1000 of productState. 397568 = 0x61100 and 397312 = 0x61000 both
  // have it set; 393472 = 0x60100 does not.
  ps_.answer("09security", "SecurityCenter2",
             "[{\"Name\":\"Windows Defender\",\"Kind\":\"AntiVirusProduct\",\"State\":397568},"
             "{\"Name\":\"Third-party Antivirus\",\"Kind\":\"AntiVirusProduct\",\"State\":397312},"
             "{\"Name\":\"Third-party Firewall\",\"Kind\":\"FirewallProduct\",\"State\":393472}]");
  // RAM is in bytes: 4293918720 / 1048576 = 4095 MB. The cpu and mem rows leave the GPU list at
  // one entry.
  ps_.answer("10hardware", "Win32_VideoController",
             "[{\"Kind\":\"gpu\",\"Name\":\"NVIDIA GeForce GTX 1660 SUPER\",\"Driver\":\"31.0.15.3623\","
             "\"PNP\":\"PCI\\\\VEN_10DE&DEV_21C4\",\"RAM\":4293918720,\"W\":1920,\"H\":1080,\"Hz\":144,\"Cores\":0,"
             "\"Threads\":0,\"Mem\":0},"
             "{\"Kind\":\"cpu\",\"Name\":\"AMD Ryzen 5 3600 6-Core Processor\",\"Cores\":6,\"Threads\":12},"
             "{\"Kind\":\"mem\",\"Mem\":17106493440}]");
  // The row's Path equals the portable exe, so installation, version and the portable settings all
  // hang on it.
  ps_.answer("11moonlight", "$gv=''",
             "[{\"Path\":" + q(ml) + ",\"Version\":\"5.0.1\",\"GVer\":\"\",\"Running\":true}]");

  std::vector<std::string> stages;
  // The callback receives one title per stage; there are 8 titles for 11 scripts, so some stages
  // run more than one script.
  PCInfo pc = collectPC([&](const std::string& s) { stages.push_back(s); });

  EXPECT_TRUE(pc.Errors.empty()) << ::testing::PrintToString(pc.Errors);
  EXPECT_EQ(stages, (std::vector<std::string>{"Сведения о системе", "Сетевые адаптеры", "Прокси и VPN",
                                              "Брандмауэр Windows", "Правила брандмауэра для Moonlight",
                                              "Антивирус и сетевые экраны", "Видеокарта и монитор",
                                              "Клиент для игры"}));
  EXPECT_EQ(pc.System.OS, "Windows 10 Pro 22H2");
  EXPECT_EQ(pc.System.Build, "19045.3803");
  EXPECT_FALSE(pc.System.Admin);

  // All three adapters survive, including the disconnected one, and each gets its VPN keyword at
  // collection time.
  ASSERT_EQ(pc.Adapters.size(), 3u);
  EXPECT_EQ(pc.Adapters[0].VPN, "");
  EXPECT_EQ(pc.Adapters[1].Description, "TAP-Windows Adapter V9");
  EXPECT_EQ(pc.Adapters[1].VPN, "tap-windows");
  EXPECT_EQ(pc.Adapters[1].MTU, 0);
  EXPECT_EQ(pc.Adapters[2].VPN, " tun");  // "Meta Tunnel": " tun" comes before "clash"
  // Only the clash adapter counts: the TAP adapter has a keyword but is Disconnected.
  EXPECT_EQ(activeVPNAdapters(pc).size(), 1u);

  ASSERT_EQ(pc.Routes.size(), 2u);
  EXPECT_EQ(pc.Routes[0].Interface, "clash");
  EXPECT_EQ(pc.Routes[1].NextHop, "192.168.1.1");
  EXPECT_EQ(pc.Routes[1].Metric, 25);
  ASSERT_EQ(pc.Profiles.size(), 1u);
  EXPECT_EQ(pc.Profiles[0].Category, "Public");

  EXPECT_TRUE(pc.Proxy.Enabled);
  EXPECT_EQ(pc.Proxy.Server, "127.0.0.1:7890");
  EXPECT_EQ(pc.Proxy.WinHTTP.substr(0, 30), "Current WinHTTP proxy settings");

  // VPNProcesses has an isNull state, so it is cast to its vector to compare the contents.
  EXPECT_EQ(static_cast<const std::vector<std::string>&>(pc.VPNProcesses),
            (std::vector<std::string>{"Clash Verge", "zapret (обход DPI)"}));

  ASSERT_EQ(pc.FwProfiles.size(), 3u);
  EXPECT_EQ(pc.FwProfiles[2].DefaultInbound, "Block");
  ASSERT_EQ(pc.FwRules.size(), 2u);
  EXPECT_EQ(pc.FwRules[0].Action, "Block");
  EXPECT_EQ(pc.FwRules[1].Profile, "Private, Domain");
  // Of the two rules, only the enabled UDP Block rule counts as blocking.
  EXPECT_EQ(moonlightBlockRules(pc).size(), 1u);
  // UDP has no allowing rule, since that one blocks; TCP is allowed by the second rule.
  EXPECT_FALSE(moonlightAllowInbound("UDP", pc));
  EXPECT_TRUE(moonlightAllowInbound("TCP", pc));

  ASSERT_EQ(pc.Security.size(), 3u);
  EXPECT_EQ(pc.Security[0].Kind, "antivirus");
  EXPECT_TRUE(pc.Security[0].Enabled);   // 0x61100
  EXPECT_TRUE(pc.Security[1].Enabled);   // 0x61000
  EXPECT_EQ(pc.Security[2].Kind, "firewall");
  EXPECT_FALSE(pc.Security[2].Enabled);  // 0x60100

  ASSERT_EQ(pc.Hardware.GPUs.size(), 1u);
  // 4293918720 bytes is exactly 4095 MiB.
  EXPECT_EQ(pc.Hardware.GPUs[0].VRAMMB, 4095);
  // 17106493440 bytes is about 15.93 GiB and is reported as 16.
  EXPECT_EQ(pc.Hardware.RAMGB, 16);
  EXPECT_EQ(pc.Hardware.Display.Hz, 144);

  // Without a registered client, the row's Moonlight is reported under its plain name and ZAVRO
  // stays false.
  EXPECT_TRUE(pc.Moonlight.Installed);
  EXPECT_EQ(pc.Moonlight.Name, "Moonlight");
  EXPECT_FALSE(pc.Moonlight.ZAVRO);
  EXPECT_EQ(pc.Moonlight.Path, ml);
  EXPECT_EQ(pc.Moonlight.Version, "5.0.1");
  EXPECT_TRUE(pc.Moonlight.Running);
  // Settings points at the portable ini, while OtherPath stays empty because only one client was
  // found.
  EXPECT_EQ(pc.Moonlight.Settings, ini);
  EXPECT_EQ(pc.Moonlight.OtherPath, "");

  EXPECT_TRUE(pc.MLSettings.Found);
  EXPECT_EQ(pc.MLSettings.Width, 1920);
  EXPECT_EQ(pc.MLSettings.Bitrate, 20000);
  EXPECT_EQ(pc.MLSettings.Codec, 2);

  // No client registered: the moonlight script got an empty $gp.
  auto calls = ps_.calls();
  // One call per script, with the moonlight query last.
  ASSERT_EQ(calls.size(), 11u);
  // The script is sent wrapped by psJSONScript, with $gp='' because no client is registered.
  EXPECT_EQ(calls[10], psJSONScript(moonlightScript("")));
}

// Proxy.Enabled holds only for the value 1, so 2 counts as off. WinHTTP text is kept only when it
// names a proxy server: the direct-access line, the second case's escaped text and "DIRECT" all
// become empty.
TEST_F(PC, ProductStateBitsAndWinHTTPWording) {
  struct Case {
    std::string proxyRow;
    bool enabled;
    std::string winhttp;
  } cases[] = {
      {"{\"Enabled\":2,\"WinHT\":\"Current WinHTTP proxy settings: Direct access (no proxy server).\"}", false, ""},
      {"{\"Enabled\":1,\"WinHT\":\"\\u0422\\u0435\\u043a\\u0443\\u0449\\u0438\\u0435 \\u041f\\u0420\\u042f\\u041c\\u041e\\u0419 "
       "\\u0434\\u043e\\u0441\\u0442\\u0443\\u043f\"}",
       true, ""},
      {"{\"Enabled\":0,\"WinHT\":\"Proxy Server(s) : proxy:3128\"}", false, "Proxy Server(s) : proxy:3128"},
      {"{\"Enabled\":0,\"WinHT\":\"DIRECT\"}", false, ""},
  };
  // Each security row tests one state bit. 4096 is 0x1000 alone, so C counts as enabled.
  for (const auto& c : cases) {
    // A separate fake per case, so answers from one case do not leak into the next.
    FakePS ps;
    ps.answer("proxy", "netsh winhttp", "[" + c.proxyRow + "]");
    ps.answer("sec", "SecurityCenter2",
              "[{\"Name\":\"A\",\"Kind\":\"AntiVirusProduct\",\"State\":397568},"   // 0x61100: on
              "{\"Name\":\"B\",\"Kind\":\"AntiVirusProduct\",\"State\":393472},"    // 0x60100: off
              "{\"Name\":\"C\",\"Kind\":\"firewallproduct\",\"State\":4096}]");     // kind compared exactly
    // The catch-all with an empty pattern gives empty output to the remaining scripts. Empty
    // output records no error, which keeps Errors empty.
    ps.answer("zz", "", "");
    // With nullptr, no progress titles are reported.
    PCInfo pc = collectPC(nullptr);
    EXPECT_TRUE(pc.Errors.empty()) << ::testing::PrintToString(pc.Errors);
    EXPECT_EQ(pc.Proxy.Enabled, c.enabled) << c.proxyRow;
    EXPECT_EQ(pc.Proxy.WinHTTP, c.winhttp) << c.proxyRow;
    // "firewallproduct" differs in letter case from FirewallProduct, so it falls back to
    // antivirus.
    ASSERT_EQ(pc.Security.size(), 3u);
    EXPECT_TRUE(pc.Security[0].Enabled);
    EXPECT_FALSE(pc.Security[1].Enabled);
    EXPECT_EQ(pc.Security[2].Kind, "antivirus");
    EXPECT_TRUE(pc.Security[2].Enabled);
  }
}

// Each failing step adds one error prefixed with its key, in script order. Steps after a failure
// still run, and parts that decoded stay in PCInfo.
TEST_F(PC, BrokenStepsRecordTheirErrorAndTheRestGoesOn) {
  // Plain error text instead of JSON makes the system step a json error.
  ps_.answer("01system", "WindowsBuiltInRole", "Get-ItemProperty : Cannot find path");
  // MTU printed as the string "1500" is a decode error for the step, yet both rows are kept with
  // MTU left at 0.
  ps_.answer("02adapters", "Get-NetAdapter|",
             "[{\"Name\":\"Ethernet\",\"InterfaceDescription\":\"Realtek\",\"Status\":\"Up\",\"MTU\":\"1500\"},"
             "{\"Name\":\"wg\",\"InterfaceDescription\":\"WireGuard Tunnel\",\"Status\":\"Up\",\"MTU\":1420}]");
  // Truncated JSON: routes stays null.
  ps_.answer("03routes", "Get-NetRoute", "[{\"InterfaceAlias\":\"Ethernet\",\"NextHop\":");
  // Exit code 1 with no output is reported as "proxy: exit status 1".
  ps_.answer("05proxy", "netsh winhttp", "", 1);
  // Empty output from processes is neither an error nor a list.
  ps_.answer("06processes", "ProcessName.ToLower()", "");
  // An empty array is no error and leaves FwProfiles null.
  ps_.answer("07firewall", "Get-NetFirewallProfile", "[]");
  // A bare object where an array is expected gives "cannot read object as array".
  ps_.answer("10hardware", "Win32_VideoController", "{\"Kind\":\"gpu\"}");
  ps_.answer("11moonlight", "$gv=''", "[]");
  ps_.answer("zz", "", "");
  PCInfo pc = collectPC(nullptr);
  // The five errors are system, adapters, routes, proxy and hardware. Profiles, fw rules and
  // security fall to the catch-all and stay silent.
  ASSERT_EQ(pc.Errors.size(), 5u) << ::testing::PrintToString(pc.Errors);
  EXPECT_EQ(pc.Errors[0].rfind("system: json: ", 0), 0u) << pc.Errors[0];
  EXPECT_EQ(pc.Errors[1].rfind("adapters: json: cannot read string as integer", 0), 0u) << pc.Errors[1];
  EXPECT_EQ(pc.Errors[2].rfind("routes: json: ", 0), 0u) << pc.Errors[2];
  EXPECT_EQ(pc.Errors[3], "proxy: exit status 1");
  EXPECT_EQ(pc.Errors[4].rfind("hardware: json: cannot read object as array", 0), 0u) << pc.Errors[4];
  // The adapters that decoded are still there, with their VPN keyword.
  ASSERT_EQ(pc.Adapters.size(), 2u);
  EXPECT_EQ(pc.Adapters[0].MTU, 0);
  EXPECT_EQ(pc.Adapters[1].VPN, "wireguard");
  // A step whose output did not decode leaves its list null, not empty.
  EXPECT_TRUE(pc.Routes.isNull());
  EXPECT_TRUE(pc.VPNProcesses.isNull());  // printed nothing: no error, no list
  EXPECT_TRUE(pc.FwProfiles.isNull());    // [] adds nothing: still absent
  EXPECT_TRUE(pc.Hardware.GPUs.isNull());
  EXPECT_EQ(pc.System.OS, "");
  EXPECT_FALSE(pc.Moonlight.Installed);
}

// Every script would sleep 5000 before printing. A 300ms step limit cuts each one short, so 11
// steps finish well inside 30s.
TEST_F(PC, EveryScriptTimesOut) {
  // A pattern of "" matches every script, so all of them hang.
  ps_.answer("slow", "", "[]", 0, 5000);
  auto start = std::chrono::steady_clock::now();
  CollectOptions opts;
  opts.maxStepTime = 300ms;
  PCInfo pc = collectPC(nullptr, opts);
  // 11 × 5 s would be 55 s, so finishing under 30 s proves each step was abandoned at its limit.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
  const std::vector<std::string> want = {"system: timeout",    "adapters: timeout", "routes: timeout",
                                         "profiles: timeout",  "proxy: timeout",    "processes: timeout",
                                         "firewall: timeout",  "fw rules: timeout", "security: timeout",
                                         "hardware: timeout",  "moonlight: timeout"};
  // Every step reports "timeout" under its key, in script order, with no step skipped.
  EXPECT_EQ(pc.Errors, want);
  EXPECT_TRUE(pc.Adapters.isNull());
  EXPECT_TRUE(pc.Routes.isNull());
  EXPECT_TRUE(pc.Profiles.isNull());
  EXPECT_TRUE(pc.VPNProcesses.isNull());
  EXPECT_TRUE(pc.FwProfiles.isNull());
  EXPECT_TRUE(pc.FwRules.isNull());
  EXPECT_TRUE(pc.Security.isNull());
  EXPECT_TRUE(pc.Hardware.GPUs.isNull());
  EXPECT_FALSE(pc.Moonlight.Installed);
  EXPECT_EQ(pc.Moonlight.Settings, "");  // settings come from the registry
  EXPECT_FALSE(pc.MLSettings.Found);
}

// With PATH holding only an empty folder, powershell.exe cannot be started. Each of the 11 steps
// records the same start error and collection continues.
TEST_F(PC, WithoutPowerShellEveryStepRecordsTheStartError) {
  auto empty = ps_.dir() / "no-powershell";
  std::filesystem::create_directories(empty);
  // usePath replaces the search path the fake set up, so no powershell.exe can be found.
  ps_.usePath(FakePS::utf8(empty));
  PCInfo pc = collectPC(nullptr);
  const char* keys[] = {"system", "adapters", "routes",   "profiles", "proxy",    "processes",
                        "firewall", "fw rules", "security", "hardware", "moonlight"};
  // The error text names %PATH% on Windows and PATH elsewhere.
  ASSERT_EQ(pc.Errors.size(), std::size(keys)) << ::testing::PrintToString(pc.Errors);
  for (size_t i = 0; i < std::size(keys); ++i)
    EXPECT_EQ(pc.Errors[i], std::string(keys[i]) + ": powershell.exe: executable file not found in " +
#ifdef _WIN32
                                "%PATH%"
#else
                                "PATH"
#endif
    );
}

// A registered client counts as the ZAVRO client and takes the registry path and the GVer version.
// A different Moonlight found by the script then goes to OtherPath, while the same file in other
// letter case does not. Without a registered client, an empty row path means not installed, even
// if a process runs.
TEST_F(PC, ClientCases) {
  struct Case {
    const char* what;
    bool registered;       // the service's client is registered (and exists)
    std::string rowPath;   // Path printed by the moonlight script ("@ml" = the client's path, other case)
    bool running;
    bool installed, zavro;
    const char* name;
    bool otherSet;
  } cases[] = {
      {"service client and ordinary Moonlight", true, "C:\\ML\\Moonlight.exe", true, true, true,
       "Клиент ZAVRO с микрофоном", true},
      {"service client only", true, "", false, true, true, "Клиент ZAVRO с микрофоном", false},
      {"same file, other letter case", true, "@ml", false, true, true, "Клиент ZAVRO с микрофоном", false},
      {"ordinary Moonlight only", false, "C:\\ML\\Moonlight.exe", false, true, false, "Moonlight", false},
      {"nothing, though a process runs", false, "", true, false, false, "", false},
  };
  // A real file, so the registered command points at something that exists.
  std::string client = file("Client/ZavroClient.exe");
  for (const auto& c : cases) {
    // The registry is cleared per case, so a registration from the previous case does not carry
    // over.
    clearRegistry();
    if (c.registered) registerClient(client);
    // "@ml" stands for the client's own path in lower case, which must still compare equal to it.
    std::string rowPath = c.rowPath == "@ml" ? lowerText(client) : c.rowPath;
    FakePS ps;
    ps.answer("ml", "$gv=''",
              "[{\"Path\":" + q(rowPath) + ",\"Version\":\"6.1.0\",\"GVer\":\"6.1.0-zavro\",\"Running\":" +
                  (c.running ? "true" : "false") + "}]");
    ps.answer("zz", "", "");
    PCInfo pc = collectPC(nullptr);
    const MoonlightInfo& m = pc.Moonlight;
    EXPECT_EQ(m.Installed, c.installed) << c.what;
    EXPECT_EQ(m.ZAVRO, c.zavro) << c.what;
    EXPECT_EQ(m.Name, c.name) << c.what;
    // Running is reported only for an installed client; in the last case the process flag alone is
    // ignored.
    EXPECT_EQ(m.Running, c.installed && c.running) << c.what;
    if (c.zavro) {
      EXPECT_EQ(m.Path, client) << c.what;
      EXPECT_EQ(m.Version, "6.1.0-zavro") << c.what;
    } else if (c.installed) {
      EXPECT_EQ(m.Path, rowPath) << c.what;
      EXPECT_EQ(m.Version, "6.1.0") << c.what;
    }
    // OtherPath is set only when the script found a Moonlight that is not the registered client.
    EXPECT_EQ(m.OtherPath, c.otherSet ? rowPath : "") << c.what;
    EXPECT_EQ(m.Settings, "") << c.what;  // none of these is portable
    auto calls = ps.calls();
    ASSERT_FALSE(calls.empty());
    // The moonlight script gets $gp set to the client path when one is registered, so the script
    // can read that file's version.
    EXPECT_EQ(calls.back(), psJSONScript(moonlightScript(c.registered ? client : ""))) << c.what;
  }
}

}  // namespace
}  // namespace zv
