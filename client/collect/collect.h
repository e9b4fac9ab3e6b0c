// The PC half of a check: eleven PowerShell queries run one after the
// other (system, adapters, routes, profiles, proxy, processes, firewall,
// firewall rules for Moonlight, security products, hardware, the streaming
// client), then the client's stream settings. A failed step leaves its part
// empty and adds "<step key>: <error>" to Errors; collection always runs to
// the end.
//
// Sections: scripts; recognisers of VPN adapters and processes; collectPC.
#pragma once

#include <chrono>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/text.h"
#include "client/report/model.h"

namespace zv {

// ---- Scripts, exactly as run (each through psJSON). ----

inline constexpr std::string_view kSystemScript = R"ps($v=Get-ItemProperty 'HKLM:\SOFTWARE\Microsoft\Windows NT\CurrentVersion';
[pscustomobject]@{OS=[string]$v.ProductName+' '+[string]$v.DisplayVersion;Build=[string]$v.CurrentBuild+'.'+[string]$v.UBR;
Admin=([Security.Principal.WindowsPrincipal][Security.Principal.WindowsIdentity]::GetCurrent()).IsInRole([Security.Principal.WindowsBuiltInRole]::Administrator)})ps";

inline constexpr std::string_view kAdaptersScript = R"ps($mtu=@{};Get-NetIPInterface -AddressFamily IPv4|%{$mtu[$_.InterfaceAlias]=$_.NlMtu};
Get-NetAdapter|?{$_.Status -ne 'Not Present'}|%{[pscustomobject]@{Name=$_.Name;InterfaceDescription=$_.InterfaceDescription;Status=[string]$_.Status;LinkSpeed=[string]$_.LinkSpeed;MTU=[int]$mtu[$_.Name]}})ps";

inline constexpr std::string_view kRoutesScript = R"ps(Get-NetRoute -AddressFamily IPv4 -DestinationPrefix '0.0.0.0/0'|%{[pscustomobject]@{InterfaceAlias=$_.InterfaceAlias;NextHop=$_.NextHop;RouteMetric=[int]($_.RouteMetric+(Get-NetIPInterface -InterfaceIndex $_.InterfaceIndex -AddressFamily IPv4).InterfaceMetric)}})ps";

inline constexpr std::string_view kProfilesScript = R"ps(Get-NetConnectionProfile|%{[pscustomobject]@{InterfaceAlias=$_.InterfaceAlias;NetworkCategory=[string]$_.NetworkCategory}})ps";

inline constexpr std::string_view kProxyScript = R"ps($i=Get-ItemProperty 'HKCU:\Software\Microsoft\Windows\CurrentVersion\Internet Settings';
[pscustomobject]@{Enabled=[int]$i.ProxyEnable;Server=[string]$i.ProxyServer;Auto=[string]$i.AutoConfigURL;WinHT=((netsh winhttp show proxy) -join ' ').Trim()})ps";

inline constexpr std::string_view kProcessesScript = R"ps(Get-Process|%{$_.ProcessName.ToLower()+'.exe'}|Sort-Object -Unique)ps";

inline constexpr std::string_view kFirewallScript = R"ps(Get-NetFirewallProfile|%{[pscustomobject]@{Name=[string]$_.Name;Enabled=[bool]($_.Enabled -eq 'True' -or $_.Enabled -eq 1);DefaultInbound=[string]$_.DefaultInboundAction}})ps";

inline constexpr std::string_view kFwRulesScript = R"ps(Get-NetFirewallApplicationFilter|?{$_.Program -like '*moonlight*'}|%{$a=$_;$r=$a|Get-NetFirewallRule;$pf=$r|Get-NetFirewallPortFilter;
[pscustomobject]@{Name=[string]$r.DisplayName;Program=[string]$a.Program;Action=[string]$r.Action;Direction=[string]$r.Direction;Enabled=[bool]($r.Enabled -eq 'True');Profile=[string]$r.Profile;Protocol=[string]$pf.Protocol}})ps";

