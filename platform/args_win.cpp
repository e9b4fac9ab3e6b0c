/*
 * Splits the wide command line and narrows each argument to UTF-8, falling back to plain argv when
 * the split fails.
 */
#include <windows.h>
#include <shellapi.h>

#include "platform/args.h"
#include "platform/win_text.h"

namespace zv::platform {

std::vector<std::string> programArgs(int argc, char** argv) {
  int n = 0;
  LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &n);
  if (!wide) {
    if (argc <= 1) return {};
    return std::vector<std::string>(argv + 1, argv + argc);
  }
  std::vector<std::string> out;
  // Index 0 is the program name, skipped as on POSIX.
  for (int i = 1; i < n; ++i) out.push_back(win::narrow(wide[i]));
  LocalFree(wide);
  return out;
}

}  // namespace zv::platform
