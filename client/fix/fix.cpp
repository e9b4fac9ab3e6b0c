/*
 * Finds the executables that need Windows Firewall rules and builds the elevated repair script.
 * exeFromCommand pulls an executable out of a registered command line after expanding $-style
 * environment variables. zavroClientPath applies it to the URL-scheme command, trying the
 * current-user hive before the machine hive. The PCInfo helpers read the collected rule list to
 * gather candidate paths, find the block rules and check inbound allow coverage. The gathered
 * paths go to firewallRepairScript, and fixMoonlightFirewall passes that script to runElevatedPS.
 */
#include "client/fix/fix.h"

#include "client/powershell/powershell.h"
#include "client/report/text_case.h"
#include "platform/fs.h"
#include "platform/process.h"
#include "platform/registry.h"

namespace zv {
namespace {

// Only ASCII letters, digits and underscore count, so a bare $NAME ends at the first other byte:
// "$HOME\x" reads the name HOME.
bool isNameChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

// Copies s byte by byte and replaces $NAME or ${NAME} with the variable's value, or "" when it is
// unset. A '$' that cannot start a name is copied as is: a '$' at the very end, "${" with no '}',
// "${}", or '$' followed by a non-name byte.
std::string expandDollarVars(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '$' || i + 1 >= s.size()) {
      out += s[i];
      continue;
    }
    size_t nameStart, nameEnd, next;
    if (s[i + 1] == '{') {
      nameStart = i + 2;
      size_t close = s.find('}', nameStart);
      if (close == std::string_view::npos || close == nameStart) {
        out += s[i];
        continue;
      }
      nameEnd = close;
      next = close + 1;
    } else {
      nameStart = nameEnd = i + 1;
      while (nameEnd < s.size() && isNameChar(s[nameEnd])) ++nameEnd;
      if (nameEnd == nameStart) {
        out += s[i];
        continue;
      }
      next = nameEnd;
    }
    out += platform::getEnv(std::string(s.substr(nameStart, nameEnd - nameStart))).value_or("");
    // next - 1 because the loop's ++i then lands on next, the first byte after the name or the
    // '}': for "${A}x" at i 0, close is 3 and next is 4, so the loop resumes at 'x'.
    i = next - 1;
  }
  return out;
}

}  // namespace

std::string exeFromCommand(std::string_view command) {
  // Variables are expanded before quotes are looked at, so a quoted path may itself come from a
  // variable.
  std::string text = expandDollarVars(trimSpace(command));
  if (!text.empty() && text[0] == '"') {
    size_t close = text.find('"', 1);
    if (close == std::string::npos) return "";
    return text.substr(1, close - 1);
  }
  // ".exe" is ASCII, so ASCII lower-casing keeps the byte positions.
  std::string lower = text;
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  size_t pos = lower.find(".exe");
  if (pos == std::string::npos) return "";
  // pos + 4 keeps ".exe" in its original case: "C:\App\Run.EXE -x" gives "C:\App\Run.EXE".
  return text.substr(0, pos + 4);
}

std::string zavroClientPath() {
  // A missing key, a missing default value, a command with no executable or a path that does not
  // exist falls through to LocalMachine.
  for (auto root : {platform::RegRoot::CurrentUser, platform::RegRoot::LocalMachine}) {
    auto key = platform::RegKey::open(root, kZavroCommandKey, platform::RegAccess::Read);
    if (!key.has_value()) continue;
    // The empty name reads the key's default value.
    auto command = key->readString("");
    if (!command.has_value()) continue;
    std::string path = exeFromCommand(*command);
    if (!path.empty() && platform::fileExists(path)) return path;
  }
  return "";
}

std::vector<std::string> moonlightPaths(const PCInfo& pc) {
  std::vector<std::string> out, seen;
  // Duplicates are found by a linear scan of lower-case copies; out keeps the first spelling of
  // each path.
  auto add = [&](const std::string& p) {
    if (p.empty()) return;
    std::string lower = lowerText(p);
    for (const auto& s : seen)
      if (s == lower) return;
    seen.push_back(lower);
    out.push_back(p);
  };
  add(pc.Moonlight.Path);
  add(pc.Moonlight.OtherPath);
  for (const auto& r : pc.FwRules) add(r.Program);
  return out;
}

std::vector<FwRule> moonlightBlockRules(const PCInfo& pc) {
  std::vector<FwRule> out;
  for (const auto& r : pc.FwRules)
    if (r.Enabled && equalFold(r.Action, "block")) out.push_back(r);
  return out;
}

bool moonlightAllowInbound(std::string_view proto, const PCInfo& pc) {
  std::string want = upperASCII(proto);
  for (const auto& r : pc.FwRules) {
    if (!r.Enabled || !equalFold(r.Action, "allow") || !equalFold(r.Direction, "inbound")) continue;
    // When Moonlight.Path is known, only rules whose Program matches it case-insensitively count.
    if (!pc.Moonlight.Path.empty() && !equalFold(r.Program, pc.Moonlight.Path)) continue;
    std::string p = upperASCII(r.Protocol);
    // An empty protocol or "ANY" covers every protocol.
    if (p.empty() || p == "ANY" || p == want) return true;
  }
  return false;
}

std::string firewallRepairScript(const std::vector<std::string>& paths) {
  std::string list;
  for (const auto& p : paths) {
    if (!list.empty()) list += ',';
    // Each path goes through psQuote and the results are comma-joined, so they fill the script's
    // @( ) array as quoted strings.
    list += psQuote(p);
  }
  return std::string(kFwRepairHead) + list + std::string(kFwRepairTail);
}

Status fixMoonlightFirewall(const std::vector<std::string>& paths) {
  if (paths.empty()) return unexpected(Error("Moonlight не найден", ErrCode::NotFound));
  return runElevatedPS(firewallRepairScript(paths));
}

}  // namespace zv
