// The analysis of one finished check: a fixed sequence of rules over the
// PCInfo and the NetResults, each appending at most a few findings under the
// section that is current when it fires, then the findings ordered by level.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "client/report/model.h"

namespace zv {

// The add operation handed to the analysers: level, title, text, fix code.
using AddFinding = std::function<void(std::string level, std::string title, std::string text, std::string fix)>;

// Findings collected under a current section key.
class FindingList {
 public:
  // Section key ("net", "pc", "sites", "client", "target") for the findings
  // added from now on.
  void setArea(std::string area) { area_ = std::move(area); }
  void addFinding(std::string level, std::string title, std::string text, std::string fix = "");
  // An add operation bound to this list (valid while the list lives).
  AddFinding adder();
  const std::vector<Finding>& items() const { return items_; }
  std::vector<Finding> take() { return std::move(items_); }

 private:
  std::string area_ = "net";
  std::vector<Finding> items_;
};

// How the main server's UDP ports fared. Every UDP entry is in exactly one
// class: working (a reply came back), one-way (no reply, but the server's
// fetched account counted packets on the port) or unreached.
struct UDPClasses {
  std::vector<int64_t> working;
  std::vector<int64_t> oneWay;
  std::vector<int64_t> unreached;
  size_t total() const { return working.size() + oneWay.size() + unreached.size(); }
};
UDPClasses udpClasses(const NetResults& net);

// Every rule in its fixed order; the result is ordered by level (stable).
// When nothing at all fired, the one "ok" finding "Проблем не найдено".
std::vector<Finding> analyze(const PCInfo& pc, const NetResults& net);

}  // namespace zv
