// zavro-diagd's exchanges against the real process, each test on its own
// loopback address: hello, greeting, echo, seen, the fault switches, bad
// input and shutdown.
#include <gtest/gtest.h>

#include <netinet/tcp.h>

#include <set>
#include <thread>

#include "tests/server/wire.h"
#include "tests/support/diagd/diagd_process.h"

namespace zv::test {
namespace {

using namespace std::chrono_literals;

// The run ID shared by most exchanges here; /api/v1/seen/ looks up accounts by this ID.
constexpr const char* kID = "abcdefghijkm";

// Starts a server on a fresh loopback address or fails the test.
#define START_DIAGD(var, ...)                                                  \
  auto var##Started = DiagdProcess::start(uniqueLoopback(), {__VA_ARGS__});   \
  ASSERT_TRUE(var##Started.has_value()) << var##Started.error().text();        \
  DiagdProcess& var = *var##Started

// Connects, reads the greeting line, optionally sends the client line and
// reads the answer. Gives {greeting, answer}; empty texts for nothing read.
struct TcpTalk {
  // Each stays empty when nothing arrived in time or the connect failed.
  std::string greeting, answer;
  // Set when recv returns 0 or an error, meaning the server closed or the socket failed partway
  // through a line.
  bool closedByServer = false;
};

// A failed connect returns an empty TcpTalk. The client line must carry its own newline, and it is
// sent only if the greeting read did not see the connection close.
TcpTalk tcpTalk(const std::string& host, int port, const std::string& clientLine, int readLimitMs = 2000) {
  TcpTalk t;
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<std::uint16_t>(port));
  ::inet_pton(AF_INET, host.c_str(), &sa.sin_addr);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
    ::close(fd);
    return t;
  }
  // Reads one byte per recv so nothing past the newline is consumed. The poll limit applies to
  // each byte, so a silent server ends the read after readLimitMs and leaves out partial or empty.
  auto readLine = [&](std::string& out) {
    char c;
    pollfd p{fd, POLLIN, 0};
    while (::poll(&p, 1, readLimitMs) > 0) {
      ssize_t n = ::recv(fd, &c, 1, 0);
      if (n <= 0) {
        t.closedByServer = true;
        return;
      }
      out += c;
      if (c == '\n') return;
    }
  };
  readLine(t.greeting);
  // An empty client line means only the greeting is read, as in GreetingFaultSwitches.
  if (!clientLine.empty() && !t.closedByServer) {
    ::send(fd, clientLine.data(), clientLine.size(), MSG_NOSIGNAL);
    readLine(t.answer);
  }
  ::close(fd);
  return t;
}

// Sends one echo request per port and collects one reply per port.
std::map<int, proto::Bytes> echoAll(UdpClient& c, const DiagdProcess& d, const std::vector<int>& ports,
                                    std::size_t size = 120) {
  std::map<int, proto::Bytes> got;
  // Each request's sequence number is its port's index, so a reply's Seq maps back to the port it
  // was sent to.
  for (std::size_t i = 0; i < ports.size(); ++i) {
    c.sendTo(d.addr(), ports[i], proto::BuildEcho(kID, static_cast<std::uint32_t>(i), size));
  }
  // Gives up after the first 1.5 s without a matching reply, so a silent port leaves the map short
  // instead of blocking the test.
  while (got.size() < ports.size()) {
    auto r = c.recvKind(proto::kReply, kID, 1500ms);
    if (!r) break;
    auto p = proto::Parse(*r);
    got[ports.at(p->Seq)] = *r;
  }
  return got;
}

TEST(Diagd, HelloDescribesTheServer) {
  // The second peer is given as bracketed IPv6. Hello reports its host without the brackets, and
  // the first peer's entry shows that the API port is included.
  START_DIAGD(d, "--name", "msk-1", "--peer", "spb=127.9.9.9:8790", "--peer", "ekb=[::1]:8791");
  auto h = httpGet(d.addr(), d.apiPort(), "/api/v1/hello");
  ASSERT_EQ(h.status, 200);
  EXPECT_EQ(h.body["ip"], "127.0.0.1");  // the kernel's source for loopback
  EXPECT_EQ(h.body["name"], "msk-1");
  EXPECT_EQ(h.body["udp_ports"].get<std::vector<int>>(), proto::UDPPorts());
  EXPECT_EQ(h.body["tcp_ports"].get<std::vector<int>>(), proto::TCPPorts());
  EXPECT_EQ(h.body["stream"], true);
  ASSERT_EQ(h.body["peers"].size(), 2u);
  EXPECT_EQ(h.body["peers"][0], (nlohmann::json{{"name", "spb"}, {"host", "127.9.9.9"}, {"api_port", 8790}}));
  EXPECT_EQ(h.body["peers"][1]["host"], "::1");

  // A second server in the same test gets its own loopback address, so both run side by side. The
  // range 5000-5002 expands to three ports, and no peers gives an empty array rather than null.
  START_DIAGD(n, "--no-stream", "--udp-ports", "5000-5002", "--tcp-ports", "6000");
  h = httpGet(n.addr(), n.apiPort(), "/api/v1/hello");
  ASSERT_EQ(h.status, 200);
  EXPECT_EQ(h.body["stream"], false);
  EXPECT_EQ(h.body["udp_ports"], nlohmann::json({5000, 5001, 5002}));
  EXPECT_EQ(h.body["tcp_ports"], nlohmann::json({6000}));
  EXPECT_EQ(h.body["peers"], nlohmann::json::array());
}

TEST(Diagd, RunOnAllDefaultPortsIsSeen) {
  // With no flags the server uses its default lists: 6 TCP ports and 27 UDP ports, as the counts
  // below and the log line assert.
  START_DIAGD(d);
  // TCP greeting on all 6 ports, each counted once.
  for (int port : d.tcpPorts()) {
    TcpTalk t = tcpTalk(d.addr(), port, proto::ClientGreeting(kID));
    EXPECT_TRUE(proto::GreetingOK(t.greeting)) << port << ": \"" << t.greeting << "\"";
    // A correct client greeting is answered with "ZVDP OK " followed by the same ID and a newline.
    EXPECT_EQ(t.answer, std::string("ZVDP OK ") + kID + "\n") << port;
  }
  // Echo on all 27 UDP ports: same ID and sequence, our address and port.
  UdpClient c(d.addr());
  // Each reply carries the ID and sequence of its request, and the address and port the datagram
  // came from, which here are the client socket's own.
  auto got = echoAll(c, d, d.udpPorts(), 120);
  ASSERT_EQ(got.size(), 27u);
  for (std::size_t i = 0; i < d.udpPorts().size(); ++i) {
    int port = d.udpPorts()[i];
    const proto::Bytes& r = got[port];
    auto p = proto::Parse(r);
    ASSERT_TRUE(p.has_value()) << port;
    EXPECT_EQ(p->Type, proto::kReply) << port;
    EXPECT_EQ(p->TestID, kID) << port;
    EXPECT_EQ(p->Seq, i) << port;
    EXPECT_EQ(p->IP.text(), d.addr()) << port;
    EXPECT_EQ(p->Port, c.port()) << port;
    EXPECT_EQ(r.size(), 120u) << port;
  }
  // A second datagram on one port shows the count is per datagram.
  c.sendTo(d.addr(), 48000, proto::BuildEcho(kID, 99, 20));
  auto small = c.recvKind(proto::kReply, kID, 1500ms);
  ASSERT_TRUE(small.has_value());
  EXPECT_EQ(small->size(), 32u);  // size 20 goes out as 32, answered alike

  auto s = httpGet(d.addr(), d.apiPort(), std::string("/api/v1/seen/") + kID);
  ASSERT_EQ(s.status, 200);
  for (int port : d.udpPorts()) {
    EXPECT_EQ(s.body["udp"][std::to_string(port)]["count"], port == 48000 ? 2 : 1) << port;
  }
  for (int port : d.tcpPorts()) EXPECT_EQ(s.body["tcp"][std::to_string(port)]["count"], 1) << port;

  // An unknown run ID and an unknown path both give 404.
  EXPECT_EQ(httpGet(d.addr(), d.apiPort(), "/api/v1/seen/zzzzzzzzzzzz").status, 404);
  EXPECT_EQ(httpGet(d.addr(), d.apiPort(), "/api/v1/nothing").status, 404);
  // One log line for the run, written when its account is fetched.
  std::string log = d.log();
  // Only the "127" prefix of the address is checked, because each test runs on a different
  // loopback address.
  EXPECT_NE(log.find(std::string("run ") + kID + " from 127"), std::string::npos) << log;
  // 6 connections over 6 TCP ports, and 28 datagrams over 27 UDP ports because of the extra one
  // sent to 48000.
  EXPECT_NE(log.find("tcp 6 ports (6 conns), udp 27 ports (28 datagrams)"), std::string::npos) << log;
}

TEST(Diagd, OtherIDsAreKeptApart) {
  START_DIAGD(d, "--udp-ports", "48000", "--tcp-ports", "48010");
  UdpClient c(d.addr());
  // Datagrams for other IDs are answered but counted under those IDs, so kID ends with no account
  // and its /seen lookup gives 404.
  c.sendTo(d.addr(), 48000, proto::BuildEcho("otherrunid12", 0, 64));
  // A 16-byte ID with no zero byte is a different run from its 12-byte prefix.
  c.sendTo(d.addr(), 48000, proto::BuildEcho("abcdefghijkmnpqr", 0, 64));
  ASSERT_TRUE(c.recvKind(proto::kReply, "otherrunid12", 1500ms));
  ASSERT_TRUE(c.recvKind(proto::kReply, "abcdefghijkmnpqr", 1500ms));
  EXPECT_EQ(httpGet(d.addr(), d.apiPort(), std::string("/api/v1/seen/") + kID).status, 404);
  auto s = httpGet(d.addr(), d.apiPort(), "/api/v1/seen/abcdefghijkmnpqr");
  ASSERT_EQ(s.status, 200);
  EXPECT_EQ(s.body["udp"]["48000"]["count"], 1);
}

TEST(Diagd, EchoFaultSwitches) {
  struct Case {
    const char* name;
    std::vector<std::string> flags;
    std::size_t size;
    int repliesPerRequest;  // over 8 requests to port 48000
    // 0 means the server keeps no account for the run, so /seen is expected to give 404.
    int seenCount;
  } cases[] = {
      {"plain", {}, 200, 1, 8},
      {"drop replies", {"--drop-replies", "48000,48001"}, 200, 0, 8},
      {"drop replies elsewhere", {"--drop-replies", "48001"}, 200, 1, 8},
      {"double replies", {"--double-replies"}, 200, 2, 8},
      {"above max size", {"--max-echo-size", "1400"}, 1472, 0, 0},
      {"at max size", {"--max-echo-size", "1400"}, 1400, 1, 8},
  };
  for (const auto& c : cases) {
    std::vector<std::string> flags = {"--udp-ports", "48000,48001", "--tcp-ports", "48010"};
    flags.insert(flags.end(), c.flags.begin(), c.flags.end());
    // Every case starts a fresh server on a new address, because the flags differ from case to
    // case.
    auto started = DiagdProcess::start(uniqueLoopback(), flags);
    ASSERT_TRUE(started.has_value()) << c.name << ": " << started.error().text();
    DiagdProcess& d = *started;
    UdpClient u(d.addr());
    for (std::uint32_t i = 0; i < 8; ++i) u.sendTo(d.addr(), 48000, proto::BuildEcho(kID, i, c.size));
    std::map<std::uint32_t, int> perSeq;
    // The loop ends only after 700 ms with no matching reply, so second copies from
    // --double-replies are counted too.
    while (auto r = u.recvKind(proto::kReply, kID, 700ms)) {
      ++perSeq[proto::Parse(*r)->Seq];
      // Every reply must be exactly as long as its request.
      EXPECT_EQ(r->size(), c.size) << c.name;
    }
    for (std::uint32_t i = 0; i < 8; ++i) {
      EXPECT_EQ(perSeq[i], c.repliesPerRequest) << c.name << " seq " << i;
    }
    auto s = httpGet(d.addr(), d.apiPort(), std::string("/api/v1/seen/") + kID);
    if (c.seenCount == 0) {
      EXPECT_EQ(s.status, 404) << c.name;
    } else {
      ASSERT_EQ(s.status, 200) << c.name;
      EXPECT_EQ(s.body["udp"]["48000"]["count"], c.seenCount) << c.name;
    }
  }
}

TEST(Diagd, DelayAndJitterReorderReplies) {
  // The checks below expect nothing within 100 ms of sending, all 40 replies within 3 s, and an
  // order different from the sending order.
  START_DIAGD(d, "--udp-ports", "48000", "--tcp-ports", "48010", "--reply-delay", "150", "--reply-jitter", "300");
  UdpClient u(d.addr());
  auto sent = std::chrono::steady_clock::now();
  for (std::uint32_t i = 0; i < 40; ++i) u.sendTo(d.addr(), 48000, proto::BuildEcho(kID, i, 64));
  // Nothing may come before the fixed delay.
  EXPECT_FALSE(u.recv(100ms).has_value());
  std::vector<std::uint32_t> order;
  while (auto r = u.recvKind(proto::kReply, kID, 1000ms)) order.push_back(proto::Parse(*r)->Seq);
  // The elapsed time covers the sends, the fixed and random delays, and the final 1000 ms wait
  // that ends the loop.
  auto elapsed = std::chrono::steady_clock::now() - sent;
  ASSERT_EQ(order.size(), 40u);
  EXPECT_LT(elapsed, 3s);
  // 40 replies with up to 300 ms of random extra delay: in order only by a
  // vanishingly small chance.
  EXPECT_FALSE(std::is_sorted(order.begin(), order.end()));
  // The set size confirms no sequence was lost or duplicated even though the order changed.
  EXPECT_EQ(std::set<std::uint32_t>(order.begin(), order.end()).size(), 40u);
}

TEST(Diagd, GreetingFaultSwitches) {
  struct Case {
    const char* name;
    std::vector<std::string> flags;
    bool greetingOK;
    // anyGreeting false means nothing arrived within 700 ms. A bad greeting arrives as text that
    // GreetingOK rejects.
    bool anyGreeting;
  } cases[] = {
      {"good", {}, true, true},
      {"bad greeting", {"--bad-greeting"}, false, true},
      {"no greeting", {"--no-greeting"}, false, false},
  };
  for (const auto& c : cases) {
    std::vector<std::string> flags = {"--udp-ports", "48000", "--tcp-ports", "47984"};
    flags.insert(flags.end(), c.flags.begin(), c.flags.end());
    auto started = DiagdProcess::start(uniqueLoopback(), flags);
    ASSERT_TRUE(started.has_value()) << c.name << ": " << started.error().text();
    DiagdProcess& d = *started;
    // An empty client line, so only the greeting is read, waiting up to 700 ms per byte.
    TcpTalk t = tcpTalk(d.addr(), 47984, "", 700);
    EXPECT_EQ(proto::GreetingOK(t.greeting), c.greetingOK) << c.name << ": \"" << t.greeting << "\"";
    EXPECT_EQ(!t.greeting.empty(), c.anyGreeting) << c.name;
  }
}

TEST(Diagd, HTTPStatusSwitches) {
  // The forced statuses replace the normal answers: /seen gives 500 even after an echo that would
  // otherwise leave an account.
  START_DIAGD(d, "--hello-status", "503", "--seen-status", "500", "--udp-ports", "48000");
  EXPECT_EQ(httpGet(d.addr(), d.apiPort(), "/api/v1/hello").status, 503);
  UdpClient u(d.addr());
  u.sendTo(d.addr(), 48000, proto::BuildEcho(kID, 0, 64));
  ASSERT_TRUE(u.recvKind(proto::kReply, kID, 1500ms));
  EXPECT_EQ(httpGet(d.addr(), d.apiPort(), std::string("/api/v1/seen/") + kID).status, 500);
}

TEST(Diagd, BadInputNeverStopsIt) {
  START_DIAGD(d, "--udp-ports", "48000", "--tcp-ports", "47984,47989");
  UdpClient u(d.addr());
  // All of these go to the same port. Of them, only the short echo (Seq 1) and the 60000-byte echo
  // (Seq 2) are expected to get replies.
  proto::Bytes garbage[] = {
      {},
      {'Z', 'V', 'D', 'P'},
      proto::header('E', kID, 1),              // 26-byte echo: answered with 32
      proto::header('Q', kID, 1),              // unknown kind
      proto::header('R', kID, 1),              // a server kind sent to the server
      proto::header('S', kID, 0),              // start without body
      proto::header('K', kID, 0),              // keepalive without cookie
      proto::BuildStop(kID, proto::CookieBytes{}),
      proto::BuildEcho(kID, 2, 60000),         // oversized, answered alike
  };
  for (const auto& g : garbage) u.sendTo(d.addr(), 48000, g);
  proto::Bytes wrongVersion = proto::BuildEcho(kID, 3, 64);
  // Changing byte 4 alone keeps this echo from being answered: Seq 3 is missing from the expected
  // set.
  wrongVersion[4] = 2;
  u.sendTo(d.addr(), 48000, wrongVersion);
  std::set<std::uint32_t> answered;
  while (auto r = u.recvKind(proto::kReply, kID, 700ms)) answered.insert(proto::Parse(*r)->Seq);
  EXPECT_EQ(answered, (std::set<std::uint32_t>{1, 2}));

  // A silent TCP client is dropped after the time limit while others are
  // still served.
  int silent = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(47984);
  ::inet_pton(AF_INET, d.addr().c_str(), &sa.sin_addr);
  ASSERT_EQ(::connect(silent, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
  // 5000 bytes with no newline: the server still greets, then closes without an answer.
  TcpTalk longLine = tcpTalk(d.addr(), 47989, std::string(5000, 'x'));
  EXPECT_TRUE(proto::GreetingOK(longLine.greeting));
  EXPECT_EQ(longLine.answer, "");  // too long to be a line: just closed
  // A complete line that is not the client greeting gets an error line back.
  TcpTalk bad = tcpTalk(d.addr(), 47989, "HELLO\n");
  EXPECT_EQ(bad.answer, "ZVDP ERR bad line\n");
  TcpTalk good = tcpTalk(d.addr(), 47989, proto::ClientGreeting(kID));
  EXPECT_EQ(good.answer, std::string("ZVDP OK ") + kID + "\n");

  auto start = std::chrono::steady_clock::now();
  char buf[256];
  std::string seen;
  pollfd p{silent, POLLIN, 0};
  // Reads until the server closes the connection or 8 s pass in silence. The greeting must arrive,
  // and the close must come before the 8 s run out.
  while (::poll(&p, 1, 8000) > 0) {
    ssize_t n = ::recv(silent, buf, sizeof buf, 0);
    if (n <= 0) break;
    seen.append(buf, static_cast<std::size_t>(n));
  }
  ::close(silent);
  EXPECT_TRUE(proto::GreetingOK(seen));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 8s);  // closed by the server's limit

  EXPECT_EQ(httpGet(d.addr(), d.apiPort(), "/api/v1/hello").status, 200);
  auto s = httpGet(d.addr(), d.apiPort(), std::string("/api/v1/seen/") + kID);
  ASSERT_EQ(s.status, 200);
  // Only the one correct greeting on 47989 is counted. The long and bad lines leave no count, and
  // the silent 47984 connection never gets an entry.
  EXPECT_EQ(s.body["tcp"]["47989"]["count"], 1);
  EXPECT_FALSE(s.body["tcp"].contains("47984"));
}

TEST(Diagd, StopsCleanlyOnSigterm) {
  START_DIAGD(d);
  auto start = std::chrono::steady_clock::now();
  // stop() is expected to give 0 within 3 s, and the log line shows the server took its SIGTERM
  // path.
  EXPECT_EQ(d.stop(), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
  EXPECT_NE(d.log().find("stopping on SIGTERM"), std::string::npos) << d.log();
}

TEST(Diagd, StartFailsWhenAddressTaken) {
  std::string addr = uniqueLoopback();
  auto a = DiagdProcess::start(addr, {"--udp-ports", "48000", "--tcp-ports", "48010"});
  ASSERT_TRUE(a.has_value()) << a.error().text();
  // Same address and ports as the running server: start must report an early exit and name the
  // failed UDP bind with its address and port.
  auto b = DiagdProcess::start(addr, {"--udp-ports", "48000", "--tcp-ports", "48010"});
  ASSERT_FALSE(b.has_value());
  EXPECT_NE(b.error().text().find("exited early"), std::string::npos) << b.error().text();
  EXPECT_NE(b.error().text().find("bind udp " + addr + ":48000"), std::string::npos) << b.error().text();
}

}  // namespace
}  // namespace zv::test

namespace zv::test {
namespace {

// A port no socket of the given type holds on any address right now.
int freePort(int type) {
  // Binds port 0 on every address so the kernel chooses a free port, reads the choice back with
  // getsockname, then closes the socket so the port can be used.
  int fd = ::socket(AF_INET, type, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  ::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
  socklen_t l = sizeof sa;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &l);
  ::close(fd);
  return ntohs(sa.sin_port);
}

TEST(Diagd, OnAllAddressesAnswersFromTheAddressAsked) {
  // The UDP, TCP and API ports are each picked free across all addresses, because this server
  // binds 0.0.0.0.
  int udp = freePort(SOCK_DGRAM), tcp = freePort(SOCK_STREAM), api = freePort(SOCK_STREAM);
  auto started = DiagdProcess::start("0.0.0.0", {"--udp-ports", std::to_string(udp), "--tcp-ports", std::to_string(tcp),
                                                 "--api-port", std::to_string(api)});
  ASSERT_TRUE(started.has_value()) << started.error().text();
  // The client's socket is connected to one loopback address other than
  // 127.0.0.1, so it drops datagrams from any other source, as a client
  // connected to a multi-homed server's public address would.
  std::string server = uniqueLoopback();
  // A connected UDP socket only receives datagrams whose source matches the connected address, so
  // any reply that gets through was sent from the address asked.
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<std::uint16_t>(udp));
  ::inet_pton(AF_INET, server.c_str(), &sa.sin_addr);
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
  // Sends one request, then reads until a datagram of the wanted kind for kID is accepted or 1.5 s
  // pass in silence.
  auto exchange = [&](const proto::Bytes& req, std::uint8_t kind) {
    ::send(fd, req.data(), req.size(), 0);
    pollfd p{fd, POLLIN, 0};
    std::uint8_t buf[2048];
    while (::poll(&p, 1, 1500) > 0) {
      ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) break;
      auto pk = proto::Accept(proto::ByteView(buf, static_cast<std::size_t>(n)), kID);
      if (pk && pk->Type == kind) return true;
    }
    return false;
  };
  EXPECT_TRUE(exchange(proto::BuildEcho(kID, 0, 64), proto::kReply)) << "echo via " << server;
  // A stream hello is expected to get a cookie back, under the same source-address rule as the
  // echo.
  EXPECT_TRUE(exchange(proto::BuildStreamHello(kID), proto::kCookie)) << "stream hello via " << server;
  ::close(fd);
}

}  // namespace
}  // namespace zv::test
