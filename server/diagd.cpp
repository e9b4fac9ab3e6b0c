// Sections: logging, delayed replies, UDP loop (echo and stream packets),
// TCP greeting loop, HTTP hello and seen, start/stop.
#include "server/diagd.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <httplib.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <nlohmann/json.hpp>
#include <queue>
#include <random>
#include <thread>

#include "proto/proto.h"
#include "server/accounts.h"
#include "server/net.h"
#include "server/stream.h"

namespace zv::diagd {

// ---- logging ------------------------------------------------------------------

void logLine(const std::string& line) {
  // The time stamp is formatted before the lock is taken, so only the write and flush are
  // serialised. gmtime_r avoids shared static state during the conversion.
  static std::mutex mu;
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  ::gmtime_r(&t, &tm);
  char ts[32];
  std::strftime(ts, sizeof ts, "%Y-%m-%dT%H:%M:%SZ", &tm);
  std::lock_guard lk(mu);
  std::fprintf(stderr, "%s zavro-diagd: %s\n", ts, line.c_str());
  std::fflush(stderr);
}

namespace {

constexpr int kTCPLimitMs = 5000;     // a greeting exchange takes at most this long
constexpr std::size_t kTCPLine = 256;  // longest client line read
constexpr std::size_t kMaxTCPConns = 1024;
// The most echo replies the Delayer holds at once; a push beyond this is dropped without an error.
constexpr std::size_t kMaxDelayed = 65536;


// ---- delayed replies ------------------------------------------------------------
// Holds echo replies until their time; with jitter, later requests can
// overtake earlier ones, which is the reordering tests want to see.
class Delayer {
 public:
  Delayer() : thread_([this](std::stop_token st) { loop(st); }) {}
  ~Delayer() {
    thread_.request_stop();
    // Taking the lock orders the stop before the waiter's next check, so
    // the wake-up below cannot slip in between its check and its sleep.
    { std::lock_guard lk(mu_); }
    cv_.notify_all();
  }
  void push(SteadyClock::time_point due, const UdpSide& side, const sockaddr_in& to, proto::Bytes b) {
    std::lock_guard lk(mu_);
    if (q_.size() >= kMaxDelayed) return;
    // seq_ breaks ties between equal due times, so replies due together leave in push order.
    q_.push(Item{due, seq_++, side, to, std::move(b)});
    cv_.notify_all();
  }

 private:
  struct Item {
    SteadyClock::time_point due;
    std::uint64_t order;
    UdpSide side;
    sockaddr_in to;
    proto::Bytes b;
    // With std::greater this makes q_ a min-heap: earliest due time on top, and for the same time
    // the lower order number.
    bool operator>(const Item& o) const { return due != o.due ? due > o.due : order > o.order; }
  };
  void loop(std::stop_token st) {
    std::unique_lock lk(mu_);
    while (!st.stop_requested()) {
      if (q_.empty()) {
        cv_.wait(lk, [&] { return st.stop_requested() || !q_.empty(); });
        continue;
      }
      auto due = q_.top().due;
      if (SteadyClock::now() < due) {
        // A push of an earlier item or the destructor can wake this early; either way the loop
        // re-checks from the top.
        cv_.wait_until(lk, due);
        continue;
      }
      // top() is const, so the item is copied before pop.
      Item it = q_.top();
      q_.pop();
      // The lock is dropped while sending, so push from the UDP thread never waits on a socket
      // call.
      lk.unlock();
      sendFrom(it.side, it.to, it.b);
      lk.lock();
    }
  }
  std::mutex mu_;
  std::condition_variable cv_;
  std::priority_queue<Item, std::vector<Item>, std::greater<>> q_;
  std::uint64_t seq_ = 0;
  std::jthread thread_;  // last: starts after the members it uses
};

struct TCPConn {
  Fd fd;
  int port = 0;
  sockaddr_in peer{};
  SteadyClock::time_point deadline;
  std::string buf;
};

}  // namespace

// State shared by the UDP, TCP and HTTP threads. Members are built in declaration order, so o is
// already filled when accounts and streams are built from it; reordering them would hand those
// members unset values.
struct Server::Impl {
  Options o;
  Accounts accounts;
  Streams streams;
  std::vector<std::pair<int, Fd>> udp;  // port, socket
  std::vector<std::pair<int, Fd>> tcp;  // port, listener
  Fd wake;
  httplib::Server http;
  std::unique_ptr<Delayer> delayer;
  // Used only by echo, which runs only on the UDP thread, so it needs no lock.
  std::mt19937 rng{std::random_device{}()};
  std::jthread udpThread, tcpThread, httpThread;
  // Set by the HTTP thread once listen_after_bind returns; stop polls it.
  std::atomic<bool> httpDone{false};
  bool started = false;

