// Sockets, addresses and the system resolver.
//
// Sections: addresses; sockets (TCP and UDP, optional local bind,
// deadlines, receive-buffer size); name lookup.
//
// Contracts:
//  - Every Socket owns its handle and closes it when destroyed (move-only).
//  - Deadlines are absolute steady-clock points; a read or connect that
//    passes its deadline fails with ErrCode::Timeout. A default (zero)
//    deadline means "no limit".
//  - Errors carry the system's own wording and code (errno or WSA code).
//  - Winsock is started on first use; callers never see WSAStartup.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/result.h"

namespace zv::platform {

using SteadyTime = std::chrono::steady_clock::time_point;

// ---- addresses ---------------------------------------------------------

// An IPv4 or IPv6 address. IPv4 lives in the first four bytes.
struct IPAddr {
  bool v6 = false;
  std::array<uint8_t, 16> bytes{};

  static IPAddr v4(uint8_t a, uint8_t b, uint8_t c, uint8_t d);
  // The IPv4 address itself, or the one an IPv4-mapped IPv6 address
  // (::ffff:a.b.c.d) holds; none for any other IPv6 address.
  std::optional<std::array<uint8_t, 4>> asV4() const;
  bool operator==(const IPAddr&) const = default;
};

// Parses a literal address ("192.0.2.1", "::1", "::ffff:10.0.0.1"); no
// name lookup. None when the text is not an address.
std::optional<IPAddr> parseIP(const std::string& text);

// Dotted form for IPv4, the usual compressed form for IPv6.
std::string ipText(const IPAddr& ip);
std::string ipv4Text(const std::array<uint8_t, 4>& ip);

// ---- sockets -----------------------------------------------------------

enum class SockType { TCP, UDP };

class Socket {
 public:
  Socket() = default;
  ~Socket();
  Socket(Socket&& o) noexcept;
  Socket& operator=(Socket&& o) noexcept;
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;

  bool valid() const;
  void close();

  // Writes all bytes (TCP) or one datagram (UDP).
  Status send(std::span<const uint8_t> data);
  Status send(std::string_view data);

  // Reads what is there (at most buf.size() bytes, one datagram for UDP),
  // waiting until the read deadline. 0 bytes on TCP means the peer closed.
  Result<size_t> recv(std::span<uint8_t> buf);

  // Read deadline for every later recv (zero: wait without limit). Safe to
  // set from the thread that reads.
  void setReadDeadline(SteadyTime t) { readDeadline_ = t; }
  SteadyTime readDeadline() const { return readDeadline_; }

  // SO_RCVBUF; the system may cap it.
  Status setRecvBuffer(int bytes);

  // The local address and port the system chose.
  Result<std::pair<IPAddr, int>> localAddr() const;

  // Opaque handle value for diagnostics; the socket keeps ownership.
  intptr_t nativeHandle() const { return fd_; }

 private:
  friend Result<Socket> connectSocket(SockType, const IPAddr&, int, const std::optional<IPAddr>&, SteadyTime);
  explicit Socket(intptr_t fd) : fd_(fd) {}
  intptr_t fd_ = -1;
  SteadyTime readDeadline_{};
};

// Opens a socket of the remote's family and connects it. With local set,
// binds to that address (any port) first. For UDP "connect" sends nothing;
// it fixes the peer and lets the system pick the source address.
// The deadline bounds a TCP connect (Timeout when passed).
Result<Socket> connectSocket(SockType type, const IPAddr& remote, int port, const std::optional<IPAddr>& local,
                             SteadyTime deadline);

// ---- name lookup -------------------------------------------------------

// The system resolver, both families, the system's order, no time limit of
// our own. An empty list is a success.
Result<std::vector<std::string>> lookupHostAddrs(const std::string& host);

}  // namespace zv::platform
