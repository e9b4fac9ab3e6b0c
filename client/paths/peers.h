// Other sites of the service: which to check, and the check of one site
// (its hello, then the same path run as the main server).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/text.h"
#include "client/paths/path_run.h"
#include "client/report/model.h"

namespace zv {

// Most sites taken from a hello; ZAVRO_DIAG_PEERS is not cut.
inline constexpr size_t kMaxHelloPeers = 5;

// The sites to check: the entries of ZAVRO_DIAG_PEERS when it is set and
// not empty (replacing the hello's list, even by none), else the hello's
// list cut to its first 5.
std::vector<peerEntry> peersFrom(const helloResp& hello);

// The same with the variable's value given (none: not set). Entries are
// "name=host:port" or "name=[v6]:port" separated by ";"; a piece without
// "=", without a port, or with a port that is not a number is dropped.
std::vector<peerEntry> peersFrom(const helloResp& hello, const std::optional<std::string>& envPeers);

// Checks one site: hello at http://host:port/api/v1/hello, then, when the
// hello names both UDP and TCP ports, the path run against the site.
// Never fails: a failed hello is recorded in Error with no probe results,
// and so is a port outside 1..65535 (a hello may name any number).
PeerResult runPeer(const std::string& name, const std::string& host, int64_t apiPort, const std::string& testID,
                   const Progress& progress);

}  // namespace zv
