// Sockets and the resolver, written once over the small shim of net_sys.h.
//
// Sections: addresses; socket lifetime; connect; send and receive; lookup.
#include <algorithm>
#include <cstring>
#include <thread>

#include "platform/net.h"
#include "platform/net_sys.h"

namespace zv::platform {

// ---- addresses ---------------------------------------------------------

IPAddr IPAddr::v4(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
  IPAddr ip;
  ip.bytes[0] = a;
  ip.bytes[1] = b;
  ip.bytes[2] = c;
  ip.bytes[3] = d;
  return ip;
}

std::optional<std::array<uint8_t, 4>> IPAddr::asV4() const {
  if (!v6) return std::array<uint8_t, 4>{bytes[0], bytes[1], bytes[2], bytes[3]};
  static constexpr uint8_t kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  if (std::memcmp(bytes.data(), kMapped, 12) != 0) return std::nullopt;
  return std::array<uint8_t, 4>{bytes[12], bytes[13], bytes[14], bytes[15]};
}

std::optional<IPAddr> parseIP(const std::string& text) {
  if (text.empty() || text.find('\0') != std::string::npos) return std::nullopt;
  IPAddr ip;
  in_addr a4{};
  if (inet_pton(AF_INET, text.c_str(), &a4) == 1) {
    std::memcpy(ip.bytes.data(), &a4, 4);
    return ip;
  }
  in6_addr a6{};
  if (inet_pton(AF_INET6, text.c_str(), &a6) == 1) {
    ip.v6 = true;
    std::memcpy(ip.bytes.data(), &a6, 16);
    return ip;
  }
  return std::nullopt;
}

std::string ipv4Text(const std::array<uint8_t, 4>& ip) {
  return std::to_string(ip[0]) + "." + std::to_string(ip[1]) + "." + std::to_string(ip[2]) + "." +
         std::to_string(ip[3]);
}

std::string ipText(const IPAddr& ip) {
  if (!ip.v6) return ipv4Text({ip.bytes[0], ip.bytes[1], ip.bytes[2], ip.bytes[3]});
  char buf[INET6_ADDRSTRLEN] = {};
  in6_addr a6{};
  std::memcpy(&a6, ip.bytes.data(), 16);
  if (!inet_ntop(AF_INET6, &a6, buf, sizeof buf)) return "";
  return buf;
}

namespace {

struct SockAddrStore {
  sockaddr_storage ss{};
  sys::socklen len = 0;
};

SockAddrStore toSockaddr(const IPAddr& ip, int port) {
  SockAddrStore s;
  if (ip.v6) {
    auto* a = reinterpret_cast<sockaddr_in6*>(&s.ss);
    a->sin6_family = AF_INET6;
    a->sin6_port = htons(static_cast<uint16_t>(port));
    std::memcpy(&a->sin6_addr, ip.bytes.data(), 16);
    s.len = sizeof(sockaddr_in6);
  } else {
    auto* a = reinterpret_cast<sockaddr_in*>(&s.ss);
    a->sin_family = AF_INET;
    a->sin_port = htons(static_cast<uint16_t>(port));
    std::memcpy(&a->sin_addr, ip.bytes.data(), 4);
    s.len = sizeof(sockaddr_in);
  }
  return s;
}

std::optional<std::pair<IPAddr, int>> fromSockaddr(const sockaddr* sa) {
  IPAddr ip;
  if (sa->sa_family == AF_INET) {
    auto* a = reinterpret_cast<const sockaddr_in*>(sa);
    std::memcpy(ip.bytes.data(), &a->sin_addr, 4);
    return std::make_pair(ip, static_cast<int>(ntohs(a->sin_port)));
  }
  if (sa->sa_family == AF_INET6) {
    auto* a = reinterpret_cast<const sockaddr_in6*>(sa);
    ip.v6 = true;
    std::memcpy(ip.bytes.data(), &a->sin6_addr, 16);
    return std::make_pair(ip, static_cast<int>(ntohs(a->sin6_port)));
  }
  return std::nullopt;
}

Error sockError(const std::string& what, int code) {
  return Error(what + ": " + sys::errText(code), ErrCode::None, code);
}

Error timeoutError(const std::string& what) { return Error(what + ": i/o timeout", ErrCode::Timeout); }

// Milliseconds left until deadline for poll: -1 without a deadline, 0 when
// it has passed. Rounded up so a wait never ends just short of it.
int msLeft(SteadyTime deadline) {
  if (deadline == SteadyTime{}) return -1;
  auto left = deadline - std::chrono::steady_clock::now();
  if (left <= std::chrono::steady_clock::duration::zero()) return 0;
  auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
  return static_cast<int>(std::min<long long>(ms, 24LL * 3600 * 1000));
}

// Waits until the socket is ready for events or the deadline passes.
// Returns 1 when ready, 0 on timeout, -1 on error (code in err).
int waitReady(sys::sock_t s, short events, SteadyTime deadline, int& err) {
  for (;;) {
    int timeout = msLeft(deadline);
    short rev = 0;
    int rc = sys::pollOne(s, events, timeout, &rev);
    if (rc > 0) return 1;
    if (rc == 0) {
      // poll may wake a little early; only the clock says the deadline passed.
      if (msLeft(deadline) == 0) return 0;
      continue;
    }
    err = sys::lastError();
    if (sys::isInterrupted(err)) continue;
    return -1;
  }
}

// The error the system holds for the socket (SO_ERROR, which also clears
// it); 0 when there is none.
int pendingError(sys::sock_t s) {
  int soErr = 0;
  sys::socklen len = sizeof soErr;
  if (::getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&soErr), &len) != 0) return sys::lastError();
  return soErr;
}

}  // namespace

