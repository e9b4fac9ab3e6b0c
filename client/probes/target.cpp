// Gaming-PC check.
//
// Sections: address split; the page request; testTarget.
#include "client/probes/target.h"

#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "base/text.h"
#include "client/netbind/netbind.h"

#if __has_include(<curl/curl.h>)
#include <curl/curl.h>
#define ZV_TARGET_HAVE_CURL 1
#endif

namespace zv {

// ---- address split ---------------------------------------------------------

targetAddr splitTarget(const std::string& target) {
  targetAddr out;
  HostPort hp;
  if (splitHostPort(target, hp)) {
    out.host = hp.host;
    int port = 0;
    if (parsePort(hp.port, port)) out.port = port;
  } else {
    out.host = target;
  }
  return out;
}

std::vector<int> targetPorts(int port) { return {port - 5, port, port + 21}; }

bool looksLikeHost(std::string_view body) {
  return body.find("<root") != std::string_view::npos || body.find("hostname") != std::string_view::npos;
}

// ---- the page request ------------------------------------------------------
// The information page goes through a client of its own: not the shared
// diagnostic client, so it leaves by the system's route whatever interface
// the checks are bound to, and the proxy settings of the environment apply.

namespace {

#ifdef ZV_TARGET_HAVE_CURL
struct PageSink {
  std::string body;
  bool full = false;
};

size_t onPageData(char* data, size_t size, size_t n, void* user) {
  auto* s = static_cast<PageSink*>(user);
  const size_t len = size * n;
  const size_t room = kTargetPageBytes - s->body.size();
  if (len >= room) {
    s->body.append(data, room);
    s->full = true;
    return 0;  // enough read: ends the transfer
  }
  s->body.append(data, len);
  return len;
}

// The body's first 64 KiB whatever the status; none when no response came.
std::optional<std::string> fetchPage(const std::string& url) {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  CURL* h = curl_easy_init();
  if (!h) return std::nullopt;
  PageSink sink;
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http");
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, onPageData);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink);
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(kTargetPageLimit.count()));
  CURLcode rc = curl_easy_perform(h);
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  curl_easy_cleanup(h);
  if (rc == CURLE_OK || (rc == CURLE_WRITE_ERROR && sink.full)) return std::move(sink.body);
  // A transfer cut short (time limit, reset) after the status line still
  // answered; what arrived of the body is what the page said.
  if (status > 0) return std::move(sink.body);
  return std::nullopt;
}
#else
std::optional<std::string> fetchPage(const std::string&) { return std::nullopt; }
#endif

}  // namespace

// ---- testTarget ------------------------------------------------------------

TargetResult testTarget(const std::string& target) {
  TargetResult r;
  r.Host = target;
  const targetAddr a = splitTarget(target);

  auto found = lookupHost(a.host);
  if (!found.has_value() || found->empty()) {
    r.Error = "адрес не найден: " + (found.has_value() ? std::string() : shortErr(found.error()));
    return r;
  }
  r.Resolved = found->front();

  std::mutex mu;
  {
    std::vector<std::jthread> tasks;
    for (int port : targetPorts(a.port)) {
      tasks.emplace_back([&, port] {
        auto s = dialTCP("tcp", joinHostPort(r.Resolved, port), kTargetConnectLimit);
        const bool ok = s.has_value();
        if (ok) s->close();
        std::lock_guard lock(mu);
        r.TCP[std::to_string(port)] = ok;
      });
    }
  }  // joins all three before the page is asked

  if (auto body = fetchPage("http://" + joinHostPort(r.Resolved, a.port) + "/serverinfo")) {
    r.Sunshine = looksLikeHost(*body);
  }
  return r;
}

}  // namespace zv