  explicit Impl(Options opts)
      : o(std::move(opts)),
        accounts(std::chrono::seconds(o.AccountTTLSec), static_cast<std::size_t>(o.MaxAccounts)),
        streams(o, accounts) {
    if (o.Name.empty()) {
      char host[256] = {};
      ::gethostname(host, sizeof host - 1);
      // The zeroed buffer and the size minus one keep the name terminated; an empty result falls
      // back to the fixed name.
      o.Name = host[0] ? host : "zavro-diagd";
    }
  }

  // ---- UDP loop -------------------------------------------------------------------

  void onDatagram(const UdpSide& side, int port, const sockaddr_in& from, proto::ByteView d) {
    auto parsed = proto::Parse(d);
    if (!parsed.has_value()) return;
    const proto::Packet& p = *parsed;
    switch (p.Type) {
      case proto::kEcho:
      case proto::kHello:
      case proto::kStart:
      case proto::kKeepalive:
      case proto::kStop:
        break;
      default:
        return;  // server kinds and unknown letters are not ours to answer
    }
    if (p.Type == proto::kEcho && o.Fault.MaxEchoSize > 0 && d.size() > static_cast<std::size_t>(o.Fault.MaxEchoSize)) {
      return;  // as if the path had dropped it: not counted either
    }
    // Only requests with a test ID are counted. Counting comes before any reply choice, so
    // requests on drop-replies ports still show up in the seen account.
    if (!p.TestID.empty()) accounts.countUDP(p.TestID, port, addrText(from), SteadyClock::now());
    switch (p.Type) {
      case proto::kEcho:
        echo(side, port, from, p, d.size());
        break;
      case proto::kHello:
        if (o.Stream) streams.onHello(side, from, p);
        break;
      case proto::kStart:
        if (o.Stream) streams.onStart(side, from, p, d);
        break;
      case proto::kKeepalive:
        // Keepalive and stop are passed on even with the stream off, unlike hello and start.
        streams.onKeepalive(from, p, d);
        break;
      case proto::kStop:
        streams.onStop(from, p, d);
        break;
    }
  }

  void echo(const UdpSide& side, int port, const sockaddr_in& from, const proto::Packet& p, std::size_t size) {
    if (o.Fault.DropRepliesOn.count(port)) return;
    proto::IPv4 ip;
    // s_addr is in network order, so the four bytes are copied as they sit, first octet first.
    std::memcpy(ip.Bytes.data(), &from.sin_addr.s_addr, 4);
    // The reply is as long as the request, so a size probe tests the path
    // both ways, and nothing is amplified.
    proto::Bytes r = proto::BuildReply(p.TestID, p.Seq, ip, portOf(from), size);
    // With a Delayer each copy draws its own jitter, so the two copies of a doubled reply can
    // arrive apart or swapped. Example: delay 50 and jitter 20 give each copy a due time 50 to 70
    // ms from now.
    int copies = o.Fault.DoubleReplies ? 2 : 1;
    for (int i = 0; i < copies; ++i) {
      if (delayer) {
        int jitter = o.Fault.ReplyJitterMs > 0 ? std::uniform_int_distribution<int>(0, o.Fault.ReplyJitterMs)(rng) : 0;
        delayer->push(SteadyClock::now() + std::chrono::milliseconds(o.Fault.ReplyDelayMs + jitter), side, from, r);
      } else {
        sendFrom(side, from, r);
      }
    }
  }

