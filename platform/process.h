// Starting helper programs: hidden, with captured output and a time limit.
//
// The program is looked up on the executable search path only. The current
// folder is never searched, and neither are relative search-path entries
// (they would resolve against it): a program planted in the folder the user
// happened to start us from must not run instead of the system's.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace zv::platform {

// The full path of name in the absolute entries of PATH, first match wins.
// NotFound when no entry holds an executable file of that name.
Result<std::string> findOnPath(std::string_view name);

struct ProcessOutput {
  std::string output;          // everything the program wrote to stdout
  std::optional<Error> error;  // start failure, "exit status N", or timeout
};

// Runs program (a full path) with args, no window (Windows: SW_HIDE and
// CREATE_NO_WINDOW), stdin empty, stderr discarded, stdout read on its own
// so any amount of output cannot block the program. When the deadline
// passes first, the program and everything it started are killed, output is
// dropped and the error is "timeout" with ErrCode::Timeout.
ProcessOutput runHidden(const std::string& program, const std::vector<std::string>& args,
                        std::chrono::steady_clock::time_point deadline);

// One argument quoted for a Windows command line by the rules the C runtime
// parses back: unchanged when it is non-empty and holds no blank, tab or
// double quote; otherwise enclosed in double quotes, each inner double quote
// preceded by a backslash and the backslashes before a quote (or before the
// closing quote) doubled.
std::string quoteWindowsArg(std::string_view arg);

// Environment variables as UTF-8 (Windows converts at the system call).
// getEnv gives nullopt for an unset variable.
std::optional<std::string> getEnv(const std::string& name);
Status setEnv(const std::string& name, const std::string& value);

}  // namespace zv::platform
