// TCP and UDP echo probes against a diagnostic server: TCP greetings,
// UDP echo exchanges, packet sizes and a quality burst.
//
// Every probe writes its failures into its results and never fails as a
// whole. Addresses are IP address texts (already resolved).
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "client/report/model.h"
#include "platform/net.h"

namespace zv {

// ---- TCP ---------------------------------------------------------------

// One task per port, all at once; results in the order of ports.
std::vector<TCPResult> testTCP(const std::string& addr, const std::vector<int64_t>& ports,
                               const std::string& testID);

// The greeting exchange on a connected socket: reads the server's first line
// (must begin with "ZVDP OK"), then sends "ZVDP <testID>\n" and reads one
// more line whose outcome is ignored. The error for a missing or wrong
// greeting is "нет ответа сервера: " plus the read error (nothing after the
// colon and blank when the line arrived but was wrong). greetedAt, when
// given, receives the moment the greeting line was complete.
Status tcpGreeting(platform::Socket& s, const std::string& testID, platform::SteadyTime deadline,
                   platform::SteadyTime* greetedAt = nullptr);

// ---- UDP ---------------------------------------------------------------

struct udpOutcome {
  int64_t sent = 0;
  int64_t recv = 0;                 // distinct replies
  std::vector<double> rttsMs;       // in order of arrival
  std::string seenIP;               // from the last counted reply
  std::optional<Error> err;         // opening the socket, or the first failed send
};

// The engine of the three UDP probes: count echo requests of size bytes,
// pause after each, a receiver running beside the sender that gives up when
// nothing arrives for replyLimit or when every request was answered.
udpOutcome udpExchange(const std::string& addr, int port, const std::string& testID, int count, int size,
                       std::chrono::milliseconds pause, std::chrono::milliseconds replyLimit);

// One task per port, all at once: 4 requests of 120 bytes, 60 ms apart.
std::vector<UDPResult> testUDP(const std::string& addr, const std::vector<int64_t>& ports,
                               const std::string& testID);

// Sizes 576, 1200, 1400, 1472 in this order, one after the other.
std::vector<SizeResult> testSizes(const std::string& addr, int port, const std::string& testID);

struct qualityResult {
  double LossPct = 0;
  double JitterMs = 0;
  double AvgRTTms = 0;
};

// 100 requests of 200 bytes, 20 ms apart.
qualityResult testQuality(const std::string& addr, int port, const std::string& testID);

// The figures of a quality run from its outcome (loss 100 when nothing
// was sent).
qualityResult qualityFrom(const udpOutcome& o);

// Mean cut (not rounded) to 0.1; 0 for an empty list.
double meanCut(const std::vector<double>& v);

}  // namespace zv
