// Thin RAII over the BSD sockets the server needs (Linux only).
#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <string>
#include <vector>

#include "base/result.h"

namespace zv::diagd {

// An owned file descriptor, closed on destruction. Move-only.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& o) noexcept : fd_(o.release()) {}
  Fd& operator=(Fd&& o) noexcept;
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int release() {
    int f = fd_;
    fd_ = -1;
    return f;
  }
  void reset(int fd = -1);

 private:
  int fd_ = -1;
};

// A UDP socket bound to addr:port, with large buffers (the stream sends
// thousands of datagrams a second from it). On the wildcard address it also
// asks for each datagram's destination address (IP_PKTINFO).
Result<Fd> bindUDP(const std::string& addr, int port);

// Where a datagram came in: the socket and, on a wildcard socket, the local
// address the client sent to. Answers leave from that same address: on a
// host with several addresses the kernel would otherwise pick the source by
// route, and a client whose socket is connected to the address it used
// would drop every answer.
struct UdpSide {
  int fd = -1;
  in_addr local{};  // 0.0.0.0: let the kernel choose (socket bound to one address)
};

// Reads one datagram without blocking; fills `from` and the local address.
// Gives the length, or -1 when nothing is waiting.
long recvFrom(int fd, std::vector<std::uint8_t>& buf, sockaddr_in& from, in_addr& local);

void sendFrom(const UdpSide& side, const sockaddr_in& to, const std::uint8_t* data, std::size_t n);
inline void sendFrom(const UdpSide& side, const sockaddr_in& to, const std::vector<std::uint8_t>& b) {
  sendFrom(side, to, b.data(), b.size());
}

// A non-blocking TCP listener on addr:port.
Result<Fd> listenTCP(const std::string& addr, int port);

// An eventfd that wakes poll loops at shutdown.
Result<Fd> makeEventFd();
void signalEventFd(int fd);

Status setNonBlocking(int fd);

std::string addrText(const sockaddr_in& a);  // "127.0.0.1"
std::uint16_t portOf(const sockaddr_in& a);

// Wall-clock time, ns since 1970-01-01 UTC (what data packets carry).
std::uint64_t wallNs();

// An error from errno with the call's name: "bind 127.0.0.1:3478: Address in use".
Error sysError(const std::string& what, int err);

}  // namespace zv::diagd
