// A fake streaming host for tests of the gaming-PC check: TCP listeners on
// the host's ports and an HTTP "/serverinfo" page on its HTTP port.
//
// Contracts:
//  - start() returns only after every listener is bound and listening, so
//    a test may connect at once. Binding fails with an error naming the
//    port (for example when the address is not on this machine).
//  - The destructor stops every listener and joins its thread.
//  - Counters are safe to read from any thread while the host runs.
//  - Linux only (a test peer, like zavro-diagd).
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/result.h"

namespace zv::testpeer {

// What a streaming host's information page looks like, enough for the
// check to recognise it.
inline constexpr const char* kServerInfoXML =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
    "<root status_code=\"200\"><hostname>fake-gaming-pc</hostname></root>\n";

struct FakeHostOptions {
  std::string bind = "127.0.0.1";
  // The host's HTTP port; the check probes port - 5, port and port + 21.
  int httpPort = 47989;
  // Ports (of the three) that must not listen, to show a closed port.
  std::vector<int> closedPorts;
  // false: the HTTP port is a plain TCP listener that closes every
  // connection without a word.
  bool http = true;
  int status = 200;
  std::string body = kServerInfoXML;
  // Time the page waits before it answers.
  std::chrono::milliseconds delay{0};
};

class FakeStreamHost {
 public:
  static Result<std::unique_ptr<FakeStreamHost>> start(const FakeHostOptions& opt);
  ~FakeStreamHost();
  FakeStreamHost(const FakeStreamHost&) = delete;
  FakeStreamHost& operator=(const FakeStreamHost&) = delete;

  const FakeHostOptions& options() const { return opt_; }
  // The three ports of the host: httpPort - 5, httpPort, httpPort + 21.
  std::vector<int> ports() const;
  // TCP connections accepted on each listening port (the HTTP port counts
  // its connections too).
  std::map<int, int> accepted() const;
  // "/serverinfo" requests answered.
  int pageRequests() const;

  struct Impl;

 private:
  explicit FakeStreamHost(FakeHostOptions opt);
  FakeHostOptions opt_;
  std::unique_ptr<Impl> impl_;
};

}  // namespace zv::testpeer
