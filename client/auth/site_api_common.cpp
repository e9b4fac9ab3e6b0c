// Parts of the site API that need no HTTP client: the answer record's
// decoding, the base address and the client's settings.
#include <memory>
#include <mutex>

#include "base/deploy.h"
#include "client/auth/site_api.h"

namespace zv::auth {

void readJSON(const json::Value& v, apiResp& out, json::Decoder& d) {
  if (!d.object(v, "apiResp")) return;
  d.field(v, "success", out.Success);
  d.field(v, "error", out.Error);
  d.field(v, "status", out.Status);
  d.field(v, "token", out.Token);
  d.field(v, "user", out.User);
  d.field(v, "code", out.Code);
  d.field(v, "device_code", out.DeviceCode);
  d.field(v, "user_code", out.UserCode);
  d.field(v, "interval", out.Interval);
  d.field(v, "expires_in", out.ExpiresIn);
}

namespace {

// The six ASCII whitespace characters, tested directly so the result does not depend on the
// locale.
bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// cfg is shared by every caller and guarded by cfgMu. siteClientConfig returns a copy, so a caller
// keeps a snapshot that a later setSiteClientConfig does not change.
std::mutex cfgMu;
SiteClientConfig cfg;

}  // namespace

std::string siteBase() {
  const char* env = std::getenv("ZAVRO_SITE");
  std::string_view v = env ? env : "";
  while (!v.empty() && isSpace(v.front())) v.remove_prefix(1);
  while (!v.empty() && isSpace(v.back())) v.remove_suffix(1);
  // An unset, empty or all-whitespace value uses the built-in base.
  if (v.empty()) return deploy::kSiteBaseURL;
  while (!v.empty() && v.back() == '/') v.remove_suffix(1);
  return std::string(v) + "/";
}

void setSiteClientConfig(SiteClientConfig c) {
  std::lock_guard lock(cfgMu);
  cfg = std::move(c);
}

SiteClientConfig siteClientConfig() {
  std::lock_guard lock(cfgMu);
  return cfg;
}

}  // namespace zv::auth
