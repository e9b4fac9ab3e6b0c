// The shared HTTP client on libcurl: each request reads the configuration
// snapshot current at its start.
#include <curl/curl.h>

#include <mutex>

#include "client/netbind/netbind.h"
#include "client/report/format.h"

namespace zv {
namespace {

void globalInit() {
  static std::once_flag once;
  // call_once runs the libcurl global setup exactly once, even when the first requests start on
  // several threads at the same time.
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// The handle is created with the object and cleaned up on every return path. Copying is deleted so
// it is never cleaned up twice.
struct EasyHandle {
  CURL* h = curl_easy_init();
  EasyHandle() = default;
  EasyHandle(const EasyHandle&) = delete;
  EasyHandle& operator=(const EasyHandle&) = delete;
  ~EasyHandle() {
    if (h) curl_easy_cleanup(h);
  }
};

struct Sink {
  std::string* body;
  size_t limit;
  bool truncated = false;
};

// libcurl may call this many times per transfer. Example: limit 10, body 8, chunk 5 gives room 2,
// so 2 bytes are kept and truncated is set. With limit 0, the first chunk keeps nothing and
// aborts.
size_t onData(char* data, size_t size, size_t n, void* user) {
  auto* s = static_cast<Sink*>(user);
  size_t len = size * n;
  size_t room = s->limit - s->body->size();
  if (len > room) {
    s->body->append(data, room);
    s->truncated = true;
    return 0;  // stops the transfer; the caller reads this as "limit reached"
  }
  s->body->append(data, len);
  return len;
}

}  // namespace

Result<HttpResponse> httpGet(const std::string& url, size_t bodyLimit) {
  const auto cfg = httpClient();  // the snapshot stays alive for the request
  return httpGetWith(*cfg, url, bodyLimit);
}

Result<HttpResponse> httpGetWith(const HttpClientConfig& config, const std::string& url, size_t bodyLimit) {
  globalInit();
  const HttpClientConfig* cfg = &config;
  EasyHandle e;
  if (!e.h) return unexpected(Error("http: cannot create a request"));
  HttpResponse resp;
  Sink sink{&resp.body, bodyLimit};
  char errbuf[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(e.h, CURLOPT_URL, url.c_str());
  // Keeps libcurl from using signals for its timeouts, which matters when requests run on several
  // threads.
  curl_easy_setopt(e.h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e.h, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(e.h, CURLOPT_WRITEFUNCTION, onData);
  curl_easy_setopt(e.h, CURLOPT_WRITEDATA, &sink);
  curl_easy_setopt(e.h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e.h, CURLOPT_TIMEOUT_MS, static_cast<long>(cfg->overall.count()));
  // libcurl's connection phase covers the TCP connect and the TLS
  // handshake together; with both limits equal, one limit serves both.
  auto connectLimit = std::max(cfg->connect, cfg->tlsHandshake);
  if (connectLimit.count() > 0) curl_easy_setopt(e.h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(connectLimit.count()));
  // An empty proxy string makes libcurl use no proxy, including one from the environment.
  if (!cfg->useEnvProxy) curl_easy_setopt(e.h, CURLOPT_PROXY, "");
  std::string iface;
  if (cfg->bind) {
    // The "host!" prefix makes libcurl take the text as a local address rather than an interface
    // name.
    iface = "host!" + platform::ipv4Text(*cfg->bind);
    curl_easy_setopt(e.h, CURLOPT_INTERFACE, iface.c_str());
  }
  CURLcode rc = curl_easy_perform(e.h);
  // An abort caused by the body limit is a success with a truncated body.
  if (rc == CURLE_WRITE_ERROR && sink.truncated) rc = CURLE_OK;
  if (rc != CURLE_OK) {
    std::string msg = errbuf[0] ? errbuf : curl_easy_strerror(rc);
    ErrCode code = rc == CURLE_OPERATION_TIMEDOUT ? ErrCode::Timeout : ErrCode::None;
    return unexpected(Error("GET " + url + ": " + msg, code, static_cast<long>(rc)));
  }
  curl_easy_getinfo(e.h, CURLINFO_RESPONSE_CODE, &resp.status);
  resp.truncated = sink.truncated;
  return resp;
}

Result<std::string> getJSONBody(const std::string& url) {
  // Any error or non-200 status is returned as an error; a 200 body comes back holding at most
  // kJSONLimit bytes.
  auto r = httpGet(url, kJSONLimit);
  if (!r.has_value()) return unexpected(r.error());
  if (r->status != 200) return unexpected(Error(strf("HTTP %d", static_cast<int>(r->status)), ErrCode::None, r->status));
  return std::move(r->body);
}

}  // namespace zv
