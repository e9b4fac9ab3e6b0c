#include "tests/auth/canned_http.h"

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
using SockT = SOCKET;
constexpr SockT kNoSock = INVALID_SOCKET;
inline int closeSock(SockT s) { return ::closesocket(s); }
inline int pollSock(WSAPOLLFD* p, int ms) { return ::WSAPoll(p, 1, ms); }
using PollFd = WSAPOLLFD;
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
using SockT = int;
constexpr SockT kNoSock = -1;
inline int closeSock(SockT s) { return ::close(s); }
inline int pollSock(pollfd* p, int ms) { return ::poll(p, 1, ms); }
using PollFd = pollfd;
#endif

#include <atomic>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

namespace zv::test {

struct CannedHttp::Impl {
  SockT listener = kNoSock;
  int port = 0;
  std::atomic<bool> stopping{false};
  std::thread thread;
  mutable std::mutex mu;
  std::string raw = answer(200, "application/json", "{}");
  std::vector<std::string> requests;

  // Polls in 50 ms slices so a raised stopping flag is seen within about that time even while no
  // client writes; false on stop or on a poll error.
  bool waitReadable(SockT s) {
    while (!stopping) {
      PollFd p{};
      p.fd = s;
      p.events = POLLIN;
      int n = pollSock(&p, 50);
      if (n > 0) return true;
      if (n < 0) return false;
    }
    return false;
  }

  void serveOne(SockT c) {
    std::string in;
    char buf[8192];
    size_t headEnd = std::string::npos;
    size_t want = 0;
    for (;;) {
      if (!waitReadable(c)) return;
      int n = static_cast<int>(::recv(c, buf, sizeof buf, 0));
      if (n <= 0) break;
      in.append(buf, static_cast<size_t>(n));
      // The head is lowercased once, when the blank line first shows up, so the header matches in
      // any letter case; 17 skips the 17 characters of the searched text, leaving strtoul at the
      // value.
      if (headEnd == std::string::npos && (headEnd = in.find("\r\n\r\n")) != std::string::npos) {
        std::string head = in.substr(0, headEnd);
        for (auto& ch : head) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        auto cl = head.find("\r\ncontent-length:");
        want = cl == std::string::npos ? 0 : std::strtoul(head.c_str() + cl + 17, nullptr, 10);
      }
      // Stops once the whole body is in: with the blank line at offset 100 and a length of 7, that
      // is 100 + 4 + 7 = 111 bytes; without a length header the head alone is enough.
      if (headEnd != std::string::npos && in.size() >= headEnd + 4 + want) break;
    }
    std::string reply;
    {
      std::lock_guard lock(mu);
      requests.push_back(in);
      reply = raw;
    }
    size_t done = 0;
    // send may take only part of the reply, so it loops until every byte is out or the peer fails.
    while (done < reply.size()) {
      int n = static_cast<int>(::send(c, reply.data() + done, static_cast<int>(reply.size() - done), 0));
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
  }

  void loop() {
    while (waitReadable(listener)) {
      SockT c = ::accept(listener, nullptr, nullptr);
      if (c == kNoSock) continue;
      serveOne(c);
      closeSock(c);
    }
  }
};

CannedHttp::CannedHttp(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

CannedHttp::~CannedHttp() {
  impl_->stopping = true;
  if (impl_->thread.joinable()) impl_->thread.join();
  closeSock(impl_->listener);
}

std::unique_ptr<CannedHttp> CannedHttp::start() {
#ifdef _WIN32
  // Winsock is started once per process; if that start failed, every later start returns nullptr.
  static const bool wsaReady = [] {
    WSADATA d;
    return ::WSAStartup(MAKEWORD(2, 2), &d) == 0;
  }();
  if (!wsaReady) return nullptr;
#endif
  auto impl = std::make_unique<Impl>();
  impl->listener = ::socket(AF_INET, SOCK_STREAM, 0);
  if (impl->listener == kNoSock) return nullptr;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the system pick a free port, read back by getsockname below.
  a.sin_port = 0;
  socklen_t len = sizeof a;
  if (::bind(impl->listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(impl->listener, 16) != 0 ||
      ::getsockname(impl->listener, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    closeSock(impl->listener);
    return nullptr;
  }
  impl->port = ntohs(a.sin_port);
  // The thread keeps a raw pointer: the Impl stays at the same heap address after the move into
  // CannedHttp, and the destructor joins the thread before that Impl is freed.
  Impl* p = impl.get();
  impl->thread = std::thread([p] { p->loop(); });
  return std::unique_ptr<CannedHttp>(new CannedHttp(std::move(impl)));
}

std::string CannedHttp::baseURL() const { return "http://127.0.0.1:" + std::to_string(impl_->port) + "/"; }

void CannedHttp::setAnswer(std::string raw) {
  std::lock_guard lock(impl_->mu);
  impl_->raw = std::move(raw);
}

std::string CannedHttp::answer(int status, const std::string& contentType, const std::string& body) {
  // The reason phrase is a fixed placeholder; Connection: close matches the server closing each
  // connection after one reply.
  return "HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Type: " + contentType +
         "\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

std::vector<std::string> CannedHttp::requests() const {
  std::lock_guard lock(impl_->mu);
  return impl_->requests;
}

}  // namespace zv::test
