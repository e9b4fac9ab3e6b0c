// A stand-in for the service's web site, for tests and end-to-end runs.
// It speaks the account API (device sign-in start and poll with a scripted
// sequence of statuses, me, logout, upload returning a code) over HTTP or
// HTTPS on a loopback address, records every request, and can be told to
// misbehave: a canned answer per path (any status, any body such as an HTML
// error page or an oversized JSON document, a delay before the headers or a
// stall in the middle of the body). Any path may be reached through
// "redirect/<n>/<path>", which answers with n chained 307 redirects first.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"

namespace zv::test {

// A throw-away CA and a server certificate it signed for 127.0.0.1 and
// localhost, made with the openssl command in a fresh folder below dir.
struct TlsFiles {
  std::string dir;       // the folder holding all of them
  std::string caFile;    // PEM of the CA: what the client must trust
  std::string certFile;  // server certificate
  std::string keyFile;   // server key
};
Result<TlsFiles> makeTestCerts(const std::string& parentDir);
// The build folder: ZV_BINARY_DIR, else the folder above the running
// executable (tests live in <build>/tests, programs in <build>/bin).
std::string buildDir();
// The build folder's own place for test files (<build>/test-scratch).
std::string testScratchDir();

struct Canned {
  int status = 200;
  std::string body;
  std::string contentType = "application/json";
  int delayMs = 0;         // before anything is sent
  bool stallBody = false;  // send half the body, wait delayMs, then the rest
  std::map<std::string, std::string> headers{};  // extra answer headers (Location, ...)
};

struct Recorded {
  std::string method;
  std::string path;  // as requested, with its leading "/"
  std::string body;
  std::multimap<std::string, std::string> headers;  // names in lower case
  std::optional<std::string> header(const std::string& lowerName) const;
};

class SiteStub {
 public:
  struct Options {
    std::string host = "127.0.0.1";
    int port = 0;  // 0: any free port
    std::optional<TlsFiles> tls;
    std::vector<std::string> pollScript{"pending", "ok"};  // the last status repeats
    std::string user = "Тестовый игрок";
  };

  static Result<std::unique_ptr<SiteStub>> start(Options opts);
  ~SiteStub();
  SiteStub(const SiteStub&) = delete;
  SiteStub& operator=(const SiteStub&) = delete;

  int port() const;
  // "http://127.0.0.1:PORT/" or "https://...".
  std::string baseURL() const;

  // Path without its leading "/", e.g. "api/diag/me/".
  void setAnswer(const std::string& path, Canned c);
  void clearAnswers();
  void setPollScript(std::vector<std::string> script);

  // A token the stub accepts, as if a device sign-in had completed.
  std::string issueToken();
  std::vector<Recorded> requests() const;
  std::vector<std::string> uploads() const;    // bodies of accepted uploads
  std::vector<std::string> startedPCs() const;  // "pc" of each device start

  struct Impl;

 private:
  explicit SiteStub(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace zv::test
