// The path run against one diagnostic server and the seen cross-check.
#include <algorithm>
#include <thread>

#include "client/netbind/netbind.h"
#include "client/paths/path_run.h"
#include "client/probes/probes.h"
#include "client/probes/stream_test.h"

namespace zv {

void readJSON(const json::Value& v, peerEntry& out, json::Decoder& d) {
  if (!d.object(v, "peerEntry")) return;
  d.field(v, "name", out.Name);
  d.field(v, "host", out.Host);
  d.field(v, "api_port", out.APIPort);
}

void readJSON(const json::Value& v, helloResp& out, json::Decoder& d) {
  if (!d.object(v, "helloResp")) return;
  d.field(v, "ip", out.IP);
  d.field(v, "name", out.Name);
  d.field(v, "udp_ports", out.UDPPorts);
  d.field(v, "tcp_ports", out.TCPPorts);
  d.field(v, "stream", out.Stream);
  d.field(v, "peers", out.Peers);
}

void readJSON(const json::Value& v, seenCount& out, json::Decoder& d) {
  if (!d.object(v, "seenCount")) return;
  d.field(v, "count", out.Count);
}

void readJSON(const json::Value& v, seenResp& out, json::Decoder& d) {
  if (!d.object(v, "seenResp")) return;
  d.field(v, "udp", out.UDP);
  d.field(v, "tcp", out.TCP);
}

echoPortPair echoPorts(const std::vector<int64_t>& udpPorts) {
  std::vector<int64_t> left;
  for (int64_t p : udpPorts)
    if (p != 3478) left.push_back(p);
  if (left.size() >= 3) return {left[1], left[2]};
  if (!left.empty()) return {left.front(), left.back()};
  return {47999, 48000};
}

void applySeen(const seenResp& seen, PathResult& r) {
  for (auto& u : r.UDP) {
    auto it = seen.UDP.find(std::to_string(u.Port));
    u.ServerSeen = it == seen.UDP.end() ? 0 : it->second.Count;
  }
  for (auto& t : r.TCP) {
    auto it = seen.TCP.find(std::to_string(t.Port));
    t.ServerSeen = it != seen.TCP.end() && it->second.Count > 0;
  }
}

std::string seenURL(const std::string& host, int apiPort, const std::string& testID) {
  return "http://" + joinHostPort(host, apiPort) + "/api/v1/seen/" + testID;
}

PathResult runPath(const std::string& prefix, const std::string& addr, const std::vector<std::string>& seenHosts,
                   int apiPort, bool stream, const std::vector<int64_t>& udpPorts,
                   const std::vector<int64_t>& tcpPorts, const std::string& testID, const Progress& progress) {
  auto say = [&](const std::string& text) {
    if (progress) progress(prefix + text);
  };
  PathResult r;

  say("TCP: порты стриминга");
  r.TCP = testTCP(addr, tcpPorts, testID);

  say("UDP: порты стриминга");
  r.UDP = testUDP(addr, udpPorts, testID);

  say("UDP: размер пакетов и стабильность");
  const auto ports = echoPorts(udpPorts);
  // A port outside 0..65535 (from a hello) must fail as itself rather than
  // wrap into some other port; -1 is refused by the socket layer.
  auto asPort = [](int64_t p) { return p < 0 || p > 65535 ? -1 : static_cast<int>(p); };
  r.Sizes = testSizes(addr, asPort(ports.size), testID);
  const auto q = testQuality(addr, asPort(ports.quality), testID);
  r.LossPct = q.LossPct;
  r.JitterMs = q.JitterMs;
  r.AvgRTTms = q.AvgRTTms;

  if (stream) {
    say("UDP: поток как у видео");
    // The stream test on the quality port: 10..50 Mbit/s in 5 steps over
    // 6 s of 1392-byte packets; its queue messages go through `say` so
    // they carry the prefix.
    r.Stream = testStream(addr, asPort(ports.quality), testID, 50000, 6000, 1392, 5, say);
  }

  say("Что дошло до сервера");
  // The server counts the last datagrams a moment after they arrive.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  seenResp seen;
  for (const auto& host : seenHosts) {
    seenResp attempt;
    if (getJSON(seenURL(host, apiPort, testID), attempt).has_value()) {
      seen = std::move(attempt);
      r.SeenFetched = true;
      break;
    }
  }
  applySeen(seen, r);
  return r;
}

}  // namespace zv
