/*
 * Wraps the account's site calls. Each call builds its body, makes one apiCall, and turns the
 * status and the parsed answer into its own result type. Start and poll drive device sign-in, the
 * check separates a rejected token from an unreachable site, and upload returns the report's test
 * code.
 */
#include "client/auth/account.h"

#include "base/deploy.h"
#include "base/text.h"
#include "client/report/format.h"
#include "client/report/json_writer.h"
#include "client/report/report_json.h"
#include "platform/hostname.h"

namespace zv::auth {
namespace {

// Body of a one-field JSON object, such as {"pc": name}.
std::string oneKeyBody(std::string_view key, std::string_view value) {
  json::Writer w(false);
  w.beginObject();
  w.key(key);
  w.string(value);
  w.endObject();
  return w.take();
}

}  // namespace

const zv::Error& errNeedLogin() {
  // One shared instance, built on first use.
  static const zv::Error e("нужно войти заново", ErrCode::NeedLogin);
  return e;
}

DeviceAnswer deviceStart() {
  auto host = platform::hostName();
  // A host name that cannot be read is sent as an empty string.
  const std::string pc = host.has_value() ? *host : std::string();
  ApiAnswer a = apiCall("POST", "api/diag/device/start/", "", oneKeyBody("pc", pc));
  DeviceAnswer out{std::move(a.resp), std::move(a.err)};
  // A transport error is returned as it is, before any status is judged.
  if (out.err) return out;
  if (a.status != 200 || !out.resp.Success) {
    out.err = out.resp.Error.empty() ? zv::Error(strf("HTTP %d", a.status), ErrCode::None, a.status)
                                     : zv::Error(out.resp.Error, ErrCode::None, a.status);
  }
  return out;
}

DeviceAnswer devicePoll(std::string_view deviceCode) {
  ApiAnswer a = apiCall("POST", "api/diag/device/poll/", "", oneKeyBody("device_code", deviceCode));
  return DeviceAnswer{std::move(a.resp), std::move(a.err)};
}

AuthCheck checkAuth(std::string_view token) {
  ApiAnswer a = apiCall("GET", "api/diag/me/", token, "");
  if (a.err) return AuthCheck{"", true, std::move(a.err)};
  // Only 401 marks the token invalid; any other status counts as signed in, with whatever user the
  // answer held.
  if (a.status == 401) return AuthCheck{"", false, std::nullopt};
  return AuthCheck{std::move(a.resp.User), true, std::nullopt};
}

LogoutAnswer logoutRemote(std::string_view token) {
  ApiAnswer a = apiCall("POST", "api/diag/logout/", token, "");
  return LogoutAnswer{a.status, std::move(a.err)};
}

Result<std::string> uploadReport(std::string_view token, const Report& report) {
  ApiAnswer a = apiCall("POST", "api/diag/upload/", token, toJSON(report, JsonForm::Compact));
  if (a.err)
    return unexpected(zv::Error(std::string("не удалось связаться с ") + deploy::kSiteDomain + ": " + shortErr(*a.err),
                                a.err->code(), a.err->sysCode()));
  if (a.status == 401) return unexpected(errNeedLogin());
  // A 200 without a code is still a failure: the site's error text when given, otherwise the
  // status.
  if (a.status == 200 && !a.resp.Code.empty()) return std::move(a.resp.Code);
  if (!a.resp.Error.empty()) return unexpected(zv::Error(a.resp.Error, ErrCode::None, a.status));
  return unexpected(zv::Error(strf("сайт ответил HTTP %d", a.status), ErrCode::None, a.status));
}

}  // namespace zv::auth
