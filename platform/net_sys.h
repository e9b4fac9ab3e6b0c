// Internal to platform/: the few socket calls that differ between BSD
// sockets and Winsock, so net_common.cpp holds the socket logic once.
// Included only by net_*.cpp.
#pragma once

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <string>

namespace zv::platform::sys {

#ifdef _WIN32
using sock_t = SOCKET;
using socklen = int;
inline constexpr sock_t kBad = INVALID_SOCKET;
#else
using sock_t = int;
using socklen = socklen_t;
inline constexpr sock_t kBad = -1;
#endif

// Starts Winsock once per process; nothing elsewhere.
void startup();
void closeSock(sock_t s);
// The last socket error code (errno or WSAGetLastError).
int lastError();
bool isInterrupted(int code);
bool isInProgress(int code);
// A non-blocking call found nothing to do (EAGAIN / WSAEWOULDBLOCK).
bool isWouldBlock(int code);
// The system's wording for a socket error code.
std::string errText(int code);
// The resolver's wording for a getaddrinfo result.
std::string gaiText(int rc);
bool setNonBlocking(sock_t s, bool on);
// poll/WSAPoll on one socket; returns as poll does.
int pollOne(sock_t s, short events, int timeoutMs, short* revents);

}  // namespace zv::platform::sys
