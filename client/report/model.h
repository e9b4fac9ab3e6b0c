// The report records: what one check run learnt about the PC and the
// network, the findings and the settings advice. Plain values; a Report owns
// everything below it. JSON keys and their order live in report_json.cpp and
// follow the field order here.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zv {

// A list that remembers whether it was ever created. A list that was never
// created (a PC query that failed, the probes of a peer whose hello failed)
// is written to JSON as null; a created empty one as []. Adding an element
// creates it.
template <class T>
class List : public std::vector<T> {
 public:
  List() = default;
  List(std::vector<T> v) : std::vector<T>(std::move(v)), made_(true) {}  // NOLINT: implicit on purpose
  List(std::initializer_list<T> v) : std::vector<T>(v), made_(true) {}
  List& operator=(std::vector<T> v) {
    std::vector<T>::operator=(std::move(v));
    made_ = true;
    return *this;
  }
  // A braced list would otherwise match both the vector and the copy
  // assignment.
  List& operator=(std::initializer_list<T> v) { return *this = std::vector<T>(v); }
  // Marks the list as existing even while it holds nothing.
  void create() { made_ = true; }
  bool isNull() const { return !made_ && this->empty(); }

 private:
  bool made_ = false;
};

struct SystemInfo {
  std::string OS;
  std::string Build;
  bool Admin = false;
};

struct Adapter {
  std::string Name;
  std::string Description;
  std::string Status;
  std::string LinkSpeed;
  int64_t MTU = 0;
  std::string VPN;
};

struct Route {
  std::string Interface;
  std::string NextHop;
  int64_t Metric = 0;
};

struct NetProfile {
  std::string Interface;
  std::string Category;
};

struct ProxyInfo {
  bool Enabled = false;
  std::string Server;
  std::string AutoConfig;
  std::string WinHTTP;
};

struct FwProfile {
  std::string Name;
  bool Enabled = false;
  std::string DefaultInbound;
};

struct FwRule {
  std::string Name;
  std::string Program;
  std::string Action;
  std::string Direction;
  bool Enabled = false;
  std::string Profile;
  std::string Protocol;
};

struct SecProduct {
  std::string Name;
  std::string Kind;
  bool Enabled = false;
};

struct MoonlightInfo {
  bool Installed = false;
  std::string Name;
  bool ZAVRO = false;
  std::string Path;
  std::string Version;
  bool Running = false;
  std::string Settings;
  std::string OtherPath;
};

struct GPU {
  std::string Name;
  std::string Vendor;
  std::string Driver;
  int64_t VRAMMB = 0;
  bool Display = false;
};

struct DisplayInfo {
  int64_t Width = 0;
  int64_t Height = 0;
  int64_t Hz = 0;
};

struct HWInfo {
  List<GPU> GPUs;
  std::string CPU;
  int64_t Cores = 0;
  int64_t Threads = 0;
  int64_t RAMGB = 0;
  DisplayInfo Display;
};

struct MLSettings {
  bool Found = false;
  int64_t Width = 0;
  int64_t Height = 0;
  int64_t FPS = 0;
  int64_t Bitrate = 0;
  int64_t Codec = 0;
  int64_t Decoder = 0;
  bool operator==(const MLSettings&) const = default;
};

struct PCInfo {
  SystemInfo System;
  List<Adapter> Adapters;
  List<Route> Routes;
  List<NetProfile> Profiles;
  ProxyInfo Proxy;
  List<std::string> VPNProcesses;
  List<FwProfile> FwProfiles;
  List<FwRule> FwRules;
  List<SecProduct> Security;
  MoonlightInfo Moonlight;
  HWInfo Hardware;
  ::zv::MLSettings MLSettings;
  std::vector<std::string> Errors;
};

struct NetIface {
  std::string Name;
  std::string Desc;
  std::string Kind;
  std::string IP;
  bool Gateway = false;
  bool Default = false;
  bool operator==(const NetIface&) const = default;
};

struct TCPResult {
  int64_t Port = 0;
  bool OK = false;
  bool ServerSeen = false;
  double RTTms = 0;
  std::string Error;
};

struct UDPResult {
  int64_t Port = 0;
  int64_t Sent = 0;
  int64_t Recv = 0;
  int64_t ServerSeen = 0;
  double RTTms = 0;
  std::string MappedIP;
  std::string Error;
};

struct SizeResult {
  int64_t Size = 0;
  bool OK = false;
};

struct StreamStep {
  int64_t Kbps = 0;
  int64_t Sent = 0;
  int64_t Recv = 0;
  double LossPct = 0;
  double Mbps = 0;
};

struct StreamResult {
  int64_t Kbps = 0;
  int64_t Port = 0;
  int64_t Sent = 0;
  int64_t Recv = 0;
  double LossPct = 0;
  double Mbps = 0;
  double MaxGapMs = 0;
  double DelayP95Ms = 0;
  int64_t Reordered = 0;
  std::string Error;
  std::vector<StreamStep> Steps;
  int64_t MaxOKKbps = 0;
  bool Stopped = false;
  int64_t QueueWaitSec = 0;
};

struct TargetResult {
  std::string Host;
  std::string Resolved;
  std::map<std::string, bool> TCP;  // ordered by key text, as written
  bool Sunshine = false;
  std::string Error;
};

struct PeerResult {
  std::string Name;
  std::string Host;
  bool OK = false;
  std::string Error;
  std::string PublicIP;
  bool SeenFetched = false;
  List<TCPResult> TCP;
  List<UDPResult> UDP;
  List<SizeResult> Sizes;
  double LossPct = 0;
  double JitterMs = 0;
  double AvgRTTms = 0;
  std::optional<StreamResult> Stream;
};

struct NetResults {
  std::string TestID;
  std::optional<NetIface> Via;
  bool DNSOK = false;
  std::string DNSError;
  bool SiteOK = false;
  std::string SiteError;
  std::string DiagAddr;
  bool DiagOK = false;
  std::string DiagError;
  std::string PublicIP;
  bool SeenFetched = false;
  List<TCPResult> TCP;
  List<UDPResult> UDP;
  List<SizeResult> Sizes;
  double LossPct = 0;
  double JitterMs = 0;
  double AvgRTTms = 0;
  std::optional<TargetResult> Target;
  std::string DiagName;
  std::optional<StreamResult> Stream;
  std::vector<PeerResult> Peers;
};

struct Finding {
  std::string Area;
  std::string Level;
  std::string Title;
  std::string Text;
  std::string Fix;
};

struct MLAdvice {
  MLSettings Current;
  MLSettings Recommended;
  List<std::string> Changes;
  List<std::string> Reasons;
  std::string GPU;
  bool HWDecode = false;
  bool HEVC = false;
  bool WeakGPU = false;
  bool Important = false;
};

inline constexpr const char* kAppName = "zavro_check 1.6.0";

struct Report {
  std::string App = kAppName;
  std::string Time;
  PCInfo PC;
  NetResults Net;
  std::optional<MLAdvice> Advice;
  List<Finding> Findings;
};

}  // namespace zv
