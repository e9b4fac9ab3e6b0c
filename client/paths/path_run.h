// The path run against one diagnostic server: TCP, UDP, sizes, quality,
// the stream test when offered, then the server's own account of what
// reached it (the seen cross-check). Also the diagnostic server's HTTP
// records (hello and seen), shared by the main run and the other sites.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/text.h"
#include "client/report/json_read.h"
#include "client/report/model.h"

namespace zv {

// ---- diagnostic server HTTP records ------------------------------------

struct peerEntry {
  std::string Name;
  std::string Host;
  int64_t APIPort = 0;
};

// Answer of GET /api/v1/hello.
struct helloResp {
  std::string IP;
  std::string Name;
  std::vector<int64_t> UDPPorts;
  std::vector<int64_t> TCPPorts;
  bool Stream = false;
  std::vector<peerEntry> Peers;
};

struct seenCount {
  int64_t Count = 0;
};

// Answer of GET /api/v1/seen/<test ID>: per port in decimal.
struct seenResp {
  std::map<std::string, seenCount> UDP;
  std::map<std::string, seenCount> TCP;
};

void readJSON(const json::Value& v, peerEntry& out, json::Decoder& d);
void readJSON(const json::Value& v, helloResp& out, json::Decoder& d);
void readJSON(const json::Value& v, seenCount& out, json::Decoder& d);
void readJSON(const json::Value& v, seenResp& out, json::Decoder& d);

// ---- path run ----------------------------------------------------------

// The fields NetResults and PeerResult share.
struct PathResult {
  List<TCPResult> TCP;
  List<UDPResult> UDP;
  List<SizeResult> Sizes;
  double LossPct = 0;
  double JitterMs = 0;
  double AvgRTTms = 0;
  bool SeenFetched = false;
  std::optional<StreamResult> Stream;

  // Moves the shared fields into a NetResults or a PeerResult.
  template <class Into>
  void moveInto(Into& r) && {
    r.TCP = std::move(TCP);
    r.UDP = std::move(UDP);
    r.Sizes = std::move(Sizes);
    r.LossPct = LossPct;
    r.JitterMs = JitterMs;
    r.AvgRTTms = AvgRTTms;
    r.SeenFetched = SeenFetched;
    r.Stream = std::move(Stream);
  }
};

struct echoPortPair {
  int64_t size = 0;
  int64_t quality = 0;
};

// The size and quality ports from the UDP list with 3478 left out.
echoPortPair echoPorts(const std::vector<int64_t>& udpPorts);

// Fills ServerSeen of every TCP and UDP entry from the account (0 / false
// for ports it does not list).
void applySeen(const seenResp& seen, PathResult& r);

// "http://<host:port>/api/v1/seen/<testID>".
std::string seenURL(const std::string& host, int apiPort, const std::string& testID);

// Never fails: each probe records its own errors; SeenFetched tells whether
// any seen host answered.
PathResult runPath(const std::string& prefix, const std::string& addr, const std::vector<std::string>& seenHosts,
                   int apiPort, bool stream, const std::vector<int64_t>& udpPorts,
                   const std::vector<int64_t>& tcpPorts, const std::string& testID, const Progress& progress);

}  // namespace zv