  void udpLoop(std::stop_token st) {
    std::vector<pollfd> pfds;
    // pfds[i] matches udp[i] for every i. The wake eventfd is appended last, which is why the read
    // loop stops one short of the end.
    for (auto& [port, fd] : udp) pfds.push_back({fd.get(), POLLIN, 0});
    pfds.push_back({wake.get(), POLLIN, 0});
    std::vector<std::uint8_t> buf(65536);
    auto nextTick = SteadyClock::now();
    while (!st.stop_requested()) {
      ::poll(pfds.data(), pfds.size(), 200);
      for (std::size_t i = 0; i + 1 < pfds.size(); ++i) {
        if (!(pfds[i].revents & POLLIN)) continue;
        // Drain a bounded batch so one busy port cannot starve the others.
        for (int n = 0; n < 64; ++n) {
          sockaddr_in from{};
          UdpSide side{pfds[i].fd, {}};
          long got = recvFrom(pfds[i].fd, buf, from, side.local);
          // -1 means nothing more is waiting on this socket. Any other negative value (a non-IPv4
          // sender) skips only that datagram.
          if (got == -1) break;
          if (got < 0) continue;
          onDatagram(side, udp[i].first, from, proto::ByteView(buf.data(), static_cast<std::size_t>(got)));
        }
      }
      auto now = SteadyClock::now();
      // The tick is checked only after poll returns, so the gap between ticks can be up to one
      // poll timeout longer than 250 ms.
      if (now >= nextTick) {
        nextTick = now + std::chrono::milliseconds(250);
        streams.tick();
        for (auto& [id, acc] : accounts.expire(now)) logLine(runSummary(id, acc));
      }
    }
  }

  // ---- TCP greeting loop ----------------------------------------------------------

  void accept(int lfd, int port, std::vector<TCPConn>& conns) {
    // Up to 64 accepts per readiness event. The listener is non-blocking, so a failing accept4
    // (such as EAGAIN) ends the batch early.
    for (int n = 0; n < 64; ++n) {
      sockaddr_in peer{};
      socklen_t pl = sizeof peer;
      Fd c(::accept4(lfd, reinterpret_cast<sockaddr*>(&peer), &pl, SOCK_NONBLOCK | SOCK_CLOEXEC));
      if (!c.valid()) return;
      if (conns.size() >= kMaxTCPConns) continue;  // closed at once
      std::string line;
      if (o.Fault.BadGreeting) {
        line = "ZVDP NO busy\n";
      } else if (!o.Fault.NoGreeting) {
        line = proto::ServerGreeting(o.Name);
      }
      // The greeting is sent once without waiting; a short write is not retried.
      if (!line.empty()) ::send(c.get(), line.data(), line.size(), MSG_NOSIGNAL);
      // Each connection gets kTCPLimitMs from its accept to finish, whatever it sends.
      conns.push_back(TCPConn{std::move(c), port, peer, SteadyClock::now() + std::chrono::milliseconds(kTCPLimitMs), {}});
    }
  }

