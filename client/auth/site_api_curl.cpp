// apiCall on libcurl.
//
// Sections: one-time library set-up, RAII holders, answer sinks (body cap,
// header watcher), apiCall.
//
// Each call has its own easy handle, so concurrent calls share nothing but
// the settings snapshot taken at the start of the call.
#include <curl/curl.h>

#include <cstring>
#include <memory>
#include <mutex>

#include "client/auth/site_api.h"

namespace zv::auth {
namespace {

std::once_flag curlOnce;
CURLcode curlInitCode = CURLE_OK;

struct EasyDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct ListDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

// Keeps the first kMaxAnswerBytes bytes. Refusing the rest makes libcurl
// stop reading, which is what we want for an oversized answer; the refusal
// surfaces as CURLE_WRITE_ERROR and is treated as "body read, cut short".
struct BodySink {
  std::string bytes;
};

size_t onBody(char* data, size_t size, size_t n, void* user) {
  auto* sink = static_cast<BodySink*>(user);
  const size_t len = size * n;
  const size_t room = kMaxAnswerBytes - sink->bytes.size();
  if (len > room) {
    sink->bytes.append(data, room);
    return 0;
  }
  sink->bytes.append(data, len);
  return len;
}

// Tells whether the headers of the final answer (not a redirect being
// followed) have arrived. Only then does a later failure count as a body
// read error, which is ignored; before that there is no answer at all.
struct HeaderWatch {
  long code = 0;
  bool location = false;
  bool finalHeaders = false;
};

bool startsWithFold(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    char c = s[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

size_t onHeader(char* data, size_t size, size_t n, void* user) {
  auto* w = static_cast<HeaderWatch*>(user);
  const size_t len = size * n;
  std::string_view line(data, len);
  if (line.substr(0, 5) == "HTTP/") {
    w->code = 0;
    w->location = false;
    w->finalHeaders = false;
    auto sp = line.find(' ');
    if (sp != std::string_view::npos) {
      long c = 0;
      for (size_t i = sp + 1; i < line.size() && line[i] >= '0' && line[i] <= '9'; ++i) c = c * 10 + (line[i] - '0');
      w->code = c;
    }
  } else if (startsWithFold(line, "location:")) {
    w->location = true;
  } else if (line == "\r\n" || line == "\n") {
    const bool redirect = (w->code == 301 || w->code == 302 || w->code == 303 || w->code == 307 || w->code == 308);
    if (w->code >= 200 && !(redirect && w->location)) w->finalHeaders = true;
  }
  return len;
}

zv::Error curlError(CURLcode rc, const char* detail) {
  std::string text = (detail && *detail) ? detail : curl_easy_strerror(rc);
  ErrCode code = rc == CURLE_OPERATION_TIMEDOUT ? ErrCode::Timeout : ErrCode::None;
  return zv::Error(std::move(text), code, static_cast<long>(rc));
}

}  // namespace

ApiAnswer apiCall(std::string_view method, std::string_view path, std::string_view token, std::string_view body) {
  ApiAnswer a;
  std::call_once(curlOnce, [] { curlInitCode = curl_global_init(CURL_GLOBAL_DEFAULT); });
  if (curlInitCode != CURLE_OK) {
    a.err = curlError(curlInitCode, nullptr);
    return a;
  }
  const SiteClientConfig cfg = siteClientConfig();
  const std::string url = siteBase() + std::string(path);

  // Build the request; an unusable address or method fails here, before
  // anything is sent.
  if (method != "GET" && method != "POST") {
    a.err = zv::Error("неподдерживаемый метод запроса " + std::string(method));
    return a;
  }
  {
    std::unique_ptr<CURLU, UrlDeleter> u(curl_url());
    if (!u) {
      a.err = zv::Error("curl_url: нет памяти");
      return a;
    }
    CURLUcode uc = curl_url_set(u.get(), CURLUPART_URL, url.c_str(), 0);
    char* scheme = nullptr;
    if (uc == CURLUE_OK) uc = curl_url_get(u.get(), CURLUPART_SCHEME, &scheme, 0);
    std::string s = scheme ? scheme : "";
    curl_free(scheme);
    if (uc != CURLUE_OK) {
      a.err = zv::Error("некорректный адрес сайта " + url + ": " + curl_url_strerror(uc));
      return a;
    }
    if (s != "https" && s != "http") {
      a.err = zv::Error("некорректный адрес сайта " + url + ": схема " + s + " не поддерживается");
      return a;
    }
  }
  std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
  if (!easy) {
    a.err = zv::Error("curl_easy_init: нет памяти");
    return a;
  }
  CURL* c = easy.get();

  std::unique_ptr<curl_slist, ListDeleter> headers;
  bool headersOk = true;
  auto addHeader = [&](const std::string& h) {
    curl_slist* next = curl_slist_append(headers.get(), h.c_str());
    if (!next) {
      headersOk = false;
      return;
    }
    (void)headers.release();  // next is the same list, grown
    headers.reset(next);
  };
  addHeader("Content-Type: application/json");
  addHeader(std::string("User-Agent: ") + kUserAgent);
  // A body over 1 KiB would otherwise make libcurl wait for "100 Continue",
  // which many servers never send.
  addHeader("Expect:");
  if (!token.empty()) addHeader("Authorization: Bearer " + std::string(token));
  if (!headersOk) {
    a.err = zv::Error("curl_slist_append: нет памяти");
    return a;
  }

  BodySink sink;
  HeaderWatch watch;
  char errbuf[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, kMaxRedirects);
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(cfg.timeout.count()));
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!cfg.caFile.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, cfg.caFile.c_str());
  curl_easy_setopt(c, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, onBody);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &sink);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, onHeader);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &watch);
  // A null POSTFIELDS would make libcurl read the body from stdin; an empty
  // view may well have a null data pointer.
  const char* bodyBytes = body.empty() ? "" : body.data();
  if (method == "POST") {
    curl_easy_setopt(c, CURLOPT_POST, 1L);
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, bodyBytes);
  } else if (!body.empty()) {
    curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, "GET");
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, bodyBytes);
  } else {
    curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  }

  const CURLcode rc = curl_easy_perform(c);
  long code = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &code);
  const bool answered = code > 0 && (rc == CURLE_OK || watch.finalHeaders);
  if (!answered) {
    a.err = curlError(rc == CURLE_OK ? CURLE_GOT_NOTHING : rc, errbuf);
    return a;
  }
  a.status = static_cast<int>(code);
  if (!json::decode(sink.bytes, a.resp).has_value() && a.status == 200)
    a.err = zv::Error(kUnexpectedAnswerText);
  return a;
}

}  // namespace zv::auth
