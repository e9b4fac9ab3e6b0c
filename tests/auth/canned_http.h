// A one-connection-at-a-time HTTP peer on 127.0.0.1 that answers every
// request with the raw bytes it was given and records what it received.
// Portable (Winsock or BSD sockets), so the site client can be exercised in
// the Windows build under wine, where the full site stand-in is not built.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace zv::test {

class CannedHttp {
 public:
  // Listens on 127.0.0.1 on a free port; nullptr when that fails.
  static std::unique_ptr<CannedHttp> start();
  ~CannedHttp();
  CannedHttp(const CannedHttp&) = delete;
  CannedHttp& operator=(const CannedHttp&) = delete;

  std::string baseURL() const;  // "http://127.0.0.1:PORT/"
  // The whole answer: status line, headers, blank line, body.
  void setAnswer(std::string raw);
  // A 200/401/... answer with a Content-Length and the given body.
  static std::string answer(int status, const std::string& contentType, const std::string& body);
  // Each request exactly as received: head and body.
  std::vector<std::string> requests() const;

  struct Impl;

 private:
  explicit CannedHttp(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace zv::test
