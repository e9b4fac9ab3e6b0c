// The site's JSON API: its base address, the one request function every site
// call goes through, and the answer record every site answer is read into.
//
// Contract of apiCall:
//  - the exchange as a whole (connect, TLS, request, answer) is limited to
//    the client's time limit (20 s unless a test shortens it); redirects are
//    followed, at most 10; certificates are always verified;
//  - "Content-Type: application/json" and "User-Agent: zavro_check/1.6.0"
//    are always sent, "Authorization: Bearer <token>" only with a token;
//  - at most 16384 bytes of the answer body are read, the rest is dropped;
//    once the final answer's headers are in, a failure while reading the
//    body is ignored and what was read is decoded;
//  - no answer at all gives status 0 and the error; a 200 answer that is not
//    JSON gives status 200 and "неожиданный ответ сайта"; any other status
//    without JSON is no error (the caller judges by the status);
//  - safe to call from several tasks at once; the token never appears in an
//    error text.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "client/report/json_read.h"

namespace zv::auth {

// Every key optional; a missing key leaves the zero value.
struct apiResp {
  bool Success = false;
  std::string Error;
  std::string Status;
  std::string Token;
  std::string User;
  std::string Code;
  std::string DeviceCode;
  std::string UserCode;
  int64_t Interval = 0;
  int64_t ExpiresIn = 0;
};

void readJSON(const json::Value& v, apiResp& out, json::Decoder& d);

inline constexpr const char* kUserAgent = "zavro_check/1.6.0";
inline constexpr size_t kMaxAnswerBytes = 16384;
inline constexpr long kMaxRedirects = 10;
inline constexpr const char* kUnexpectedAnswerText = "неожиданный ответ сайта";

// ZAVRO_SITE trimmed, with exactly one trailing "/", or the built-in base.
std::string siteBase();

// Settings of the site's HTTP client. Production uses the defaults; tests
// point caFile at their own test CA (added trust, never less checking) and
// shorten the time limit.
struct SiteClientConfig {
  std::string caFile;  // PEM bundle to trust instead of the system store; "" = system store
  std::chrono::milliseconds timeout{20000};
};
void setSiteClientConfig(SiteClientConfig cfg);
SiteClientConfig siteClientConfig();

struct ApiAnswer {
  apiResp resp;
  int status = 0;                // HTTP status; 0 when no answer arrived
  std::optional<zv::Error> err;  // set when no answer arrived or a 200 was not JSON
};

// method is "GET" or "POST"; path is relative to siteBase() without a
// leading "/"; token "" sends no Authorization; body may be empty.
ApiAnswer apiCall(std::string_view method, std::string_view path, std::string_view token, std::string_view body);

}  // namespace zv::auth
