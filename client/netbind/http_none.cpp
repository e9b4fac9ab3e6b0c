// Stand-in for builds without libcurl (the Windows build until its curl is
// built): every request fails with a clear error, so the checks still run
// and record it.
#include "client/netbind/netbind.h"

namespace zv {

Result<HttpResponse> httpGetWith(const HttpClientConfig&, const std::string& url, size_t) {
  return unexpected(Error("GET " + url + ": HTTP client not built in", ErrCode::Unsupported));
}

Result<HttpResponse> httpGet(const std::string& url, size_t) {
  return unexpected(Error("GET " + url + ": HTTP client not built in", ErrCode::Unsupported));
}

Result<std::string> getJSONBody(const std::string& url) {
  auto r = httpGet(url, kJSONLimit);
  return unexpected(r.error());
}

}  // namespace zv
