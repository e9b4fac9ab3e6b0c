// The five site operations of the player's account: device sign-in (start,
// poll), the sign-in check, the remote sign-out and the report upload.
// Each is one apiCall on the calling task and blocks for at most the site
// client's time limit; the polling schedule belongs to the sign-in dialog.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "client/auth/site_api.h"
#include "client/report/model.h"

namespace zv::auth {

// The one error a caller must recognise: the site no longer accepts the
// token ("нужно войти заново"). Recognise it with isNeedLogin, never by text.
const zv::Error& errNeedLogin();
inline bool isNeedLogin(const zv::Error& e) { return e.is(ErrCode::NeedLogin); }

struct DeviceAnswer {
  apiResp resp;
  std::optional<zv::Error> err;
};

// POST api/diag/device/start/ {"pc": host name}. Refusals (not 200, or
// success false) give the site's error text, else "HTTP <status>".
DeviceAnswer deviceStart();

// POST api/diag/device/poll/ {"device_code": code}. The status is not
// judged: an error only when no answer came or a 200 was not JSON.
DeviceAnswer devicePoll(std::string_view deviceCode);

struct AuthCheck {
  std::string user;
  bool valid = true;  // false only when the site answered 401
  std::optional<zv::Error> err;
};

// GET api/diag/me/. An unreachable site keeps the sign-in valid.
AuthCheck checkAuth(std::string_view token);

struct LogoutAnswer {
  int status = 0;
  std::optional<zv::Error> err;
};

// POST api/diag/logout/. Callers ignore the outcome.
LogoutAnswer logoutRemote(std::string_view token);

// POST api/diag/upload/ with the compact report; the report's test code.
Result<std::string> uploadReport(std::string_view token, const Report& report);

}  // namespace zv::auth