// ---- socket lifetime ---------------------------------------------------

Socket::~Socket() { close(); }
Socket::Socket(Socket&& o) noexcept : fd_(o.fd_), readDeadline_(o.readDeadline_) { o.fd_ = -1; }
Socket& Socket::operator=(Socket&& o) noexcept {
  if (this != &o) {
    close();
    fd_ = o.fd_;
    readDeadline_ = o.readDeadline_;
    o.fd_ = -1;
  }
  return *this;
}
bool Socket::valid() const { return fd_ != -1; }
void Socket::close() {
  if (fd_ != -1) sys::closeSock(static_cast<sys::sock_t>(fd_));
  fd_ = -1;
}

// ---- connect -----------------------------------------------------------

Result<Socket> connectSocket(SockType type, const IPAddr& remote, int port, const std::optional<IPAddr>& local,
                             SteadyTime deadline) {
  sys::startup();
  const std::string what = std::string(type == SockType::TCP ? "dial tcp " : "dial udp ") +
                           (remote.v6 ? "[" + ipText(remote) + "]" : ipText(remote)) + ":" + std::to_string(port);
  if (port < 0 || port > 65535) return unexpected(Error(what + ": invalid port"));
  if (local && local->v6 != remote.v6) return unexpected(Error(what + ": local address of another family"));
  int fam = remote.v6 ? AF_INET6 : AF_INET;
  sys::sock_t s = ::socket(fam, type == SockType::TCP ? SOCK_STREAM : SOCK_DGRAM,
                           type == SockType::TCP ? IPPROTO_TCP : IPPROTO_UDP);
  if (s == sys::kBad) return unexpected(sockError(what + ": socket", sys::lastError()));
  Socket sock(static_cast<intptr_t>(s));
  if (local) {
    auto la = toSockaddr(*local, 0);
    if (::bind(s, reinterpret_cast<sockaddr*>(&la.ss), la.len) != 0)
      return unexpected(sockError(what + ": bind " + ipText(*local), sys::lastError()));
  }
  // Every socket stays non-blocking for its whole life: a read goes to the
  // system only after poll reported data, and if that data is gone by then
  // (a datagram dropped after the wake-up, or an error state that some
  // stacks report through poll alone) a blocking recv would wait forever,
  // past every deadline.
  if (!sys::setNonBlocking(s, true)) return unexpected(sockError(what + ": non-blocking", sys::lastError()));
  auto ra = toSockaddr(remote, port);
  if (::connect(s, reinterpret_cast<sockaddr*>(&ra.ss), ra.len) != 0) {
    int err = sys::lastError();
    if (type == SockType::UDP || !sys::isInProgress(err)) return unexpected(sockError(what, err));
    int rc = waitReady(s, POLLOUT, deadline, err);
    if (rc == 0) return unexpected(timeoutError(what));
    if (rc < 0) return unexpected(sockError(what, err));
    if (int soErr = pendingError(s); soErr != 0) return unexpected(sockError(what, soErr));
  }
  return sock;
}