inline constexpr std::string_view kSecurityScript = R"ps(foreach($c in 'AntiVirusProduct','FirewallProduct'){Get-CimInstance -Namespace root/SecurityCenter2 -ClassName $c|%{[pscustomobject]@{Name=[string]$_.displayName;Kind=$c;State=[int64]$_.productState}}})ps";

inline constexpr std::string_view kMoonlightScriptTail = R"ps(;$gv='';if($gp -and (Test-Path -LiteralPath $gp)){$gv=[string](Get-Item -LiteralPath $gp).VersionInfo.ProductVersion};
$p=$null;$ver='';
$keys='HKLM:\Software\Microsoft\Windows\CurrentVersion\Uninstall\*','HKLM:\Software\WOW6432Node\Microsoft\Windows\CurrentVersion\Uninstall\*','HKCU:\Software\Microsoft\Windows\CurrentVersion\Uninstall\*';
$u=Get-ItemProperty $keys|?{$_.DisplayName -like '*Moonlight*'}|Select-Object -First 1;
if($u){$ver=[string]$u.DisplayVersion;if($u.InstallLocation){$c=Join-Path $u.InstallLocation 'Moonlight.exe';if(Test-Path $c){$p=$c}}};
$run=Get-Process moonlight|Select-Object -First 1;
if(-not $p -and $run){$p=$run.Path};
if(-not $p){foreach($c in "$env:ProgramFiles\Moonlight Game Streaming\Moonlight.exe","${env:ProgramFiles(x86)}\Moonlight Game Streaming\Moonlight.exe","$env:LOCALAPPDATA\Programs\Moonlight Game Streaming\Moonlight.exe"){if(Test-Path $c){$p=$c;break}}};
if($p -and -not $ver){$ver=[string](Get-Item $p).VersionInfo.ProductVersion};
[pscustomobject]@{Path=[string]$p;Version=$ver;GVer=$gv;Running=[bool]$run})ps";

// The moonlight step's script: "$gp=" + psQuote(client path) + this tail.
std::string moonlightScript(std::string_view clientPath);

// ---- Recognisers ----

// Lower-case process file name -> product display name (35 entries).
const std::map<std::string, std::string, std::less<>>& vpnProcessTable();

// Words that rule an adapter out as a VPN adapter, tried first.
inline constexpr std::string_view adapterSkipWords[] = {
    "hyper-v", "virtualbox", "vmware", "loopback", "teredo", "isatap",
    "wan miniport", "6to4", "bluetooth", "wi-fi direct", "kernel debug"};

// VPN adapter keywords in the order they are tried; the first one found is
// the adapter's VPN.
inline constexpr std::string_view vpnAdapterKeywords[] = {
    "tap-windows", "tap-", "wintun", "wireguard", "openvpn", " tun", "tun device", "hamachi",
    "zerotier", "radmin", "amnezia", "sing-box", "singbox", "throne", "outline", "hiddify",
    "clash", "v2ray", "xray", "nordlynx", "proton", "windscribe", "anyconnect", "fortinet",
    "forticlient", "cloudflare warp", "warp", "kaspersky vpn", "adguard", "softether", "pangp",
    "juniper", "happ", "nekoray", "mullvad", "surfshark", "expressvpn", "tailscale"};

// The keyword of vpnAdapterKeywords found in the lower-cased
// "<Description> <Name>", or "" (also when a skip word is present).
std::string detectVPNAdapter(const Adapter& a);

// Adapters with a VPN keyword whose Status is "Up" (any letter case), in
// order.
std::vector<Adapter> activeVPNAdapters(const PCInfo& pc);

// ---- Collection ----

// Runs every step in order; progress gets the stage name before the step
// that opens a stage. Never fails: errors are in the result's Errors.
PCInfo collectPC(const Progress& progress);

struct CollectOptions {
  // When above zero, no step waits longer than this (tests of many time-outs
  // would otherwise take minutes).
  std::chrono::milliseconds maxStepTime{0};
};
PCInfo collectPC(const Progress& progress, const CollectOptions& options);

}  // namespace zv
