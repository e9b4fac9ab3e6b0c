// What reached the server, per test ID: datagrams per UDP port, greeted
// connections per TCP port, and a note of each stream sent. The seen
// endpoint reads it; entries expire after a while so the table stays small
// whatever the clients send.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace zv::diagd {

using SteadyClock = std::chrono::steady_clock;

struct Account {
  std::map<int, std::int64_t> UDP;  // port -> datagrams
  std::map<int, std::int64_t> TCP;  // port -> greeted connections
  std::string From;                 // the first client address seen
  std::vector<std::string> Streams; // one short note per stream sent
  bool Queried = false;             // the seen account was fetched
  SteadyClock::time_point Touched;
};

class Accounts {
 public:
  Accounts(std::chrono::seconds ttl, std::size_t maxAccounts) : ttl_(ttl), max_(maxAccounts) {}

  void countUDP(const std::string& id, int port, const std::string& from, SteadyClock::time_point now);
  void countTCP(const std::string& id, int port, const std::string& from, SteadyClock::time_point now);
  void noteStream(const std::string& id, std::string note, SteadyClock::time_point now);

  // The account of one test ID, none when unknown. `firstQuery` is set
  // when this is the first fetch (the run is then logged once).
  std::optional<Account> seen(const std::string& id, bool* firstQuery);

  // Removes accounts untouched for the TTL and hands back those nobody
  // fetched, so each run is still logged once.
  std::vector<std::pair<std::string, Account>> expire(SteadyClock::time_point now);

  std::size_t size() const;

 private:
  Account& touch(const std::string& id, const std::string& from, SteadyClock::time_point now);

  mutable std::mutex mu_;
  std::unordered_map<std::string, Account> byID_;
  std::chrono::seconds ttl_;
  std::size_t max_;
};

// One log line about a run: "run ID from ADDR: tcp 6 ports (6 conns), udp
// 27 ports (240 datagrams), stream ...".
std::string runSummary(const std::string& id, const Account& a);

}  // namespace zv::diagd
