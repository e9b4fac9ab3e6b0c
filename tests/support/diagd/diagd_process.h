// A real zavro-diagd for one test: started as a child process on its own
// loopback address, ready when its hello answers, killed and reaped when
// the handle goes away.
//
//   auto d = zv::test::DiagdProcess::start(zv::test::uniqueLoopback(), {"--double-replies"});
//   ASSERT_TRUE(d.has_value()) << d.error().text();
//   ... d->addr(), d->udpPorts(), d->baseURL() ...
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

#include "base/result.h"

namespace zv::test {

// A 127.x.y.z address (x >= 16) that no other caller in this process and,
// as far as a bind check can tell, no other test process is using; so
// tests can run in parallel, each with the server's default ports.
std::string uniqueLoopback();

class DiagdProcess {
 public:
  // Starts <build>/bin/zavro-diagd with --bind addr and the extra flags,
  // waits (up to 10 s) until it has logged that it listens and GET
  // /api/v1/hello gives any HTTP answer.
  // Errors: bad flags, the server exiting early (its log is in the text),
  // or no answer in time.
  static Result<DiagdProcess> start(const std::string& addr, const std::vector<std::string>& flags = {});

  DiagdProcess(DiagdProcess&& o) noexcept;
  DiagdProcess& operator=(DiagdProcess&& o) noexcept;
  DiagdProcess(const DiagdProcess&) = delete;
  DiagdProcess& operator=(const DiagdProcess&) = delete;
  ~DiagdProcess();

  const std::string& addr() const { return addr_; }
  int apiPort() const { return apiPort_; }
  const std::vector<int>& udpPorts() const { return udp_; }
  const std::vector<int>& tcpPorts() const { return tcp_; }
  // "http://127.x.y.z:8790"
  std::string baseURL() const;
  // "127.x.y.z:8790", the host-and-port form peers and env values use.
  std::string apiHostPort() const;
  // Everything the server wrote to stderr so far.
  std::string log() const;
  pid_t pid() const { return pid_; }

  // SIGTERM, then SIGKILL if it has not exited within 5 s. Gives the exit
  // status (the signal number + 128 when a signal ended it), -1 when
  // already stopped.
  int stop();

 private:
  DiagdProcess() = default;
  pid_t pid_ = -1;
  std::string addr_;
  int apiPort_ = 0;
  std::vector<int> udp_, tcp_;
  std::string logPath_;
};

}  // namespace zv::test
