/*
 * Turns the report records into JSON through json::Writer, with one writeJSON overload per record,
 * each writing its keys in a fixed order by chaining calls on an Obj. Obj opens the object when
 * constructed and closes it when destroyed. A nested record is written by rec, which calls that
 * record's writeJSON on the same writer. List fields go through list or listOmit, which choose
 * between null, an omitted key and an array. toJSON runs one record through a fresh writer and
 * returns its text.
 */
#include "client/report/report_json.h"

namespace zv {
namespace {

// Field writers. The "omit" variants leave the key out for the zero value.
struct Obj {
  json::Writer& w;
  explicit Obj(json::Writer& wr) : w(wr) { w.beginObject(); }
  // A temporary Obj(w) lives until the end of the full expression, so every chained member is
  // written before the '}'.
  ~Obj() { w.endObject(); }
  Obj(const Obj&) = delete;
  Obj& operator=(const Obj&) = delete;

  Obj& s(const char* k, const std::string& v) { w.key(k); w.string(v); return *this; }
  Obj& b(const char* k, bool v) { w.key(k); w.boolean(v); return *this; }
  Obj& i(const char* k, int64_t v) { w.key(k); w.integer(v); return *this; }
  Obj& n(const char* k, double v) { w.key(k); w.number(v); return *this; }
  // The omit variants drop the key for an empty string, false or 0, so a missing key stands for
  // that zero value.
  Obj& sOmit(const char* k, const std::string& v) { if (!v.empty()) s(k, v); return *this; }
  Obj& bOmit(const char* k, bool v) { if (v) b(k, v); return *this; }
  Obj& iOmit(const char* k, int64_t v) { if (v != 0) i(k, v); return *this; }

  template <class T>
  Obj& rec(const char* k, const T& v) { w.key(k); writeJSON(w, v); return *this; }
  template <class T>
  Obj& optRec(const char* k, const std::optional<T>& v) { if (v) rec(k, *v); return *this; }

