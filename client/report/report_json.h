// The report's JSON form. Keys follow the record tables: declaration order,
// "omit" fields left out when empty/false/0/absent, never-created lists as
// null and created empty ones as [].
#pragma once

#include <string>

#include "client/report/json_writer.h"
#include "client/report/model.h"

namespace zv {

enum class JsonForm { Indented, Compact };

std::string toJSON(const Report& r, JsonForm form);
std::string toJSON(const MLSettings& s, JsonForm form);

// Single records, for documents that embed them (the settings backup).
void writeJSON(json::Writer& w, const Report& v);
void writeJSON(json::Writer& w, const PCInfo& v);
void writeJSON(json::Writer& w, const NetResults& v);
void writeJSON(json::Writer& w, const MLSettings& v);
void writeJSON(json::Writer& w, const MLAdvice& v);
void writeJSON(json::Writer& w, const Finding& v);
void writeJSON(json::Writer& w, const NetIface& v);
void writeJSON(json::Writer& w, const StreamResult& v);
void writeJSON(json::Writer& w, const PeerResult& v);
void writeJSON(json::Writer& w, const TargetResult& v);
void writeJSON(json::Writer& w, const SystemInfo& v);
void writeJSON(json::Writer& w, const Adapter& v);
void writeJSON(json::Writer& w, const Route& v);
void writeJSON(json::Writer& w, const NetProfile& v);
void writeJSON(json::Writer& w, const ProxyInfo& v);
void writeJSON(json::Writer& w, const FwProfile& v);
void writeJSON(json::Writer& w, const FwRule& v);
void writeJSON(json::Writer& w, const SecProduct& v);
void writeJSON(json::Writer& w, const MoonlightInfo& v);
void writeJSON(json::Writer& w, const GPU& v);
void writeJSON(json::Writer& w, const DisplayInfo& v);
void writeJSON(json::Writer& w, const HWInfo& v);
void writeJSON(json::Writer& w, const TCPResult& v);
void writeJSON(json::Writer& w, const UDPResult& v);
void writeJSON(json::Writer& w, const SizeResult& v);
void writeJSON(json::Writer& w, const StreamStep& v);

}  // namespace zv
