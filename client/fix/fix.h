// The streaming client on this PC and its Windows Firewall rules: where the
// service's own client is registered, which executables need rules, what
// the collected rules allow or block, and the elevated repair.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "client/report/model.h"

namespace zv {

// The repair script around the quoted path list:
// kFwRepairHead + 'p1','p2' + kFwRepairTail.
inline constexpr std::string_view kFwRepairHead = R"ps($ErrorActionPreference='Stop'
Get-NetFirewallApplicationFilter | Where-Object { $_.Program -like '*moonlight*' } | Get-NetFirewallRule | Where-Object { $_.Action -eq 'Block' } | Remove-NetFirewallRule
Get-NetFirewallRule -DisplayName 'Moonlight (ZAVRO)' -ErrorAction SilentlyContinue | Remove-NetFirewallRule
foreach ($p in @()ps";
inline constexpr std::string_view kFwRepairTail = R"ps()) {
  if (Test-Path -LiteralPath $p) {
    New-NetFirewallRule -DisplayName 'Moonlight (ZAVRO)' -Direction Inbound -Program $p -Action Allow -Profile Any -Protocol UDP | Out-Null
    New-NetFirewallRule -DisplayName 'Moonlight (ZAVRO)' -Direction Inbound -Program $p -Action Allow -Profile Any -Protocol TCP | Out-Null
  }
}
exit 0)ps";

// Registry key (under HKCU, then HKLM) of the service's URL scheme handler.
inline constexpr std::string_view kZavroCommandKey = "Software\\Classes\\zavro\\shell\\open\\command";

// The executable of the service's client from its URL-scheme registration
// (HKCU first, then HKLM), when that file exists; "" otherwise. Never fails.
std::string zavroClientPath();

// The executable in a registered command line: trimmed; $NAME and ${NAME}
// replaced by the environment variable (unset: ""), %NAME% kept; a leading
// double quote takes the text up to the next one ("" without a closing
// quote); otherwise the text up to and including the first ".exe" (any
// letter case), "" when there is none.
std::string exeFromCommand(std::string_view command);

// Moonlight.Path, Moonlight.OtherPath, then each rule's Program, without
// empty texts or repeats (compared in lower case; the first spelling stays).
std::vector<std::string> moonlightPaths(const PCInfo& pc);

// Enabled rules whose Action is "Block" (any letter case), in order.
std::vector<FwRule> moonlightBlockRules(const PCInfo& pc);

// True when an enabled inbound allow rule for the client (any rule when
// Moonlight.Path is empty) covers proto (empty or "Any" counts).
bool moonlightAllowInbound(std::string_view proto, const PCInfo& pc);

// The repair script for the given paths (each through psQuote).
std::string firewallRepairScript(const std::vector<std::string>& paths);

// Removes the rules blocking Moonlight and any earlier repair's rules, then
// allows UDP and TCP in for each existing path, with administrator rights.
// Errors: "Moonlight не найден" for no paths, else runElevatedPS's.
Status fixMoonlightFirewall(const std::vector<std::string>& paths);

}  // namespace zv