  // True when the connection is finished and can be closed.
  bool readConn(TCPConn& c) {
    char tmp[512];
    // Reads until the socket would block, or until a full line arrives. Only the first line
    // counts, anything after it is ignored, and either answer ends the connection.
    while (true) {
      ssize_t got = ::recv(c.fd.get(), tmp, sizeof tmp, 0);
      if (got == 0) return true;
      // EAGAIN, EWOULDBLOCK and EINTR keep the connection for the next poll; any other error
      // closes it.
      if (got < 0) return errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR;
      c.buf.append(tmp, static_cast<std::size_t>(got));
      auto nl = c.buf.find('\n');
      if (nl == std::string::npos) {
        if (c.buf.size() > kTCPLine) return true;  // no line is this long
        continue;
      }
      std::string answer;
      // The line handed to the parser includes its newline.
      if (auto id = proto::ParseClientGreeting(std::string_view(c.buf).substr(0, nl + 1))) {
        accounts.countTCP(*id, c.port, addrText(c.peer), SteadyClock::now());
        answer = "ZVDP OK " + *id + "\n";
      } else {
        answer = "ZVDP ERR bad line\n";
      }
      ::send(c.fd.get(), answer.data(), answer.size(), MSG_NOSIGNAL);
      return true;
    }
  }

  void tcpLoop(std::stop_token st) {
    std::vector<TCPConn> conns;
    std::vector<pollfd> pfds;
    while (!st.stop_requested()) {
      pfds.clear();
      for (auto& [port, fd] : tcp) pfds.push_back({fd.get(), POLLIN, 0});
      pfds.push_back({wake.get(), POLLIN, 0});
      for (auto& c : conns) pfds.push_back({c.fd.get(), POLLIN, 0});
      ::poll(pfds.data(), pfds.size(), 200);
      // Connection slots in pfds start after every listener and the wake eventfd.
      std::size_t base = tcp.size() + 1;
      auto now = SteadyClock::now();
      std::vector<TCPConn> keep;
      keep.reserve(conns.size());
      for (std::size_t i = 0; i < conns.size(); ++i) {
        bool finished = false;
        // POLLHUP and POLLERR also go through readConn, whose recv then reports end or error.
        if (pfds[base + i].revents & (POLLIN | POLLHUP | POLLERR)) finished = readConn(conns[i]);
        if (!finished && now >= conns[i].deadline) finished = true;  // slow or silent client
        if (!finished) keep.push_back(std::move(conns[i]));
      }
      // Connections are read before accepting, because accept appends new ones that have no pfds
      // entry yet. Accepting first would misalign conns[i] with pfds[base + i].
      conns.swap(keep);
      for (std::size_t i = 0; i < tcp.size(); ++i) {
        if (pfds[i].revents & POLLIN) accept(pfds[i].fd, tcp[i].first, conns);
      }
    }
  }

  // ---- HTTP hello and seen ---------------------------------------------------------

  static void sendJSON(httplib::Response& res, int status, const nlohmann::json& j) {
    res.status = status;
    // The replace handler turns invalid UTF-8, such as from a raw test ID or host name, into
    // replacement characters instead of letting dump throw.
    res.set_content(j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace), "application/json");
  }

