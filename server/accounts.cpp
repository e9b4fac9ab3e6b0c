/*
 * Keeps a per-test-ID tally, under one mutex, of what reached the server: UDP datagrams and
 * greeted TCP connections by port, plus short stream notes. Every counting call goes through
 * touch, which creates the entry on first sight, evicts the least recently touched entry when the
 * table is full, and refreshes its time stamp. seen marks an entry fetched and returns a copy.
 * expire later drops stale entries and hands back only the never-fetched ones, so the caller can
 * still log each run once.
 */
#include "server/accounts.h"

#include <algorithm>

namespace zv::diagd {

// Must be called with mu_ held; every public caller takes the lock first. From is set only when
// the entry is created, so later addresses for the same ID never replace it.
Account& Accounts::touch(const std::string& id, const std::string& from, SteadyClock::time_point now) {
  auto it = byID_.find(id);
  if (it == byID_.end()) {
    if (byID_.size() >= max_) {
      // Full: forget the least recently touched run so a flood of made-up
      // IDs cannot grow the table without bound.
      auto oldest = std::min_element(byID_.begin(), byID_.end(),
                                     [](const auto& a, const auto& b) { return a.second.Touched < b.second.Touched; });
      byID_.erase(oldest);
    }
    it = byID_.emplace(id, Account{}).first;
    it->second.From = from;
  }
  it->second.Touched = now;
  return it->second;
}

void Accounts::countUDP(const std::string& id, int port, const std::string& from, SteadyClock::time_point now) {
  std::lock_guard lk(mu_);
  ++touch(id, from, now).UDP[port];
}

void Accounts::countTCP(const std::string& id, int port, const std::string& from, SteadyClock::time_point now) {
  std::lock_guard lk(mu_);
  ++touch(id, from, now).TCP[port];
}

void Accounts::noteStream(const std::string& id, std::string note, SteadyClock::time_point now) {
  std::lock_guard lk(mu_);
  auto& a = touch(id, "", now);
  // At most 16 notes are kept per ID; later ones are dropped without error.
  if (a.Streams.size() < 16) a.Streams.push_back(std::move(note));
}

std::optional<Account> Accounts::seen(const std::string& id, bool* firstQuery) {
  std::lock_guard lk(mu_);
  auto it = byID_.find(id);
  if (it == byID_.end()) return std::nullopt;
  if (firstQuery) *firstQuery = !it->second.Queried;
  it->second.Queried = true;
  return it->second;
}

std::vector<std::pair<std::string, Account>> Accounts::expire(SteadyClock::time_point now) {
  std::vector<std::pair<std::string, Account>> unqueried;
  std::lock_guard lk(mu_);
  for (auto it = byID_.begin(); it != byID_.end();) {
    if (now - it->second.Touched >= ttl_) {
      // Fetched runs were already logged by the seen handler, so only unfetched ones are moved out
      // for the caller to log.
      if (!it->second.Queried) unqueried.emplace_back(it->first, std::move(it->second));
      it = byID_.erase(it);
    } else {
      ++it;
    }
  }
  return unqueried;
}

std::size_t Accounts::size() const {
  std::lock_guard lk(mu_);
  return byID_.size();
}

std::string runSummary(const std::string& id, const Account& a) {
  auto total = [](const std::map<int, std::int64_t>& m) {
    std::int64_t n = 0;
    for (const auto& [port, c] : m) n += c;
    return n;
  };
  // An entry first created by noteStream has an empty From, shown as "?".
  std::string s = "run " + id + " from " + (a.From.empty() ? "?" : a.From) + ": tcp " +
                  std::to_string(a.TCP.size()) + " ports (" + std::to_string(total(a.TCP)) + " conns), udp " +
                  std::to_string(a.UDP.size()) + " ports (" + std::to_string(total(a.UDP)) + " datagrams)";
  if (a.Streams.empty()) {
    s += ", no stream";
  } else {
    for (const auto& n : a.Streams) s += ", stream " + n;
  }
  if (!a.Queried) s += ", seen never fetched";
  return s;
}

}  // namespace zv::diagd
