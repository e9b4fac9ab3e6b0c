// PowerShell runner.
//   text helpers   trimming, UTF-8 decoding, Base64
//   runPS / psJSONScript
//   elevated run   psEncodedCommand, psElevatedParameters, runElevatedPS
//   psQuote
#include "client/powershell/powershell.h"

#include "client/report/text_case.h"
#include "platform/elevate.h"
#include "platform/process.h"

namespace zv {
namespace {

std::string base64(std::string_view bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    uint32_t v = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                 static_cast<unsigned char>(bytes[i + 2]);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  size_t rest = bytes.size() - i;
  if (rest > 0) {
    uint32_t v = static_cast<unsigned char>(bytes[i]) << 16;
    if (rest == 2) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

constexpr std::chrono::milliseconds kElevatedWait{60000};

}  // namespace

PSOutput runPS(std::string_view script, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  PSOutput res;
  auto exe = platform::findOnPath("powershell.exe");
  if (!exe.has_value()) {
    res.error = exe.error();
    return res;
  }
  std::string full(kPSPrefix);
  full += script;
  platform::ProcessOutput out = platform::runHidden(
      *exe, {"-NoProfile", "-NonInteractive", "-ExecutionPolicy", "Bypass", "-Command", full}, deadline);
  if (out.error && out.error->is(ErrCode::Timeout)) {
    res.error = Error(kPSTimeout, ErrCode::Timeout);
    return res;
  }
  res.output = trimSpace(out.output);
  res.error = std::move(out.error);
  return res;
}

std::string psJSONScript(std::string_view script) {
  std::string s = "ConvertTo-Json -Compress -Depth 4 -InputObject @(";
  s += script;
  s += ")";
  return s;
}

std::string psEncodedCommand(std::string_view script) {
  std::string bytes;
  bytes.reserve(script.size() * 2);
  auto unit = [&bytes](char16_t u) {
    bytes += static_cast<char>(u & 0xFF);
    bytes += static_cast<char>(u >> 8);
  };
  for (size_t i = 0; i < script.size();) {
    char32_t cp = nextCodePoint(script, i);
    if (cp >= 0x10000) {
      cp -= 0x10000;
      unit(static_cast<char16_t>(0xD800 + (cp >> 10)));
      unit(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      unit(static_cast<char16_t>(cp));
    }
  }
  return base64(bytes);
}

std::string psElevatedParameters(std::string_view script) {
  return "-NoProfile -NonInteractive -ExecutionPolicy Bypass -WindowStyle Hidden -EncodedCommand " +
         psEncodedCommand(script);
}

Status runElevatedPS(std::string_view script) {
  // The shell's own lookup would also try the current folder; name the
  // search-path program explicitly, as runPS does.
  auto exe = platform::findOnPath("powershell.exe");
  if (!exe.has_value()) return unexpected(exe.error());
  return elevatedOutcome(platform::runElevated(*exe, psElevatedParameters(script), kElevatedWait));
}

Status elevatedOutcome(const Result<std::optional<std::uint32_t>>& started) {
  if (!started.has_value()) {
    const Error& e = started.error();
    if (e.sysCode() == platform::kErrorCancelled)
      return unexpected(Error("отменено: нужны права администратора", ErrCode::Cancelled, e.sysCode()));
    return unexpected(e);
  }
  if (!started->has_value()) return ok();
  // 259 (still running when the wait ended) lands here too.
  if (**started != 0)
    return unexpected(Error("PowerShell завершился с ошибкой", ErrCode::None, static_cast<long>(**started)));
  return ok();
}

std::string psQuote(std::string_view path) {
  // PowerShell also ends a single-quoted string at the typographic single
  // quotes U+2018..U+201B; a doubled one stands for itself like ''. Doubling
  // only the ASCII quote would let a file name such as O’Brien end the
  // literal and run the rest of the name as script.
  std::string out = "'";
  for (size_t i = 0; i < path.size(); ++i) {
    char c = path[i];
    if (c == '\'') {
      out += "''";
    } else if (static_cast<unsigned char>(c) == 0xE2 && i + 2 < path.size() &&
               static_cast<unsigned char>(path[i + 1]) == 0x80 && static_cast<unsigned char>(path[i + 2]) >= 0x98 &&
               static_cast<unsigned char>(path[i + 2]) <= 0x9B) {
      std::string_view q = path.substr(i, 3);
      out += q;
      out += q;
      i += 2;
    } else {
      out += c;
    }
  }
  out += '\'';
  return out;
}

}  // namespace zv
