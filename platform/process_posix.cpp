// POSIX process start: posix_spawn into its own process group so a kill at
// the deadline reaches everything the program started, stdout through a
// pipe drained while we wait.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "platform/process.h"

// Runs a helper with stdin and stderr on /dev/null and stdout on a close-on-exec pipe, then polls
// the pipe and reaps the child without blocking until end of file and exit are both seen or the
// deadline passes. Fd, SpawnActions and SpawnAttr release their objects on every early return.
extern char** environ;

namespace zv::platform {
namespace {

struct Fd {
  int fd = -1;
  Fd() = default;
  explicit Fd(int f) : fd(f) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }
  void reset() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
};

struct SpawnActions {
  posix_spawn_file_actions_t a;
  SpawnActions() { posix_spawn_file_actions_init(&a); }
  ~SpawnActions() { posix_spawn_file_actions_destroy(&a); }
};

struct SpawnAttr {
  posix_spawnattr_t a;
  SpawnAttr() { posix_spawnattr_init(&a); }
  ~SpawnAttr() { posix_spawnattr_destroy(&a); }
};

std::string errnoText(const std::string& what, int err) { return what + ": " + std::strerror(err); }

Error exitError(int status) {
  // A normal exit keeps its status as the error code, e.g. "exit status 2" with code 2.
  if (WIFEXITED(status)) return Error("exit status " + std::to_string(WEXITSTATUS(status)), ErrCode::None, WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return Error("signal: " + std::string(strsignal(WTERMSIG(status))));
  return Error("exit status unknown");
}

// 0 once the deadline is reached and never above cap; truncation makes a remainder under 1 ms
// count as reached.
int msUntil(std::chrono::steady_clock::time_point deadline, int cap) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
  if (left <= 0) return 0;
  return static_cast<int>(left < cap ? left : cap);
}

}  // namespace

Result<std::string> findOnPath(std::string_view name) {
  const char* path = std::getenv("PATH");
  std::string_view rest = path ? path : "";
  while (true) {
    size_t colon = rest.find(':');
    std::string_view dir = rest.substr(0, colon);
    // With PATH "bin::/usr/bin" only /usr/bin/name is tried.
    if (!dir.empty() && dir.front() == '/') {
      std::string cand(dir);
      if (cand.back() != '/') cand += '/';
      cand += name;
      struct stat st {};
      if (::stat(cand.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(cand.c_str(), X_OK) == 0) return cand;
    }
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return unexpected(Error(std::string(name) + ": executable file not found in PATH", ErrCode::NotFound));
}

ProcessOutput runHidden(const std::string& program, const std::vector<std::string>& args,
                        std::chrono::steady_clock::time_point deadline) {
  ProcessOutput res;
  int fds[2];
  // Close-on-exec keeps both pipe ends out of the child; the copy the dup2 action puts on
  // descriptor 1 does not inherit the flag.
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    res.error = Error(errnoText("pipe", errno));
    return res;
  }
  Fd rd(fds[0]), wr(fds[1]);

  SpawnActions fa;
  posix_spawn_file_actions_addopen(&fa.a, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&fa.a, wr.fd, 1);
  posix_spawn_file_actions_addopen(&fa.a, 2, "/dev/null", O_WRONLY, 0);
  SpawnAttr at;
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  // The child gets SIGPIPE at its default action and an empty signal mask, whatever this process
  // ignores or blocks.
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigmask(&at.a, &none);
  posix_spawnattr_setsigdefault(&at.a, &defaults);
  // Group 0 makes the child lead a new group with its own pid as id, which kill(-pid) reaches.
  posix_spawnattr_setpgroup(&at.a, 0);
  posix_spawnattr_setflags(&at.a, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  pid_t pid = -1;
  int rc = posix_spawn(&pid, program.c_str(), &fa.a, &at.a, argv.data(), environ);
  // The parent's write end must close, or the read end would not see end of file after the child
  // exits.
  wr.reset();
  if (rc != 0) {
    // posix_spawn returns its error number instead of setting errno.
    res.error = Error(errnoText("start " + program, rc), ErrCode::None, rc);
    return res;
  }

  std::string out;
  bool eof = false, exited = false;
  int status = 0;
  char buf[65536];
  while (!(eof && exited)) {
    if (!exited) {
      pid_t w = ::waitpid(pid, &status, WNOHANG);
      if (w == pid) exited = true;
    }
    // 20 ms rounds notice an exit quickly; once the child has exited only draining remains, so
    // rounds may last up to a second.
    int wait = msUntil(deadline, exited ? 1000 : 20);
    if (wait == 0) break;
    if (eof) {
      // stdout is closed but the program still runs: check back shortly.
      std::this_thread::sleep_for(std::chrono::milliseconds(wait < 5 ? wait : 5));
      continue;
    }
    pollfd p{rd.fd, POLLIN, 0};
    int n = ::poll(&p, 1, wait);
    if (n < 0 && errno != EINTR) break;
    if (n <= 0) continue;
    ssize_t got = ::read(rd.fd, buf, sizeof buf);
    if (got > 0) {
      out.append(buf, static_cast<size_t>(got));
    } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
      eof = true;
    }
  }
  if (exited && !eof) {
    // Ended, but something it started still holds stdout open: that one
    // is ours to clean up, the program's own result stands.
    ::kill(-pid, SIGKILL);
    eof = true;
  }
  // Still running at the deadline: kill the group and the pid, then reap it so no zombie remains.
  if (!exited) {
    ::kill(-pid, SIGKILL);
    ::kill(pid, SIGKILL);
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    res.error = Error("timeout", ErrCode::Timeout);
    return res;
  }
  res.output = std::move(out);
  // Any exit other than status 0 sets the error, but the output is still returned.
  if (!(WIFEXITED(status) && WEXITSTATUS(status) == 0)) res.error = exitError(status);
  return res;
}

std::optional<std::string> getEnv(const std::string& name) {
  const char* v = std::getenv(name.c_str());
  if (!v) return std::nullopt;
  return std::string(v);
}

Status setEnv(const std::string& name, const std::string& value) {
  if (::setenv(name.c_str(), value.c_str(), 1) != 0) return unexpected(Error(errnoText("setenv " + name, errno)));
  return ok();
}

}  // namespace zv::platform
