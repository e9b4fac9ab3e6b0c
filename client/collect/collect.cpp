// PC collection.
//   row records    what each script prints, one record per object
//   recognisers    vpnProcessTable, detectVPNAdapter, activeVPNAdapters
//   collectPC      the twelve steps in order
#include "client/collect/collect.h"

#include <chrono>

#include "client/fix/fix.h"
#include "client/hardware/hardware.h"
#include "client/mlsettings/ml_store.h"
#include "client/powershell/powershell.h"
#include "client/report/text_case.h"

namespace zv {
namespace rows {

// Row records hold the fields of each script's objects, under the script's own property names, so
// readJSON can pick them by key. Each step decodes its objects into a vector of one of these.
struct System {
  std::string OS, Build;
  bool Admin = false;
};
struct AdapterRow {
  std::string Name, InterfaceDescription, Status, LinkSpeed;
  int64_t MTU = 0;
};
struct RouteRow {
  std::string InterfaceAlias, NextHop;
  int64_t RouteMetric = 0;
};
struct ProfileRow {
  std::string InterfaceAlias, NetworkCategory;
};
struct ProxyRow {
  int64_t Enabled = 0;
  std::string Server, Auto, WinHT;
};
struct FirewallRow {
  std::string Name;
  bool Enabled = false;
  std::string DefaultInbound;
};
struct RuleRow {
  std::string Name, Program, Action, Direction, Profile, Protocol;
  bool Enabled = false;
};
struct SecurityRow {
  std::string Name, Kind;
  int64_t State = 0;
};
struct MoonlightRow {
  std::string Path, Version, GVer;
  bool Running = false;
};

// Each readJSON stops at once when the value is not an object and passes its label to the decoder.
// An absent key leaves the field at its default, so a script that omits a property still yields a
// row.
void readJSON(const json::Value& v, System& r, json::Decoder& d) {
  if (!d.object(v, "system")) return;
  d.field(v, "OS", r.OS);
  d.field(v, "Build", r.Build);
  d.field(v, "Admin", r.Admin);
}
void readJSON(const json::Value& v, AdapterRow& r, json::Decoder& d) {
  if (!d.object(v, "adapter")) return;
  d.field(v, "Name", r.Name);
  d.field(v, "InterfaceDescription", r.InterfaceDescription);
  d.field(v, "Status", r.Status);
  d.field(v, "LinkSpeed", r.LinkSpeed);
  d.field(v, "MTU", r.MTU);
}
void readJSON(const json::Value& v, RouteRow& r, json::Decoder& d) {
  if (!d.object(v, "route")) return;
  d.field(v, "InterfaceAlias", r.InterfaceAlias);
  d.field(v, "NextHop", r.NextHop);
  d.field(v, "RouteMetric", r.RouteMetric);
}
void readJSON(const json::Value& v, ProfileRow& r, json::Decoder& d) {
  if (!d.object(v, "profile")) return;
  d.field(v, "InterfaceAlias", r.InterfaceAlias);
  d.field(v, "NetworkCategory", r.NetworkCategory);
}
void readJSON(const json::Value& v, ProxyRow& r, json::Decoder& d) {
  if (!d.object(v, "proxy")) return;
  d.field(v, "Enabled", r.Enabled);
  d.field(v, "Server", r.Server);
  d.field(v, "Auto", r.Auto);
  d.field(v, "WinHT", r.WinHT);
}
void readJSON(const json::Value& v, FirewallRow& r, json::Decoder& d) {
  if (!d.object(v, "firewall")) return;
  d.field(v, "Name", r.Name);
  d.field(v, "Enabled", r.Enabled);
  d.field(v, "DefaultInbound", r.DefaultInbound);
}
void readJSON(const json::Value& v, RuleRow& r, json::Decoder& d) {
  if (!d.object(v, "fw rule")) return;
  d.field(v, "Name", r.Name);
  d.field(v, "Program", r.Program);
  d.field(v, "Action", r.Action);
  d.field(v, "Direction", r.Direction);
  d.field(v, "Profile", r.Profile);
  d.field(v, "Protocol", r.Protocol);
  d.field(v, "Enabled", r.Enabled);
}
void readJSON(const json::Value& v, SecurityRow& r, json::Decoder& d) {
  if (!d.object(v, "security")) return;
  d.field(v, "Name", r.Name);
  d.field(v, "Kind", r.Kind);
  d.field(v, "State", r.State);
}
void readJSON(const json::Value& v, MoonlightRow& r, json::Decoder& d) {
  if (!d.object(v, "moonlight")) return;
  d.field(v, "Path", r.Path);
  d.field(v, "Version", r.Version);
  d.field(v, "GVer", r.GVer);
  d.field(v, "Running", r.Running);
}

}  // namespace rows

// The tail reads the version of the file at $gp into GVer. It then looks for another install in
// the uninstall keys, the running process and three fixed folders.
std::string moonlightScript(std::string_view clientPath) {
  return "$gp=" + psQuote(clientPath) + std::string(kMoonlightScriptTail);
}

// Built once, on first use, as a function-local static. std::less<> lets find take a string_view
// without building a std::string.
const std::map<std::string, std::string, std::less<>>& vpnProcessTable() {
  static const std::map<std::string, std::string, std::less<>> table = {
      {"v2rayn.exe", "v2rayN"},
      {"xray.exe", "Xray"},
      {"sing-box.exe", "sing-box"},
      {"nekoray.exe", "NekoRay"},
      {"nekobox.exe", "NekoBox"},
      {"throne.exe", "Throne"},
      {"hiddify.exe", "Hiddify"},
      {"happ.exe", "Happ"},
      {"clash-verge.exe", "Clash Verge"},
      {"clash.exe", "Clash"},
      {"mihomo.exe", "Mihomo"},
      {"verge-mihomo.exe", "Clash Verge"},
      {"amneziavpn.exe", "AmneziaVPN"},
      {"outline.exe", "Outline"},
      {"openvpn.exe", "OpenVPN"},
      {"openvpn-gui.exe", "OpenVPN"},
      {"wireguard.exe", "WireGuard"},
      {"warp-svc.exe", "Cloudflare WARP"},
      {"radminvpn.exe", "Radmin VPN"},
      {"hamachi-2.exe", "Hamachi"},
      {"zerotier-one_x64.exe", "ZeroTier"},
      {"protonvpn.exe", "Proton VPN"},
      {"nordvpn.exe", "NordVPN"},
      {"windscribe.exe", "Windscribe"},
      {"adguardvpn.exe", "AdGuard VPN"},
      {"kvpn.exe", "Kaspersky VPN"},
      {"tailscale-ipn.exe", "Tailscale"},
      {"winws.exe", "zapret (обход DPI)"},
      {"goodbyedpi.exe", "GoodbyeDPI (обход DPI)"},
      {"v2raytun.exe", "v2RayTun"},
      {"invisibleman.exe", "InvisibleMan"},
      {"psiphon3.exe", "Psiphon"},
      {"lantern.exe", "Lantern"},
      {"byedpi.exe", "ByeDPI (обход DPI)"},
      {"ciadpi.exe", "ByeDPI (обход DPI)"},
  };
  return table;
}

// Skip words win over keywords. For the description "Hyper-V Virtual Ethernet Adapter", the text
// contains "hyper-v", so the result is "". For "WireGuard Tunnel" named "wg0", the text is
// "wireguard tunnel wg0"; no earlier keyword matches, so "wireguard" is returned.
std::string detectVPNAdapter(const Adapter& a) {
  std::string text = lowerText(a.Description + " " + a.Name);
  for (auto w : adapterSkipWords)
    if (text.find(w) != std::string::npos) return "";
  for (auto k : vpnAdapterKeywords)
    if (text.find(k) != std::string::npos) return std::string(k);
  return "";
}

// Depends on Adapter::VPN having been filled by detectVPNAdapter, as collectPC does. An adapter
// whose VPN is still empty is never returned.
std::vector<Adapter> activeVPNAdapters(const PCInfo& pc) {
  std::vector<Adapter> out;
  for (const auto& a : pc.Adapters)
    if (!a.VPN.empty() && equalFold(a.Status, "up")) out.push_back(a);
  return out;
}

namespace {

using std::chrono::milliseconds;

// Only ever shortens a step's own limit. With maxStepTime 0 a 20 s step keeps 20 s; with 500 ms it
// gets 500 ms; with 30 s it stays at 20 s.
milliseconds limit(const CollectOptions& o, milliseconds own) {
  return o.maxStepTime > milliseconds(0) && o.maxStepTime < own ? o.maxStepTime : own;
}

// Runs one step's script; a failure becomes "<key>: <text>" in Errors and
// whatever rows were decoded are still used.
template <class Row>
std::vector<Row> step(PCInfo& pc, const char* key, std::string_view script, int timeoutSec,
                      const CollectOptions& o) {
  std::vector<Row> rows;
  Status st = psJSON(script, rows, limit(o, std::chrono::seconds(timeoutSec)));
  if (!st.has_value()) pc.Errors.push_back(std::string(key) + ": " + st.error().text());
  return rows;
}

// An empty Progress is allowed and is skipped.
void say(const Progress& progress, const char* stage) {
  if (progress) progress(stage);
}

// When zavroClientPath gives a path, that client is reported, with its version taken from GVer.
// Otherwise the install the script found is reported. When both are empty, pc.Moonlight is left as
// it was.
void collectMoonlight(PCInfo& pc, const CollectOptions& o) {
  std::string clientPath = zavroClientPath();
  auto found = step<rows::MoonlightRow>(pc, "moonlight", moonlightScript(clientPath), 20, o);
  // A failed step, or one that printed no object, yields a default row with an empty Path, so only
  // the clientPath branch can then report an install.
  rows::MoonlightRow row = found.empty() ? rows::MoonlightRow{} : found.front();
  MoonlightInfo& m = pc.Moonlight;
  if (!clientPath.empty()) {
    m.Installed = true;
    m.Name = "Клиент ZAVRO с микрофоном";
    m.ZAVRO = true;
    m.Path = clientPath;
    m.Version = row.GVer;
    m.Running = row.Running;
    m.Settings = portableINI(clientPath);
    // The script's own find is kept only when it is a different file; equalFold treats paths that
    // differ only in letter case as the same.
    if (!row.Path.empty() && !equalFold(row.Path, clientPath)) m.OtherPath = row.Path;
  } else if (!row.Path.empty()) {
    m.Installed = true;
    m.Name = "Moonlight";
    m.ZAVRO = false;
    m.Path = row.Path;
    m.Version = row.Version;
    m.Running = row.Running;
    m.Settings = portableINI(row.Path);
  }
}

}  // namespace

PCInfo collectPC(const Progress& progress) { return collectPC(progress, CollectOptions{}); }

// Steps run one after another into the same PCInfo, so Errors lists failures in step order.
PCInfo collectPC(const Progress& progress, const CollectOptions& o) {
  PCInfo pc;

  say(progress, "Сведения о системе");
  // Only the first object is used; when there is none, System keeps its defaults.
  if (auto r = step<rows::System>(pc, "system", kSystemScript, 20, o); !r.empty())
    pc.System = SystemInfo{r[0].OS, r[0].Build, r[0].Admin};

  say(progress, "Сетевые адаптеры");
  for (const auto& r : step<rows::AdapterRow>(pc, "adapters", kAdaptersScript, 25, o)) {
    Adapter a{r.Name, r.InterfaceDescription, r.Status, r.LinkSpeed, r.MTU, ""};
    a.VPN = detectVPNAdapter(a);
    pc.Adapters.push_back(std::move(a));
  }
  // The routes script reports only IPv4 default routes, with the metric given as route metric plus
  // interface metric.
  for (const auto& r : step<rows::RouteRow>(pc, "routes", kRoutesScript, 20, o))
    pc.Routes.push_back(Route{r.InterfaceAlias, r.NextHop, r.RouteMetric});
  for (const auto& r : step<rows::ProfileRow>(pc, "profiles", kProfilesScript, 15, o))
    pc.Profiles.push_back(NetProfile{r.InterfaceAlias, r.NetworkCategory});

  say(progress, "Прокси и VPN");
  if (auto r = step<rows::ProxyRow>(pc, "proxy", kProxyScript, 15, o); !r.empty()) {
    // Only exactly 1 counts as on.
    pc.Proxy.Enabled = r[0].Enabled == 1;
    pc.Proxy.Server = r[0].Server;
    pc.Proxy.AutoConfig = r[0].Auto;
    // netsh's wording of "no proxy" in English or Russian Windows.
    std::string lower = lowerText(r[0].WinHT);
    // WinHTTP is set only when netsh printed text containing neither wording; otherwise it stays
    // empty.
    if (!r[0].WinHT.empty() && lower.find("direct") == std::string::npos &&
        lower.find("прям") == std::string::npos)
      pc.Proxy.WinHTTP = r[0].WinHT;
  }
  // Names arrive lower-cased, with ".exe" appended and sorted unique, so they match the table's
  // keys exactly.
  for (const auto& name : step<std::string>(pc, "processes", kProcessesScript, 15, o)) {
    auto it = vpnProcessTable().find(name);
    if (it == vpnProcessTable().end()) continue;
    // Several file names share one display name, so a name already listed is not added again; the
    // list keeps the order of first matches.
    bool seen = false;
    for (const auto& p : pc.VPNProcesses) seen = seen || p == it->second;
    if (!seen) pc.VPNProcesses.push_back(it->second);
  }

  say(progress, "Брандмауэр Windows");
  for (const auto& r : step<rows::FirewallRow>(pc, "firewall", kFirewallScript, 15, o))
    pc.FwProfiles.push_back(FwProfile{r.Name, r.Enabled, r.DefaultInbound});

  say(progress, "Правила брандмауэра для Moonlight");
  for (const auto& r : step<rows::RuleRow>(pc, "fw rules", kFwRulesScript, 90, o))
    pc.FwRules.push_back(FwRule{r.Name, r.Program, r.Action, r.Direction, r.Enabled, r.Profile, r.Protocol});

  say(progress, "Антивирус и сетевые экраны");
  for (const auto& r : step<rows::SecurityRow>(pc, "security", kSecurityScript, 20, o)) {
    // Bits 12..15 of productState hold the on/off state; 1 is on.
    bool on = ((r.State >> 12) & 15) == 1;
    // Any Kind other than "FirewallProduct" is reported as antivirus.
    pc.Security.push_back(SecProduct{r.Name, r.Kind == "FirewallProduct" ? "firewall" : "antivirus", on});
  }

  say(progress, "Видеокарта и монитор");
  // Hardware has its own time limit, kHWTimeout, which maxStepTime can also cap. It does not go
  // through step, so its error is added here under "hardware".
  HWResult hw = collectHW(limit(o, kHWTimeout));
  pc.Hardware = std::move(hw.hw);
  if (hw.error) pc.Errors.push_back("hardware: " + hw.error->text());

  say(progress, "Клиент для игры");
  // Must run before the settings read that follows, because that read uses pc.Moonlight.Settings
  // as set here.
  collectMoonlight(pc, o);

  // Never fails: a missing store reads as Found false.
  pc.MLSettings = readMLSettings(pc.Moonlight.Settings);
  return pc;
}

}  // namespace zv
