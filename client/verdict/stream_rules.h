// Findings about the video-like stream tests and the service's other sites.
// Each appends through the add operation it is given, so its findings carry
// the section that is current in the caller.
#pragma once

#include <optional>
#include <string>

#include "client/report/model.h"
#include "client/verdict/analyze.h"

namespace zv {

// One finding about a stream test (none when it is absent). siteName empty
// means the main diagnostic server. A stepped test goes to stepFindings.
// udpWorks says whether single UDP packets came back from the same place:
// when none did, a stream that never arrived is no news (the UDP finding
// tells it) and its wording, "single packets pass", would be false, so it
// gives no finding.
void streamFindings(const std::optional<StreamResult>& s, const std::string& siteName, const AddFinding& add,
                    bool udpWorks = true);

// One finding about a stepped test (s.Steps not empty); place names where
// the stream came from.
void stepFindings(const StreamResult& s, const std::string& place, const AddFinding& add, bool udpWorks = true);

// The findings about one other site; mainUDPWorks says whether the main
// server's UDP worked on at least one port.
void peerFindings(bool mainUDPWorks, const AddFinding& add, const PeerResult& p);

}  // namespace zv
