// A stand-in for powershell.exe that the runner tests put first on the
// search path. It insists on exactly the arguments and the prefix the runner
// must send, records each script it got, and answers from fixture files in
// the folder named by ZV_FAKE_PS_DIR:
//   NAME.match  text the script must contain (empty: any script); the
//               fixtures are tried in name order, the first match answers
//   NAME.out    bytes to print on stdout (optional)
//   NAME.exit   exit status (optional, default 0)
//   NAME.sleep  milliseconds to wait before answering (optional); when the
//               wait ends the file NAME.finished is created, so a test can
//               tell that a killed run never got there
// Every script (after the prefix) is appended to calls.log as
// "<byte count>\n<script>\n".
// The elevated form (-NoProfile -NonInteractive -ExecutionPolicy Bypass
// -WindowStyle Hidden -EncodedCommand <Base64 of UTF-16LE>) is accepted too:
// the script is decoded, recorded and answered the same way, without the
// prefix (elevated scripts carry none).
// Exit statuses of its own: 95 no fixture matched, 96 no fixture folder,
// 97 wrong arguments, 98 missing prefix.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

namespace fs = std::filesystem;

namespace {

const std::string kPrefix =
    "$ErrorActionPreference='SilentlyContinue';[Console]::OutputEncoding=[Text.Encoding]::UTF8;";

bool readAll(const fs::path& p, std::string& out) {
  std::ifstream f(p, std::ios::binary);
  if (!f) return false;
  std::ostringstream s;
  s << f.rdbuf();
  out = s.str();
  return true;
}

void putUTF8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

std::string utf8FromUnits(const std::u16string& w) {
  std::string out;
  for (size_t i = 0; i < w.size(); ++i) {
    char32_t c = w[i];
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < w.size() && w[i + 1] >= 0xDC00 && w[i + 1] < 0xE000) {
      c = 0x10000 + ((c - 0xD800) << 10) + (w[i + 1] - 0xDC00);
      ++i;
    }
    putUTF8(out, c);
  }
  return out;
}

// Base64 of UTF-16LE -> UTF-8; false on a malformed text.
bool decodeCommand(const std::string& b64, std::string& out) {
  static const std::string alpha = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  if (b64.size() % 4 != 0) return false;
  std::string bytes;
  unsigned val = 0;
  int bits = -8;
  for (char c : b64) {
    if (c == '=') break;
    auto p = alpha.find(c);
    if (p == std::string::npos) return false;
    val = (val << 6) | static_cast<unsigned>(p);
    bits += 6;
    if (bits >= 0) {
      bytes += static_cast<char>((val >> bits) & 0xFF);
      bits -= 8;
    }
  }
  if (bytes.size() % 2 != 0) return false;
  std::u16string units;
  for (size_t i = 0; i < bytes.size(); i += 2)
    units += static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) | (static_cast<unsigned char>(bytes[i + 1]) << 8));
  out = utf8FromUnits(units);
  return true;
}

int run(const std::vector<std::string>& args, const std::string& dirText) {
  const std::vector<std::string> want = {"-NoProfile", "-NonInteractive", "-ExecutionPolicy", "Bypass", "-Command"};
  const std::vector<std::string> elevated = {"-NoProfile", "-NonInteractive", "-ExecutionPolicy", "Bypass",
                                             "-WindowStyle", "Hidden", "-EncodedCommand"};
  std::string body;
  if (args.size() == 8 && std::equal(elevated.begin(), elevated.end(), args.begin())) {
    if (!decodeCommand(args[7], body)) {
      std::cerr << "fake powershell: bad encoded command\n";
      return 97;
    }
  } else if (args.size() == 6 && std::equal(want.begin(), want.end(), args.begin())) {
    const std::string& script = args[5];
    if (script.compare(0, kPrefix.size(), kPrefix) != 0) {
      std::cerr << "fake powershell: script without the prefix\n";
      return 98;
    }
    body = script.substr(kPrefix.size());
  } else {
    std::cerr << "fake powershell: unexpected arguments (" << args.size() << ")\n";
    return 97;
  }
  if (dirText.empty()) return 96;
  fs::path dir = fs::path(std::u8string(dirText.begin(), dirText.end()));
  {
    std::ofstream log(dir / "calls.log", std::ios::binary | std::ios::app);
    log << body.size() << "\n" << body << "\n";
  }
  std::vector<fs::path> matches;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec))
    if (e.path().extension() == ".match") matches.push_back(e.path());
  std::sort(matches.begin(), matches.end());
  for (const auto& m : matches) {
    std::string needle;
    if (!readAll(m, needle) || body.find(needle) == std::string::npos) continue;
    fs::path base = m;
    base.replace_extension();
    std::string text;
    if (readAll(fs::path(base).concat(".sleep"), text)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(std::atol(text.c_str())));
      std::ofstream(fs::path(base).concat(".finished")) << "done\n";
    }
    if (readAll(fs::path(base).concat(".out"), text)) {
      std::fwrite(text.data(), 1, text.size(), stdout);
      std::fflush(stdout);
    }
    if (readAll(fs::path(base).concat(".exit"), text)) return std::atoi(text.c_str());
    return 0;
  }
  std::cerr << "fake powershell: no fixture for the script\n";
  return 95;
}

}  // namespace

#ifdef _WIN32
namespace {
std::string utf8(const wchar_t* w) { return utf8FromUnits(std::u16string(w, w + std::wcslen(w))); }
}  // namespace

int wmain(int argc, wchar_t** argv) {
  _setmode(_fileno(stdout), _O_BINARY);
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.push_back(utf8(argv[i]));
  const wchar_t* dir = _wgetenv(L"ZV_FAKE_PS_DIR");
  return run(args, dir ? utf8(dir) : std::string());
}
#else
int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  const char* dir = std::getenv("ZV_FAKE_PS_DIR");
  return run(args, dir ? dir : "");
}
#endif
