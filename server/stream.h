// The stepped data stream: cookie handshake, admission (busy, too many),
// the paced sender threads, keepalive and stop handling.
//
// A stream is sent only to the address and port that received the cookie
// and echoed it back, so nobody can point a stream at a third party.
#pragma once

#include <netinet/in.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "proto/proto.h"
#include "server/accounts.h"
#include "server/net.h"
#include "server/options.h"

namespace zv::diagd {

// What one stream sent: the finish packet and the run's log line say it.
struct StreamStats {
  std::uint32_t Total = 0;
  std::vector<std::uint32_t> PerStep;
  std::string Ended;  // "complete", "stop", "keepalive", "shutdown"
};

class Streams {
 public:
  Streams(const Options& o, Accounts& accounts);
  ~Streams();
  Streams(const Streams&) = delete;
  Streams& operator=(const Streams&) = delete;

  // Handlers for datagrams already parsed by the UDP loop. `side` is where
  // the datagram came in; replies and data leave from there.
  void onHello(const UdpSide& side, const sockaddr_in& from, const proto::Packet& p);
  void onStart(const UdpSide& side, const sockaddr_in& from, const proto::Packet& p, proto::ByteView d);
  void onKeepalive(const sockaddr_in& from, const proto::Packet& p, proto::ByteView d);
  void onStop(const sockaddr_in& from, const proto::Packet& p, proto::ByteView d);

  // Reaps finished senders and forgets stale cookies; the UDP loop calls
  // it a few times a second.
  void tick();

  // Ends every sender and waits for them.
  void stopAll();

  int running() const;

 private:
  struct Session;
  std::shared_ptr<Session> find(const sockaddr_in& from, const proto::Packet& p, proto::ByteView d);
  void run(Session& s, std::stop_token st);

  const Options& o_;
  Accounts& accounts_;
  SteadyClock::time_point started_;

  mutable std::mutex mu_;
  std::map<proto::CookieBytes, std::shared_ptr<Session>> sessions_;
  std::map<std::uint32_t, std::deque<SteadyClock::time_point>> admitted_;  // per client IPv4
};

}  // namespace zv::diagd
