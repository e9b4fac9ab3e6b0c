// The rules about the PC itself and the streaming client, run by analyze at
// fixed points of its sequence. u is the number of the main server's UDP
// results, w the number of those that got a reply.
#pragma once

#include "client/report/model.h"
#include "client/verdict/analyze.h"

namespace zv {

// VPN and bypass programs, then the system proxy.
void pcRulesFirst(const PCInfo& pc, const NetResults& net, size_t u, size_t w, const AddFinding& add);

// Firewall block rules, the missing allow rule, an old version, no client.
void clientRules(const PCInfo& pc, const AddFinding& add);

// Antivirus of other makers, public network profile, small MTU.
void pcRulesSecond(const PCInfo& pc, size_t u, size_t w, const AddFinding& add);

}  // namespace zv
