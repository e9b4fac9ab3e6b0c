// The socket layer against loopback peers made with the system's own
// calls. The same program runs under wine, where a UDP read once waited
// forever after poll had woken it.
#include <gtest/gtest.h>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "platform/net.h"

namespace zv::platform {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

#ifdef _WIN32
using RawSock = SOCKET;
void closeRaw(RawSock s) { ::closesocket(s); }
#else
using RawSock = int;
void closeRaw(RawSock s) { ::close(s); }
#endif

// A raw socket bound to 127.0.0.1 on a port the system picks.
struct RawPeer {
  RawSock s;
  int port = 0;
  explicit RawPeer(int type) {
#ifdef _WIN32
    WSADATA d;
    WSAStartup(MAKEWORD(2, 2), &d);
#endif
    s = ::socket(AF_INET, type, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
#ifdef _WIN32
    int len = sizeof a;
#else
    socklen_t len = sizeof a;
#endif
    ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
  }
  ~RawPeer() { closeRaw(s); }
};

const IPAddr kLoop = IPAddr::v4(127, 0, 0, 1);

// A UDP socket whose peer never answers, and one whose peer port is closed,
// both end their read by the deadline: a timeout for the silent peer, an
// error or a timeout for the closed port (systems differ in whether the
// "port unreachable" reaches the socket), but never a wait past it.
TEST(Socket, UdpReadEndsByItsDeadline) {
  RawPeer silent(SOCK_DGRAM);
  int closedPort = 0;
  {
    RawPeer gone(SOCK_DGRAM);
    closedPort = gone.port;
  }
  for (int port : {silent.port, closedPort}) {
    SCOPED_TRACE(port);
    for (int round = 0; round < 20; ++round) {
      auto s = connectSocket(SockType::UDP, kLoop, port, std::nullopt, {});
      ASSERT_TRUE(s.has_value()) << s.error().text();
      const uint8_t ping[8] = {1, 2, 3, 4, 5, 6, 7, 8};
      (void)s->send(std::span<const uint8_t>(ping, sizeof ping));
      const auto start = Clock::now();
      s->setReadDeadline(start + 50ms);
      uint8_t buf[64];
      auto n = s->recv(std::span<uint8_t>(buf, sizeof buf));
      EXPECT_FALSE(n.has_value());
      EXPECT_LT(Clock::now() - start, 5s);
      if (port == silent.port) {
        EXPECT_EQ(n.error().code(), ErrCode::Timeout);
      }
    }
  }
}

TEST(Socket, UdpDatagramsArriveWhole) {
  RawPeer peer(SOCK_DGRAM);
  auto s = connectSocket(SockType::UDP, kLoop, peer.port, std::nullopt, {});
  ASSERT_TRUE(s.has_value());
  std::vector<uint8_t> big(1400, 0x5a);
  ASSERT_TRUE(s->send(std::span<const uint8_t>(big)).has_value());
  char buf[2048];
  sockaddr_in from{};
#ifdef _WIN32
  int flen = sizeof from;
#else
  socklen_t flen = sizeof from;
#endif
  auto n = ::recvfrom(peer.s, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &flen);
  ASSERT_EQ(n, 1400);
  ASSERT_EQ(::sendto(peer.s, buf, 700, 0, reinterpret_cast<sockaddr*>(&from), flen), 700);
  s->setReadDeadline(Clock::now() + 5s);
  uint8_t got[2048];
  auto r = s->recv(std::span<uint8_t>(got, sizeof got));
  ASSERT_TRUE(r.has_value()) << r.error().text();
  EXPECT_EQ(*r, 700u);
}

// A write larger than every socket buffer finishes once the peer reads,
// however slowly, and the peer gets every byte in order.
TEST(Socket, TcpLargeWriteWaitsForRoom) {
  RawPeer listener(SOCK_STREAM);
  ASSERT_EQ(::listen(listener.s, 1), 0);
  constexpr size_t kSize = 16u << 20;
  std::atomic<size_t> received{0};
  std::atomic<bool> inOrder{true};
  std::thread reader([&] {
    RawSock c = ::accept(listener.s, nullptr, nullptr);
    char buf[4096];
    size_t total = 0;
    for (;;) {
      auto n = ::recv(c, buf, sizeof buf, 0);
      if (n <= 0) break;
      for (int i = 0; i < n; ++i)
        if (static_cast<uint8_t>(buf[i]) != static_cast<uint8_t>((total + i) % 251)) inOrder = false;
      total += static_cast<size_t>(n);
      if (total < (1u << 20)) std::this_thread::sleep_for(1ms);  // a slow start fills the buffers
    }
    received = total;
    closeRaw(c);
  });
  {
    auto s = connectSocket(SockType::TCP, kLoop, listener.port, std::nullopt, Clock::now() + 5s);
    ASSERT_TRUE(s.has_value()) << s.error().text();
    std::vector<uint8_t> data(kSize);
    for (size_t i = 0; i < kSize; ++i) data[i] = static_cast<uint8_t>(i % 251);
    auto st = s->send(std::span<const uint8_t>(data));
    EXPECT_TRUE(st.has_value());
  }
  reader.join();
  EXPECT_EQ(received.load(), kSize);
  EXPECT_TRUE(inOrder.load());
}

TEST(Socket, TcpConnectToClosedPortFails) {
  int closedPort = 0;
  {
    RawPeer gone(SOCK_STREAM);
    closedPort = gone.port;
  }
  auto s = connectSocket(SockType::TCP, kLoop, closedPort, std::nullopt, Clock::now() + 5s);
  ASSERT_FALSE(s.has_value());
  EXPECT_NE(s.error().text().find("dial tcp 127.0.0.1:"), std::string::npos);
}

// The peer's close is a zero-byte read, not an error or a wait.
TEST(Socket, TcpPeerCloseReadsAsZero) {
  RawPeer listener(SOCK_STREAM);
  ASSERT_EQ(::listen(listener.s, 1), 0);
  std::thread closer([&] {
    RawSock c = ::accept(listener.s, nullptr, nullptr);
    ::send(c, "hi", 2, 0);
    closeRaw(c);
  });
  auto s = connectSocket(SockType::TCP, kLoop, listener.port, std::nullopt, Clock::now() + 5s);
  ASSERT_TRUE(s.has_value());
  closer.join();
  s->setReadDeadline(Clock::now() + 5s);
  uint8_t buf[16];
  auto a = s->recv(std::span<uint8_t>(buf, sizeof buf));
  ASSERT_TRUE(a.has_value());
  EXPECT_EQ(*a, 2u);
  auto b = s->recv(std::span<uint8_t>(buf, sizeof buf));
  ASSERT_TRUE(b.has_value());
  EXPECT_EQ(*b, 0u);
}

}  // namespace
}  // namespace zv::platform
