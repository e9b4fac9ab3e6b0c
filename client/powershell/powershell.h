// The one place that starts Windows PowerShell.
//
//  runPS          a hidden, non-interactive powershell.exe with a time limit;
//                 returns what it printed (trimmed) and the process error.
//  psJSON         runPS of a script wrapped in ConvertTo-Json, decoded into
//                 rows with the shared JSON reading rules (json_read.h).
//  runElevatedPS  the same program with administrator rights through the
//                 system's elevation prompt; success or failure only.
//  psQuote        the only way a value (a file path) enters a script text.
//
// Every call owns its process; any task may call runPS/psJSON, several at
// once. runElevatedPS blocks up to 60 s plus the prompt: never call it from
// the task that draws the window.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/result.h"
#include "client/report/json_read.h"

namespace zv {

// Text of the error returned when a script outlives its limit (code Timeout).
inline constexpr const char* kPSTimeout = "timeout";

// Put in front of every script runPS starts: non-terminating errors print
// nothing, output is UTF-8.
inline constexpr std::string_view kPSPrefix =
    "$ErrorActionPreference='SilentlyContinue';[Console]::OutputEncoding=[Text.Encoding]::UTF8;";

struct PSOutput {
  std::string output;               // kept even when error is set
  std::optional<Error> error;
};

// Runs kPSPrefix + script as: powershell.exe -NoProfile -NonInteractive
// -ExecutionPolicy Bypass -Command <script>, found on the search path only
// (never in the current folder), no window, empty stdin, stdout captured in
// full. Completion: output with surrounding white space (ASCII and Unicode)
// removed, plus the start or exit-status error. Past timeout: the process is
// killed and the result is empty output with kPSTimeout (ErrCode::Timeout).
PSOutput runPS(std::string_view script, std::chrono::milliseconds timeout);

// "ConvertTo-Json -Compress -Depth 4 -InputObject @(" + script + ")".
std::string psJSONScript(std::string_view script);

// Runs psJSONScript(script). A run error is returned and into is untouched;
// empty output is success with into untouched; otherwise the output is
// decoded as an array of rows (keys match fields in any letter case, unknown
// keys ignored, null leaves a field, a wrong type is an error while the rest
// is still filled, a syntax error fills nothing).
template <class Row>
Status psJSON(std::string_view script, std::vector<Row>& into, std::chrono::milliseconds timeout) {
  PSOutput out = runPS(psJSONScript(script), timeout);
  if (out.error) return unexpected(*out.error);
  if (out.output.empty()) return ok();
  return json::decode(out.output, into);
}

// Base64 (RFC 4648, padded, one line) of the script's UTF-16LE bytes.
std::string psEncodedCommand(std::string_view script);

// "-NoProfile -NonInteractive -ExecutionPolicy Bypass -WindowStyle Hidden
// -EncodedCommand " + psEncodedCommand(script).
std::string psElevatedParameters(std::string_view script);

// Runs the script elevated (no prefix is added: the script sets its own
// error preference) and waits up to 60 s. Errors: "отменено: нужны права
// администратора" (ErrCode::Cancelled) when the prompt is declined; the
// system's text for any other start failure; "PowerShell завершился с
// ошибкой" for a non-zero exit code or a script still running after 60 s;
// on systems without elevation an ErrCode::Unsupported error.
Status runElevatedPS(std::string_view script);

// How runElevatedPS reads the elevated start's outcome: the exit code (or
// nullopt when the system gave no process to wait for), or the start error.
Status elevatedOutcome(const Result<std::optional<std::uint32_t>>& started);

// A single-quoted PowerShell literal: ' + path with each ' doubled + '.
// An empty path gives ''.
std::string psQuote(std::string_view path);

}  // namespace zv