  template <class T>
  Obj& list(const char* k, const List<T>& v) {
    w.key(k);
    // isNull holds only for a list that was never created and is empty. For example, a failed PC
    // query gives "adapters": null, but a query that found nothing gives [].
    if (v.isNull()) { w.null(); return *this; }
    items(v);
    return *this;
  }
  template <class T>
  Obj& listOmit(const char* k, const std::vector<T>& v) {
    // A plain vector has no created flag, so an empty one leaves the key out rather than writing
    // [] or null.
    if (v.empty()) return *this;
    w.key(k);
    items(v);
    return *this;
  }
  template <class T>
  void items(const std::vector<T>& v) {
    w.beginArray();
    for (const auto& e : v) item(e);
    w.endArray();
  }
  // There is no writeJSON for std::string. The exact non-template match is chosen over the
  // template, so string elements become JSON strings.
  void item(const std::string& e) { w.string(e); }
  template <class T>
  void item(const T& e) { writeJSON(w, e); }
};

}  // namespace

void writeJSON(json::Writer& w, const SystemInfo& v) { Obj(w).s("os", v.OS).s("build", v.Build).b("admin", v.Admin); }

void writeJSON(json::Writer& w, const Adapter& v) {
  Obj(w).s("name", v.Name).s("description", v.Description).s("status", v.Status).s("link_speed", v.LinkSpeed)
      .i("mtu", v.MTU).sOmit("vpn", v.VPN);
}

void writeJSON(json::Writer& w, const Route& v) {
  Obj(w).s("interface", v.Interface).s("next_hop", v.NextHop).i("metric", v.Metric);
}

void writeJSON(json::Writer& w, const NetProfile& v) { Obj(w).s("interface", v.Interface).s("category", v.Category); }

void writeJSON(json::Writer& w, const ProxyInfo& v) {
  Obj(w).b("enabled", v.Enabled).sOmit("server", v.Server).sOmit("auto_config", v.AutoConfig).sOmit("winhttp", v.WinHTTP);
}

void writeJSON(json::Writer& w, const FwProfile& v) {
  Obj(w).s("name", v.Name).b("enabled", v.Enabled).s("default_inbound", v.DefaultInbound);
}

void writeJSON(json::Writer& w, const FwRule& v) {
  Obj(w).s("name", v.Name).s("program", v.Program).s("action", v.Action).s("direction", v.Direction)
      .b("enabled", v.Enabled).s("profile", v.Profile).s("protocol", v.Protocol);
}

void writeJSON(json::Writer& w, const SecProduct& v) { Obj(w).s("name", v.Name).s("kind", v.Kind).b("enabled", v.Enabled); }

void writeJSON(json::Writer& w, const MoonlightInfo& v) {
  Obj(w).b("installed", v.Installed).sOmit("name", v.Name).b("zavro_client", v.ZAVRO).sOmit("path", v.Path)
      .sOmit("version", v.Version).b("running", v.Running).sOmit("settings", v.Settings).sOmit("other_path", v.OtherPath);
}

void writeJSON(json::Writer& w, const GPU& v) {
  Obj(w).s("name", v.Name).s("vendor", v.Vendor).sOmit("driver", v.Driver).iOmit("vram_mb", v.VRAMMB).b("display", v.Display);
}

void writeJSON(json::Writer& w, const DisplayInfo& v) { Obj(w).i("width", v.Width).i("height", v.Height).i("hz", v.Hz); }

void writeJSON(json::Writer& w, const HWInfo& v) {
  // If the GPU list was never filled, "gpus" is written as null.
  Obj(w).list("gpus", v.GPUs).s("cpu", v.CPU).i("cores", v.Cores).i("threads", v.Threads).i("ram_gb", v.RAMGB)
      .rec("display", v.Display);
}

void writeJSON(json::Writer& w, const TCPResult& v) {
  Obj(w).i("port", v.Port).b("ok", v.OK).b("server_seen", v.ServerSeen).n("rtt_ms", v.RTTms).sOmit("error", v.Error);
}

void writeJSON(json::Writer& w, const UDPResult& v) {
  Obj(w).i("port", v.Port).i("sent", v.Sent).i("recv", v.Recv).i("server_seen", v.ServerSeen).n("rtt_ms", v.RTTms)
      .sOmit("mapped_ip", v.MappedIP).sOmit("error", v.Error);
}

void writeJSON(json::Writer& w, const SizeResult& v) { Obj(w).i("size", v.Size).b("ok", v.OK); }

void writeJSON(json::Writer& w, const StreamStep& v) {
  Obj(w).i("kbps", v.Kbps).i("sent", v.Sent).i("recv", v.Recv).n("loss_pct", v.LossPct).n("mbps", v.Mbps);
}

void writeJSON(json::Writer& w, const StreamResult& v) {
  Obj(w).i("kbps", v.Kbps).i("port", v.Port).i("sent", v.Sent).i("recv", v.Recv).n("loss_pct", v.LossPct)
      .n("mbps", v.Mbps).n("max_gap_ms", v.MaxGapMs).n("delay_p95_ms", v.DelayP95Ms).i("reordered", v.Reordered)
      .sOmit("error", v.Error).listOmit("steps", v.Steps).i("max_ok_kbps", v.MaxOKKbps).bOmit("stopped", v.Stopped)
      .iOmit("queue_wait_sec", v.QueueWaitSec);
}

void writeJSON(json::Writer& w, const TargetResult& v) {
  // The Obj is named here so that the object stays open across the statements that write the port
  // map by hand.
  Obj o(w);
  o.s("host", v.Host).sOmit("resolved", v.Resolved);
  w.key("tcp");
  w.beginObject();
  // Ports are compared as text, so "47984" comes before "48010", and "8080" would come after both.
  for (const auto& [port, up] : v.TCP) {  // std::map: ascending key text
    w.key(port);
    w.boolean(up);
  }
  w.endObject();
  // These keys continue the same object after the inline "tcp" map.
  o.b("sunshine_answered", v.Sunshine).sOmit("error", v.Error);
}

void writeJSON(json::Writer& w, const PeerResult& v) {
  // The probe lists of a peer can be null, empty or filled, and "stream" is left out when no
  // stream result exists.
  Obj(w).s("name", v.Name).s("host", v.Host).b("ok", v.OK).sOmit("error", v.Error).sOmit("public_ip", v.PublicIP)
      .b("seen_fetched", v.SeenFetched).list("tcp", v.TCP).list("udp", v.UDP).list("udp_sizes", v.Sizes)
      .n("udp_loss_pct", v.LossPct).n("udp_jitter_ms", v.JitterMs).n("udp_avg_rtt_ms", v.AvgRTTms)
      .optRec("stream", v.Stream);
}

void writeJSON(json::Writer& w, const NetIface& v) {
  Obj(w).s("name", v.Name).sOmit("desc", v.Desc).s("kind", v.Kind).s("ip", v.IP).b("gateway", v.Gateway)
      .b("default", v.Default);
}

void writeJSON(json::Writer& w, const MLSettings& v) {
  Obj(w).b("found", v.Found).i("width", v.Width).i("height", v.Height).i("fps", v.FPS).i("bitrate_kbps", v.Bitrate)
      .i("codec", v.Codec).i("decoder", v.Decoder);
}

void writeJSON(json::Writer& w, const PCInfo& v) {
  // Errors is a plain vector, so "errors" appears only when at least one was recorded.
  Obj(w).rec("system", v.System).list("adapters", v.Adapters).list("default_routes", v.Routes)
      .list("net_profiles", v.Profiles).rec("proxy", v.Proxy).list("vpn_processes", v.VPNProcesses)
      .list("firewall_profiles", v.FwProfiles).list("moonlight_rules", v.FwRules)
      .list("security_products", v.Security).rec("moonlight", v.Moonlight).rec("hardware", v.Hardware)
      .rec("moonlight_settings", v.MLSettings).listOmit("errors", v.Errors);
}

void writeJSON(json::Writer& w, const NetResults& v) {
  // "via", "target" and "stream" are left out when absent, and "peers" when empty, so the key set
  // varies between runs.
  Obj(w).s("test_id", v.TestID).optRec("via", v.Via).b("dns_ok", v.DNSOK).sOmit("dns_error", v.DNSError)
      .b("site_ok", v.SiteOK).sOmit("site_error", v.SiteError).s("diag_addr", v.DiagAddr).b("diag_ok", v.DiagOK)
      .sOmit("diag_error", v.DiagError).sOmit("public_ip", v.PublicIP).b("seen_fetched", v.SeenFetched)
      .list("tcp", v.TCP).list("udp", v.UDP).list("udp_sizes", v.Sizes).n("udp_loss_pct", v.LossPct)
      .n("udp_jitter_ms", v.JitterMs).n("udp_avg_rtt_ms", v.AvgRTTms).optRec("target", v.Target)
      .sOmit("diag_name", v.DiagName).optRec("stream", v.Stream).listOmit("peers", v.Peers);
}

void writeJSON(json::Writer& w, const Finding& v) {
  Obj(w).sOmit("area", v.Area).s("level", v.Level).s("title", v.Title).s("text", v.Text).sOmit("fix", v.Fix);
}

void writeJSON(json::Writer& w, const MLAdvice& v) {
  Obj(w).rec("current", v.Current).rec("recommended", v.Recommended).list("changes", v.Changes)
      .list("reasons", v.Reasons).s("gpu", v.GPU).b("hw_decode", v.HWDecode).b("hevc", v.HEVC)
      .b("weak_gpu", v.WeakGPU).b("important", v.Important);
}

void writeJSON(json::Writer& w, const Report& v) {
  // Without advice the "moonlight_advice" key is left out, and never-created findings are written
  // as null.
  Obj(w).s("app", v.App).s("time", v.Time).rec("pc", v.PC).rec("net", v.Net).optRec("moonlight_advice", v.Advice)
      .list("findings", v.Findings);
}

std::string toJSON(const Report& r, JsonForm form) {
  // The Indented form turns on line breaks, one blank per level and ": " after keys. The Compact
  // form has no whitespace.
  json::Writer w(form == JsonForm::Indented);
  writeJSON(w, r);
  // take moves the text out of the writer, which is discarded straight after.
  return w.take();
}

std::string toJSON(const MLSettings& s, JsonForm form) {
  json::Writer w(form == JsonForm::Indented);
  writeJSON(w, s);
  return w.take();
}

}  // namespace zv
