#include "server/net.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

namespace zv::diagd {

Fd& Fd::operator=(Fd&& o) noexcept {
  if (this != &o) reset(o.release());
  return *this;
}

void Fd::reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

Error sysError(const std::string& what, int err) { return Error(what + ": " + std::strerror(err), ErrCode::None, err); }

namespace {

Result<sockaddr_in> sockAddr(const std::string& addr, int port) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<std::uint16_t>(port));
  if (inet_pton(AF_INET, addr.c_str(), &sa.sin_addr) != 1) return unexpected(Error("not an IPv4 address: " + addr));
  return sa;
}

}  // namespace

Status setNonBlocking(int fd) {
  int fl = fcntl(fd, F_GETFL, 0);
  if (fl < 0 || fcntl(fd, F_SETFL, fl | O_NONBLOCK) < 0) return unexpected(sysError("fcntl", errno));
  return ok();
}

Result<Fd> bindUDP(const std::string& addr, int port) {
  ASSIGN_OR_RETURN(sockaddr_in sa, sockAddr(addr, port));
  Fd fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (!fd.valid()) return unexpected(sysError("socket", errno));
  int buf = 4 << 20;
  ::setsockopt(fd.get(), SOL_SOCKET, SO_SNDBUF, &buf, sizeof buf);
  ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVBUF, &buf, sizeof buf);
  if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&sa), sizeof sa) < 0) {
    return unexpected(sysError("bind udp " + addr + ":" + std::to_string(port), errno));
  }
  return fd;
}

Result<Fd> listenTCP(const std::string& addr, int port) {
  ASSIGN_OR_RETURN(sockaddr_in sa, sockAddr(addr, port));
  Fd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd.valid()) return unexpected(sysError("socket", errno));
  int one = 1;
  ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&sa), sizeof sa) < 0) {
    return unexpected(sysError("bind tcp " + addr + ":" + std::to_string(port), errno));
  }
  if (::listen(fd.get(), 128) < 0) return unexpected(sysError("listen", errno));
  RETURN_IF_ERROR(setNonBlocking(fd.get()));
  return fd;
}

Result<Fd> makeEventFd() {
  Fd fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!fd.valid()) return unexpected(sysError("eventfd", errno));
  return fd;
}

void signalEventFd(int fd) {
  std::uint64_t one = 1;
  [[maybe_unused]] auto n = ::write(fd, &one, sizeof one);
}

std::string addrText(const sockaddr_in& a) {
  char buf[INET_ADDRSTRLEN] = {};
  ::inet_ntop(AF_INET, &a.sin_addr, buf, sizeof buf);
  return buf;
}

std::uint16_t portOf(const sockaddr_in& a) { return ntohs(a.sin_port); }

std::uint64_t wallNs() {
  timespec ts{};
  ::clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<std::uint64_t>(ts.tv_sec) * 1'000'000'000ull + static_cast<std::uint64_t>(ts.tv_nsec);
}

}  // namespace zv::diagd
