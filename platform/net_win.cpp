#include <mutex>

#include "platform/net_sys.h"
#include "platform/win_text.h"

namespace zv::platform::sys {

void startup() {
  // Winsock stays started for the life of the process; WSACleanup at exit
  // would only race with sockets still closing on other threads.
  static std::once_flag once;
  std::call_once(once, [] {
    WSADATA d;
    WSAStartup(MAKEWORD(2, 2), &d);
  });
}
void closeSock(sock_t s) { ::closesocket(s); }
int lastError() { return WSAGetLastError(); }
bool isInterrupted(int code) { return code == WSAEINTR; }
bool isInProgress(int code) { return code == WSAEWOULDBLOCK || code == WSAEINPROGRESS; }
bool isWouldBlock(int code) { return code == WSAEWOULDBLOCK; }
std::string errText(int code) {
  std::string t = win::lastErrorText("", static_cast<unsigned long>(code));
  // lastErrorText puts "what: " first; with no what, drop the separator.
  if (t.rfind(": ", 0) == 0) t.erase(0, 2);
  return t;
}
std::string gaiText(int rc) { return errText(rc); }
bool setNonBlocking(sock_t s, bool on) {
  u_long v = on ? 1 : 0;
  return ::ioctlsocket(s, FIONBIO, &v) == 0;
}
int pollOne(sock_t s, short events, int timeoutMs, short* revents) {
  WSAPOLLFD p{};
  p.fd = s;
  p.events = events;
  int rc = ::WSAPoll(&p, 1, timeoutMs);
  if (rc > 0) *revents = p.revents;
  return rc;
}

}  // namespace zv::platform::sys
