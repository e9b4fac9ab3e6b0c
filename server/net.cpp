/*
 * Wraps the Linux socket calls the server uses: owned descriptors, UDP sockets with large buffers,
 * a non-blocking TCP listener and an eventfd that wakes poll loops. recvFrom and sendFrom work as
 * a pair around IP_PKTINFO. The local address a datagram arrived on is reported back, and when it
 * is not the wildcard, sendFrom uses it as the reply's source. Failures become Error values that
 * carry the errno text through sysError.
 */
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
  // A self-move does nothing. Otherwise the old descriptor is closed and o's is taken over, which
  // leaves o at -1.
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
  // Only dotted IPv4 text parses; host names are refused.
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
  // 4 << 20 is 4 MiB for each direction.
  int buf = 4 << 20;
  ::setsockopt(fd.get(), SOL_SOCKET, SO_SNDBUF, &buf, sizeof buf);
  ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVBUF, &buf, sizeof buf);
  // A socket bound to one address already sends from it, so the destination address is requested
  // only on the wildcard.
  if (sa.sin_addr.s_addr == htonl(INADDR_ANY)) {
    int one = 1;
    ::setsockopt(fd.get(), IPPROTO_IP, IP_PKTINFO, &one, sizeof one);
  }
  if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&sa), sizeof sa) < 0) {
    return unexpected(sysError("bind udp " + addr + ":" + std::to_string(port), errno));
  }
  return fd;
}

long recvFrom(int fd, std::vector<std::uint8_t>& buf, sockaddr_in& from, in_addr& local) {
  iovec iov{buf.data(), buf.size()};
  alignas(cmsghdr) char ctrl[CMSG_SPACE(sizeof(in_pktinfo))];
  msghdr m{};
  m.msg_name = &from;
  m.msg_namelen = sizeof from;
  m.msg_iov = &iov;
  m.msg_iovlen = 1;
  m.msg_control = ctrl;
  m.msg_controllen = sizeof ctrl;
  ssize_t n = ::recvmsg(fd, &m, MSG_DONTWAIT);
  if (n < 0) return -1;
  // Stays the wildcard when no IP_PKTINFO message came, which sendFrom reads as "let the kernel
  // choose".
  local.s_addr = htonl(INADDR_ANY);
  for (cmsghdr* c = CMSG_FIRSTHDR(&m); c; c = CMSG_NXTHDR(&m, c)) {
    if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO) {
      in_pktinfo pi;
      std::memcpy(&pi, CMSG_DATA(c), sizeof pi);
      local = pi.ipi_addr;
    }
  }
  // -2 marks a sender that is not IPv4, so callers can skip the datagram without ending their read
  // batch.
  if (m.msg_namelen != sizeof from || from.sin_family != AF_INET) return -2;
  return static_cast<long>(n);
}

void sendFrom(const UdpSide& side, const sockaddr_in& to, const std::uint8_t* data, std::size_t n) {
  iovec iov{const_cast<std::uint8_t*>(data), n};
  msghdr m{};
  m.msg_name = const_cast<sockaddr_in*>(&to);
  m.msg_namelen = sizeof to;
  m.msg_iov = &iov;
  m.msg_iovlen = 1;
  alignas(cmsghdr) char ctrl[CMSG_SPACE(sizeof(in_pktinfo))] = {};
  // ipi_spec_dst sets the reply's source address; ipi_ifindex stays 0, so routing still picks the
  // interface.
  if (side.local.s_addr != htonl(INADDR_ANY)) {
    m.msg_control = ctrl;
    m.msg_controllen = sizeof ctrl;
    cmsghdr* c = CMSG_FIRSTHDR(&m);
    c->cmsg_level = IPPROTO_IP;
    c->cmsg_type = IP_PKTINFO;
    c->cmsg_len = CMSG_LEN(sizeof(in_pktinfo));
    in_pktinfo pi{};
    pi.ipi_spec_dst = side.local;
    std::memcpy(CMSG_DATA(c), &pi, sizeof pi);
  }
  ::sendmsg(side.fd, &m, MSG_NOSIGNAL);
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
  // Non-blocking, so the server's accept loop ends on EAGAIN instead of waiting.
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
  // An eventfd write adds to an 8-byte counter. Any non-zero count leaves it readable, which is
  // all poll needs.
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
  // Example: 2 s and 5 ns give 2000000005.
  return static_cast<std::uint64_t>(ts.tv_sec) * 1'000'000'000ull + static_cast<std::uint64_t>(ts.tv_nsec);
}

}  // namespace zv::diagd
