// Command-line settings of zavro-diagd: what it serves and the fault
// switches that tests use to imitate a bad path or a bad server.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/result.h"

namespace zv::diagd {

struct Peer {
  std::string Name;
  std::string Host;
  int APIPort = 0;
};

// Faults a test can switch on. Every one is off by default.
struct Faults {
  std::set<int> DropRepliesOn;     // echo requests counted but never answered
  bool DoubleReplies = false;      // every echo answered twice
  int MaxEchoSize = 0;             // > 0: larger echo requests are dropped unseen
  int ReplyDelayMs = 0;            // fixed delay of echo replies
  int ReplyJitterMs = 0;           // plus a random 0..jitter ms, so replies reorder
  int StreamLossFrom = -1;         // >= 0: data of this step and later is dropped
  int StreamLossPct = 100;         //   at this rate (still counted as sent)
  bool AlwaysBusy = false;         // every start answered busy (reason 1)
  int BusyForSec = 0;              // busy for the first N seconds after start-up
  bool AlwaysTooMany = false;      // every start answered busy (reason 2)
  bool ShortCookie = false;        // stream cookie packets of 30 bytes
  bool IgnoreHello = false;        // stream hellos get no answer
  bool IgnoreStart = false;        // stream starts get no answer
  bool BadGreeting = false;        // TCP greeting line that is not "ZVDP OK"
  bool NoGreeting = false;         // TCP connections get no line at all
  int HelloStatus = 0;             // non-zero: hello answers this HTTP status
  int SeenStatus = 0;              // non-zero: seen answers this HTTP status
};

struct Options {
  std::string Bind = "0.0.0.0";
  int APIPort = 8790;
  std::string Name;  // empty: the host name
  std::vector<int> UDPPorts;
  std::vector<int> TCPPorts;
  bool Stream = true;
  std::vector<Peer> Peers;
  int MaxStreams = 2;
  int StreamsPerAddr = 10;      // admitted streams per client address ...
  int StreamsWindowSec = 600;   // ... within this window before "too many"
  int KeepaliveTimeoutMs = 1500;
  int AccountTTLSec = 3600;
  int MaxAccounts = 100000;
  std::uint32_t MaxKbps = 200000;
  std::uint32_t MaxDurationMs = 30000;
  bool RealtimePacing = true;   // stream senders ask for SCHED_RR priority 1
  Faults Fault;
  bool Help = false;
};

// Parses argv[1..]. Errors name the flag and what was wrong with it.
Result<Options> parseOptions(const std::vector<std::string>& args);

// The --help text.
std::string usage();

// A comma-separated list of ports 1..65535 ("3478,47998-48010" ranges
// allowed); error on anything else or an empty list.
Result<std::vector<int>> parsePortList(const std::string& text);

// NAME=HOST:PORT, IPv6 hosts in brackets.
Result<Peer> parsePeer(const std::string& text);

}  // namespace zv::diagd