  void setupHTTP() {
    http.set_read_timeout(5, 0);
    http.set_write_timeout(5, 0);
    http.set_keep_alive_max_count(20);
    http.set_keep_alive_timeout(5);
    http.set_payload_max_length(64 * 1024);
    http.Get("/api/v1/hello", [this](const httplib::Request& req, httplib::Response& res) {
      // A non-zero fault status replaces the whole answer.
      if (o.Fault.HelloStatus) {
        sendJSON(res, o.Fault.HelloStatus, {{"error", "fault switch"}});
        return;
      }
      nlohmann::json peers = nlohmann::json::array();
      for (const auto& p : o.Peers) peers.push_back({{"name", p.Name}, {"host", p.Host}, {"api_port", p.APIPort}});
      sendJSON(res, 200,
               {{"ip", req.remote_addr},
                {"name", o.Name},
                {"udp_ports", o.UDPPorts},
                {"tcp_ports", o.TCPPorts},
                {"stream", o.Stream},
                {"peers", peers}});
    });
    // The capture takes the text after the last slash and may be empty; an ID containing a slash
    // does not match this route.
    http.Get(R"(/api/v1/seen/([^/]*))", [this](const httplib::Request& req, httplib::Response& res) {
      if (o.Fault.SeenStatus) {
        sendJSON(res, o.Fault.SeenStatus, {{"error", "fault switch"}});
        return;
      }
      std::string id = req.matches[1];
      bool first = false;
      auto acc = accounts.seen(id, &first);
      if (!acc) {
        sendJSON(res, 404, {{"error", "unknown test id"}});
        return;
      }
      nlohmann::json udpJ = nlohmann::json::object(), tcpJ = nlohmann::json::object();
      for (const auto& [port, n] : acc->UDP) udpJ[std::to_string(port)] = {{"count", n}};
      for (const auto& [port, n] : acc->TCP) tcpJ[std::to_string(port)] = {{"count", n}};
      sendJSON(res, 200, {{"udp", udpJ}, {"tcp", tcpJ}});
      // first is true only on the first fetch of this ID, so only that fetch logs the run.
      if (first) logLine(runSummary(id, *acc));
    });
    // Any exception thrown in a handler becomes a fixed 500 JSON body.
    http.set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr) {
      res.status = 500;
      res.set_content("{\"error\":\"internal\"}", "application/json");
    });
  }
};

Server::Server(Options o) : impl_(std::make_unique<Impl>(std::move(o))) {}

Server::~Server() { stop(); }

// Sockets are bound in the order UDP, TCP, HTTP. The first failure returns before any thread
// starts.
Status Server::start() {
  Impl& m = *impl_;
  for (int port : m.o.UDPPorts) {
    ASSIGN_OR_RETURN(Fd fd, bindUDP(m.o.Bind, port));
    m.udp.emplace_back(port, std::move(fd));
  }
  for (int port : m.o.TCPPorts) {
    ASSIGN_OR_RETURN(Fd fd, listenTCP(m.o.Bind, port));
    m.tcp.emplace_back(port, std::move(fd));
  }
  ASSIGN_OR_RETURN(m.wake, makeEventFd());
  m.setupHTTP();
  if (!m.http.bind_to_port(m.o.Bind, m.o.APIPort)) {
    return unexpected(Error("bind http " + m.o.Bind + ":" + std::to_string(m.o.APIPort) + " failed"));
  }
  // Without delay or jitter no Delayer exists, and echo sends inline on the UDP thread.
  if (m.o.Fault.ReplyDelayMs > 0 || m.o.Fault.ReplyJitterMs > 0) m.delayer = std::make_unique<Delayer>();
  // The threads hold a reference to *impl_, which keeps one address for the Server's whole
  // lifetime.
  m.udpThread = std::jthread([&m](std::stop_token st) { m.udpLoop(st); });
  m.tcpThread = std::jthread([&m](std::stop_token st) { m.tcpLoop(st); });
  m.httpThread = std::jthread([&m] {
    m.http.listen_after_bind();
    m.httpDone = true;
  });
  m.started = true;
  return ok();
}

void Server::stop() {
  Impl& m = *impl_;
  // started makes a second call, or a call after a failed start, return at once.
  if (!m.started) return;
  m.started = false;
  // cpp-httplib's stop() does nothing until its loop has begun, so a stop
  // right after start is repeated until the loop has really ended.
  while (!m.httpDone) {
    m.http.stop();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  m.udpThread.request_stop();
  m.tcpThread.request_stop();
  // The eventfd wakes both poll loops, so they see the stop without waiting out their 200 ms
  // timeout.
  signalEventFd(m.wake.get());
  // Assigning an empty jthread to a running one requests its stop and joins it.
  m.httpThread = {};
  m.udpThread = {};
  m.tcpThread = {};
  // Streams stop only after the UDP thread that drives them has been joined. The Delayer is
  // destroyed last, after the only thread that pushes to it has ended; replies still queued are
  // not sent.
  m.streams.stopAll();
  m.delayer.reset();
}

}  // namespace zv::diagd
