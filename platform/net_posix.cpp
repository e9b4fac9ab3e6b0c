/*
 * BSD-socket versions of the net_sys.h shim, which test errno values and call fcntl and poll
 * directly.
 */
#include <cerrno>
#include <cstring>

#include "platform/net_sys.h"

namespace zv::platform::sys {

void startup() {}
void closeSock(sock_t s) { ::close(s); }
int lastError() { return errno; }
bool isInterrupted(int code) { return code == EINTR; }
bool isInProgress(int code) { return code == EINPROGRESS; }
// Both names are tested since some systems give them different values.
bool isWouldBlock(int code) { return code == EAGAIN || code == EWOULDBLOCK; }
std::string errText(int code) { return std::strerror(code); }
std::string gaiText(int rc) {
  // EAI_SYSTEM means the cause is in errno, not in the resolver code.
  if (rc == EAI_SYSTEM) return std::strerror(errno);
  return gai_strerror(rc);
}
bool setNonBlocking(sock_t s, bool on) {
  int fl = ::fcntl(s, F_GETFL, 0);
  if (fl < 0) return false;
  fl = on ? (fl | O_NONBLOCK) : (fl & ~O_NONBLOCK);
  return ::fcntl(s, F_SETFL, fl) == 0;
}
int pollOne(sock_t s, short events, int timeoutMs, short* revents) {
  pollfd p{s, events, 0};
  int rc = ::poll(&p, 1, timeoutMs);
  if (rc > 0) *revents = p.revents;
  return rc;
}

}  // namespace zv::platform::sys
