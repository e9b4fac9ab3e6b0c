// The stored sign-in: one file, readable only by the user account that wrote
// it, holding the protected compact JSON {"token":...,"user":...}.
//
// Contracts:
//  - loadAuth never fails: a missing, unreadable, foreign, damaged or
//    undecodable file reads as nobody signed in, and is left where it is;
//  - saveAuth creates the folders with 0700 and the file with 0600 and
//    replaces the old file in one step;
//  - clearAuth ignores every error (nothing stored is the wanted state);
//  - nothing here writes the token to a log or into an error text.
// saveAuth and clearAuth take no lock; the window calls them from one task at
// a time.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"
#include "client/report/json_read.h"
#include "platform/protect.h"

namespace zv::auth {

// An empty Token means that nobody is signed in.
struct authState {
  std::string Token;
  std::string User;
};

void readJSON(const json::Value& v, authState& out, json::Decoder& d);
// {"token":...,"user":...}, compact, in that order.
std::string toJSON(const authState& s);

// DPAPI's protect/unprotect for the current user. Empty input is the error
// "пустые данные"; the system is not asked then.
using platform::ProtectOp;
Result<std::string> dpapi(ProtectOp op, std::string_view input);

// <configuration folder, else the temporary folder>/ZAVRO/zavro_check/auth.dat
std::string authFile();

authState loadAuth();
Status saveAuth(std::string_view token, std::string_view user);
void clearAuth();

}  // namespace zv::auth
