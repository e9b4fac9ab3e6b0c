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
// Exit statuses of its own: 95 no fixture matched, 96 no fixture folder,
// 97 wrong arguments, 98 missing prefix.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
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

int run(const std::vector<std::string>& args, const std::string& dirText) {
  const std::vector<std::string> want = {"-NoProfile", "-NonInteractive", "-ExecutionPolicy", "Bypass", "-Command"};
  if (args.size() != 6 || !std::equal(want.begin(), want.end(), args.begin())) {
    std::cerr << "fake powershell: unexpected arguments (" << args.size() << ")\n";
    return 97;
  }
  const std::string& script = args[5];
  if (script.compare(0, kPrefix.size(), kPrefix) != 0) {
    std::cerr << "fake powershell: script without the prefix\n";
    return 98;
  }
  std::string body = script.substr(kPrefix.size());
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
std::string utf8(const wchar_t* w) {
  std::string out;
  for (; *w; ++w) {
    char32_t c = static_cast<char16_t>(*w);
    if (c >= 0xD800 && c < 0xDC00 && w[1] >= 0xDC00 && w[1] < 0xE000) {
      c = 0x10000 + ((c - 0xD800) << 10) + (static_cast<char16_t>(w[1]) - 0xDC00);
      ++w;
    }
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
  return out;
}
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
