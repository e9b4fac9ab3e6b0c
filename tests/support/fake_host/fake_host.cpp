// Fake streaming host: plain TCP listeners (accept, count, close) and the
// information page on cpp-httplib.
#include "fake_host.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <thread>

#include <httplib.h>

namespace zv::testpeer {

namespace {

// One listening socket and the thread that accepts on it. The thread polls
// with a short timeout so that stop() never waits on a blocked accept.
class Listener {
 public:
  // Opens an IPv4 TCP listener on addr:port. Every failure path closes the socket before it
  // returns an error naming the address or the port. On success the accept thread is already
  // running when the pointer comes back.
  static Result<std::unique_ptr<Listener>> open(const std::string& addr, int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return unexpected(Error(std::string("socket: ") + std::strerror(errno)));
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(port));
    if (::inet_pton(AF_INET, addr.c_str(), &sa.sin_addr) != 1) {
      ::close(fd);
      return unexpected(Error("fake host: not an IPv4 address: " + addr));
    }
    if (::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || ::listen(fd, 64) != 0) {
      // The errno text is taken before close(), because close() may change errno.
      std::string e = std::strerror(errno);
      ::close(fd);
      return unexpected(Error("fake host: port " + std::to_string(port) + ": " + e));
    }
    return std::unique_ptr<Listener>(new Listener(fd));
  }

  // Setting stop_ ends run() within one 50 ms poll slice. The join comes before close() so the
  // thread never polls a closed descriptor.
  ~Listener() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    ::close(fd_);
  }

  int accepted() const { return accepted_.load(); }

 private:
  // The thread starts in the body, once fd_, stop_ and accepted_ are all initialised, because
  // run() reads all three.
  explicit Listener(int fd) : fd_(fd) {
    thread_ = std::thread([this] { run(); });
  }

  void run() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      // A timeout and a poll error both loop back, so stop_ is checked again at least every 50 ms.
      if (::poll(&p, 1, 50) <= 0) continue;
      int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      // Each connection is counted, then closed unread. A client sees the connect succeed and the
      // stream end at once.
      accepted_++;
      ::close(c);
    }
  }

  int fd_;
  std::atomic<bool> stop_{false};
  std::atomic<int> accepted_{0};
  std::thread thread_;
};

}  // namespace

// The listeners are keyed by port. The HTTP port gets a Listener only when the page is off, so
// accepted() reports it only in that case.
struct FakeStreamHost::Impl {
  std::map<int, std::unique_ptr<Listener>> listeners;
  httplib::Server http;
  std::thread httpThread;
  std::atomic<int> pageRequests{0};

  // The server is stopped only if its thread was started. When start() failed before that point,
  // there is nothing to stop.
  ~Impl() {
    if (httpThread.joinable()) {
      http.stop();
      httpThread.join();
    }
  }
};

FakeStreamHost::FakeStreamHost(FakeHostOptions opt) : opt_(std::move(opt)), impl_(std::make_unique<Impl>()) {}

FakeStreamHost::~FakeStreamHost() = default;

// With the default 47989 this gives 47984, 47989 and 48010.
std::vector<int> FakeStreamHost::ports() const { return {opt_.httpPort - 5, opt_.httpPort, opt_.httpPort + 21}; }

// Only ports that have a Listener appear. Closed ports are absent, and so is the HTTP port while
// httplib serves it.
std::map<int, int> FakeStreamHost::accepted() const {
  std::map<int, int> out;
  for (const auto& [port, l] : impl_->listeners) out[port] = l->accepted();
  return out;
}

int FakeStreamHost::pageRequests() const { return impl_->pageRequests.load(); }

Result<std::unique_ptr<FakeStreamHost>> FakeStreamHost::start(const FakeHostOptions& opt) {
  std::unique_ptr<FakeStreamHost> host(new FakeStreamHost(opt));
  Impl& impl = *host->impl_;
  auto closed = [&](int port) {
    return std::find(opt.closedPorts.begin(), opt.closedPorts.end(), port) != opt.closedPorts.end();
  };
  for (int port : host->ports()) {
    // Closed ports get no socket at all. The HTTP port gets a plain listener only when the page is
    // off.
    if (closed(port) || (port == opt.httpPort && opt.http)) continue;
    ASSIGN_OR_RETURN(impl.listeners[port], Listener::open(opt.bind, port));
  }
  if (opt.http && !closed(opt.httpPort)) {
    // The handler keeps its own copies of the options, not references to opt, which is the
    // caller's. The counter pointer stays valid because ~Impl stops and joins the server before
    // pageRequests is destroyed.
    const int status = opt.status;
    const std::string body = opt.body;
    const auto delay = opt.delay;
    std::atomic<int>* counter = &impl.pageRequests;
    impl.http.Get("/serverinfo", [=](const httplib::Request&, httplib::Response& res) {
      if (delay.count() > 0) std::this_thread::sleep_for(delay);
      counter->fetch_add(1);
      res.status = status;
      res.set_content(body, "application/xml");
    });
    if (!impl.http.bind_to_port(opt.bind, opt.httpPort)) {
      return unexpected(Error("fake host: HTTP port " + std::to_string(opt.httpPort) + " could not be bound"));
    }
    // The thread captures impl by reference. This holds because ~Impl joins it before any member
    // goes away.
    impl.httpThread = std::thread([&impl] { impl.http.listen_after_bind(); });
    // listen_after_bind only sets the running flag once its loop starts;
    // wait for it so a request sent right away finds a server that reads.
    for (int i = 0; i < 200 && !impl.http.is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return host;
}

}  // namespace zv::testpeer
