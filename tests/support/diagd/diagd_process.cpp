/*
 * Runs zavro-diagd as a child process for tests and stops it again. uniqueLoopback picks a
 * 127.x.y.z address where TCP 8790 and UDP 3478 and 48000 can all be bound. DiagdProcess::start
 * reads the flags with the server's own option parser, forks the binary with its output going to a
 * temporary log file, then polls until that log shows "listening on " and the hello answers, the
 * child exits, or 10 s pass. The object owns both the child and the log file: a move hands both
 * over, and destruction stops the child and deletes the log.
 */
#include "tests/support/diagd/diagd_process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include "server/options.h"

namespace zv::test {

namespace {

// Binds and closes at once. SO_REUSEADDR lets a TCP port left in TIME_WAIT by an earlier test
// still count as free.
bool canBind(const std::string& addr, int type, int port) {
  int fd = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<std::uint16_t>(port));
  ::inet_pton(AF_INET, addr.c_str(), &sa.sin_addr);
  bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
  ::close(fd);
  return ok;
}

// Any HTTP status line back from GET /api/v1/hello.
bool helloAnswers(const std::string& addr, int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  timeval tv{1, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<std::uint16_t>(port));
  ::inet_pton(AF_INET, addr.c_str(), &sa.sin_addr);
  bool ok = false;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0) {
    std::string req = "GET /api/v1/hello HTTP/1.0\r\nHost: " + addr + "\r\n\r\n";
    if (::send(fd, req.data(), req.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(req.size())) {
      char buf[16] = {};
      // MSG_WAITALL waits for 15 bytes, the peer's close, or the 1 s timeout. Twelve bytes are
      // enough for a status line such as "HTTP/1.0 200".
      ssize_t n = ::recv(fd, buf, sizeof buf - 1, MSG_WAITALL);
      ok = n >= 12 && std::strncmp(buf, "HTTP/1.", 7) == 0;
    }
  }
  ::close(fd);
  return ok;
}

std::string readAll(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

}  // namespace

std::string uniqueLoopback() {
  static std::atomic<unsigned> counter{0};
  constexpr unsigned kSpace = 234u * 256u * 254u;
  for (int tries = 0; tries < 1000; ++tries) {
    // Multiplying the pid by 64 starts each test process at a different address. The counter moves
    // on with every try and every call.
    unsigned n = (static_cast<unsigned>(::getpid()) * 64u + counter++) % kSpace;
    unsigned x = 16 + n / (256u * 254u), y = (n / 254u) % 256u, z = 1 + n % 254u;
    std::string a = "127." + std::to_string(x) + "." + std::to_string(y) + "." + std::to_string(z);
    if (canBind(a, SOCK_STREAM, 8790) && canBind(a, SOCK_DGRAM, 3478) && canBind(a, SOCK_DGRAM, 48000)) return a;
  }
  return "127.0.0.1";  // nothing free at all: the start will say so
}

Result<DiagdProcess> DiagdProcess::start(const std::string& addr, const std::vector<std::string>& flags) {
  std::vector<std::string> args = {"--bind", addr};
  args.insert(args.end(), flags.begin(), flags.end());
  // The parsed options supply the API port and the port lists the server will use, so the test
  // knows them without asking the process.
  auto opts = diagd::parseOptions(args);
  if (!opts.has_value()) return unexpected(Error("diagd flags: " + opts.error().text()));

  DiagdProcess d;
  d.addr_ = addr;
  d.apiPort_ = opts->APIPort;
  d.udp_ = opts->UDPPorts;
  d.tcp_ = opts->TCPPorts;
  char tmpl[] = "/tmp/zv-diagd-log-XXXXXX";
  int logFd = ::mkstemp(tmpl);
  if (logFd < 0) return unexpected(Error(std::string("mkstemp: ") + std::strerror(errno)));
  d.logPath_ = tmpl;

  // argv is built before fork because the child should only call async-signal-safe functions, and
  // building the vectors allocates.
  std::vector<std::string> argvStore = {ZV_DIAGD_PATH};
  argvStore.insert(argvStore.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& s : argvStore) argv.push_back(s.data());
  argv.push_back(nullptr);

  pid_t parent = ::getpid();
  pid_t pid = ::fork();
  if (pid < 0) {
    ::close(logFd);
    return unexpected(Error(std::string("fork: ") + std::strerror(errno)));
  }
  if (pid == 0) {
    // The server must not outlive a test that crashed.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // If the parent died before prctl took effect, no death signal would come, so the child exits
    // instead.
    if (::getppid() != parent) ::_exit(127);
    ::dup2(logFd, 1);
    ::dup2(logFd, 2);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(logFd);
  d.pid_ = pid;

  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == pid) {
      // The child is already reaped, so clearing pid_ keeps the destructor from signalling or
      // waiting on a pid that may be reused.
      d.pid_ = -1;
      return unexpected(Error("zavro-diagd exited early (status " + std::to_string(status) + "): " + d.log()));
    }
    // Our child's own line first: another server on the same address could
    // answer the hello while ours has failed to bind.
    if (d.log().find("listening on ") != std::string::npos && helloAnswers(addr, d.apiPort_)) return d;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return unexpected(Error("zavro-diagd on " + addr + " did not answer its hello within 10 s: " + d.log()));
}

// std::exchange leaves the source with pid_ -1 and an empty log path, so its destructor neither
// stops the child nor deletes the log.
DiagdProcess::DiagdProcess(DiagdProcess&& o) noexcept
    : pid_(std::exchange(o.pid_, -1)),
      addr_(std::move(o.addr_)),
      apiPort_(o.apiPort_),
      udp_(std::move(o.udp_)),
      tcp_(std::move(o.tcp_)),
      logPath_(std::exchange(o.logPath_, {})) {}

DiagdProcess& DiagdProcess::operator=(DiagdProcess&& o) noexcept {
  if (this != &o) {
    stop();
    // This object's own log is deleted before it takes over the other's.
    if (!logPath_.empty()) ::unlink(logPath_.c_str());
    pid_ = std::exchange(o.pid_, -1);
    addr_ = std::move(o.addr_);
    apiPort_ = o.apiPort_;
    udp_ = std::move(o.udp_);
    tcp_ = std::move(o.tcp_);
    logPath_ = std::exchange(o.logPath_, {});
  }
  return *this;
}

DiagdProcess::~DiagdProcess() {
  stop();
  if (!logPath_.empty()) ::unlink(logPath_.c_str());
}

std::string DiagdProcess::baseURL() const { return "http://" + apiHostPort(); }

std::string DiagdProcess::apiHostPort() const { return addr_ + ":" + std::to_string(apiPort_); }

std::string DiagdProcess::log() const { return logPath_.empty() ? std::string() : readAll(logPath_); }

// Returns the exit code, or 128 plus the signal number (SIGKILL gives 137), or -1 if no child was
// running.
int DiagdProcess::stop() {
  if (pid_ <= 0) return -1;
  ::kill(pid_, SIGTERM);
  int status = 0;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  pid_t got = 0;
  // Polls every 10 ms for up to 5 s. SIGKILL and a blocking wait follow only if the child is still
  // running after that.
  while ((got = ::waitpid(pid_, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (got == 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, &status, 0);
  }
  pid_ = -1;
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

}  // namespace zv::test