// ---- send and receive --------------------------------------------------

Status Socket::send(std::span<const uint8_t> data) {
  if (fd_ == -1) return unexpected(Error("write: socket closed"));
  auto s = static_cast<sys::sock_t>(fd_);
  size_t off = 0;
  do {
#ifdef MSG_NOSIGNAL
    const int flags = MSG_NOSIGNAL;  // a closed peer must not kill the process
#else
    const int flags = 0;
#endif
    auto n = ::send(s, reinterpret_cast<const char*>(data.data() + off), static_cast<int>(data.size() - off), flags);
    if (n < 0) {
      int err = sys::lastError();
      if (sys::isInterrupted(err)) continue;
      if (sys::isWouldBlock(err)) {
        // The send buffer is full; wait for room as a blocking send would.
        int rc = waitReady(s, POLLOUT, SteadyTime{}, err);
        if (rc < 0) return unexpected(sockError("write", err));
        continue;
      }
      return unexpected(sockError("write", err));
    }
    off += static_cast<size_t>(n);
  } while (off < data.size());
  return ok();
}

Status Socket::send(std::string_view data) {
  return send(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(data.data()), data.size()));
}

Result<size_t> Socket::recv(std::span<uint8_t> buf) {
  if (fd_ == -1) return unexpected(Error("read: socket closed"));
  auto s = static_cast<sys::sock_t>(fd_);
  // Read first and wait only when nothing is queued: under a fast stream
  // that is one system call per datagram instead of two.
  bool woken = false;
  for (;;) {
    auto n = ::recv(s, reinterpret_cast<char*>(buf.data()), static_cast<int>(buf.size()), 0);
    if (n >= 0) return static_cast<size_t>(n);
    int err = sys::lastError();
    if (sys::isInterrupted(err)) continue;
    if (!sys::isWouldBlock(err)) return unexpected(sockError("read", err));
    if (woken) {
      // Woken without data. An error the system holds is the answer; else
      // wait again, a little later so a readiness poll keeps reporting
      // cannot turn this into a busy loop.
      if (int soErr = pendingError(s); soErr != 0) return unexpected(sockError("read", soErr));
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    int rc = waitReady(s, POLLIN, readDeadline_, err);
    if (rc == 0) return unexpected(timeoutError("read"));
    if (rc < 0) return unexpected(sockError("read", err));
    woken = true;
  }
}

Status Socket::setRecvBuffer(int bytes) {
  if (fd_ == -1) return unexpected(Error("setsockopt: socket closed"));
  if (::setsockopt(static_cast<sys::sock_t>(fd_), SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&bytes),
                   sizeof bytes) != 0)
    return unexpected(sockError("setsockopt SO_RCVBUF", sys::lastError()));
  return ok();
}

Result<std::pair<IPAddr, int>> Socket::localAddr() const {
  if (fd_ == -1) return unexpected(Error("getsockname: socket closed"));
  sockaddr_storage ss{};
  sys::socklen len = sizeof ss;
  if (::getsockname(static_cast<sys::sock_t>(fd_), reinterpret_cast<sockaddr*>(&ss), &len) != 0)
    return unexpected(sockError("getsockname", sys::lastError()));
  auto a = fromSockaddr(reinterpret_cast<sockaddr*>(&ss));
  if (!a) return unexpected(Error("getsockname: unknown address family"));
  return *a;
}

// ---- lookup ------------------------------------------------------------

Result<std::vector<std::string>> lookupHostAddrs(const std::string& host) {
  sys::startup();
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;  // one entry per address, not per socket type
  addrinfo* res = nullptr;
  int rc = ::getaddrinfo(host.c_str(), nullptr, &hints, &res);
  if (rc != 0) return unexpected(Error("lookup " + host + ": " + sys::gaiText(rc), ErrCode::NotFound, rc));
  std::vector<std::string> out;
  for (addrinfo* p = res; p; p = p->ai_next) {
    auto a = fromSockaddr(p->ai_addr);
    if (!a) continue;
    std::string t = ipText(a->first);
    if (std::find(out.begin(), out.end(), t) == out.end()) out.push_back(t);
  }
  ::freeaddrinfo(res);
  return out;
}

}  // namespace zv::platform
