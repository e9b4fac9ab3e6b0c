/*
 * Turns command-line words into Options. Defaults come first, with the port lists from proto, and
 * then each flag is applied in order. Value flags live in a map of parser callbacks that write
 * straight into o through captured references; bare switches live in a map of bool pointers. Value
 * flags accept both --flag=value and --flag value. Helpers parse plain integers strictly, port
 * lists with ranges, and peers as NAME=HOST:PORT. Any bad word stops parsing with an error naming
 * the flag.
 */
#include "server/options.h"

#include <arpa/inet.h>

#include <charconv>
#include <functional>
#include <map>

#include "proto/proto.h"

namespace zv::diagd {

namespace {

// The full-length check rejects trailing text, so "12x" fails. from_chars also refuses leading
// spaces and a plus sign but accepts a minus.
std::optional<long long> toInt(std::string_view s) {
  long long v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size() || s.empty()) return std::nullopt;
  return v;
}

// Every range passed in fits in int, so the cast cannot change the value.
Result<int> intIn(const std::string& flag, const std::string& v, long long lo, long long hi) {
  auto n = toInt(v);
  if (!n || *n < lo || *n > hi) {
    return unexpected(Error(flag + ": expected a whole number from " + std::to_string(lo) + " to " +
                            std::to_string(hi) + ", got \"" + v + "\""));
  }
  return static_cast<int>(*n);
}

}  // namespace

// Example: "3478,47998-48000" gives 3478, 47998, 47999, 48000. Duplicates and order are kept as
// written. A leading minus leaves an empty low bound, so "-5" is rejected. The same goes for an
// empty piece as in "1,,2" and a reversed range such as "9-3".
Result<std::vector<int>> parsePortList(const std::string& text) {
  std::vector<int> out;
  std::string_view rest = text;
  while (true) {
    auto comma = rest.find(',');
    std::string_view piece = rest.substr(0, comma);
    auto dash = piece.find('-');
    auto lo = toInt(piece.substr(0, dash));
    // "5-" fails because the empty high bound does not parse.
    auto hi = dash == std::string_view::npos ? lo : toInt(piece.substr(dash + 1));
    if (!lo || !hi || *lo < 1 || *hi > 65535 || *lo > *hi) {
      return unexpected(Error("bad port \"" + std::string(piece) + "\" in \"" + text + "\""));
    }
    for (long long p = *lo; p <= *hi; ++p) out.push_back(static_cast<int>(p));
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  return out;
}

// Example: "b=[::1]:8790" gives host ::1 and port 8790. "b=h:1:2" is refused because an
// unbracketed host may not contain a colon.
Result<Peer> parsePeer(const std::string& text) {
  // The name runs to the first '=', so it cannot contain one, while the host part can.
  auto eq = text.find('=');
  if (eq == std::string::npos || eq == 0) return unexpected(Error("peer \"" + text + "\": expected NAME=HOST:PORT"));
  Peer p;
  p.Name = text.substr(0, eq);
  std::string rest = text.substr(eq + 1);
  std::string portText;
  if (!rest.empty() && rest[0] == '[') {
    auto close = rest.find("]:");
    if (close == std::string::npos) return unexpected(Error("peer \"" + text + "\": expected [IPv6]:PORT"));
    p.Host = rest.substr(1, close - 1);
    portText = rest.substr(close + 2);
  } else {
    auto colon = rest.rfind(':');
    if (colon == std::string::npos || rest.find(':') != colon) {
      return unexpected(Error("peer \"" + text + "\": expected HOST:PORT"));
    }
    p.Host = rest.substr(0, colon);
    portText = rest.substr(colon + 1);
  }
  auto port = toInt(portText);
  if (p.Host.empty() || !port || *port < 1 || *port > 65535) {
    return unexpected(Error("peer \"" + text + "\": bad host or port"));
  }
  p.APIPort = static_cast<int>(*port);
  return p;
}

std::string usage() {
  return R"(zavro-diagd: diagnostic server for the connection checker.

Serves the HTTP hello and seen account, the TCP greeting on every TCP port,
UDP echo and the stepped data stream on every UDP port.

Usage: zavro-diagd [flags]

Service:
  --bind ADDR            IPv4 address to listen on (default 0.0.0.0: all)
  --api-port N           HTTP port of /api/v1/hello and /api/v1/seen/ID (8790)
  --name TEXT            name given in the hello (default: the host name)
  --udp-ports LIST       UDP ports, comma-separated, ranges A-B allowed
                         (default 3478,47998-48010,56998-57010)
  --tcp-ports LIST       TCP ports (default 47984,47989,48010,56984,56989,57010)
  --no-stream            do not offer the stream test
  --peer NAME=HOST:PORT  another site named in the hello (repeatable)
  --max-streams N        streams sent at once; more get busy, reason 1 (2)
  --streams-per-addr N   streams one address may run within the window
                         before it gets busy, reason 2 (10)
  --streams-window SEC   that window (600)
  --keepalive-timeout MS a stream stops when no keepalive came for this long
                         (1500)
  --max-kbps N           highest stream bitrate granted (200000)
  --max-duration-ms N    longest stream granted (30000)
  --no-rt                stream senders keep the ordinary scheduling class
                         (by default they ask for real-time priority 1 so
                         a loaded machine does not stall the pacing)
  --account-ttl SEC      how long what a test ID sent is remembered (3600)
  --max-accounts N       test IDs remembered at most (100000)
  --help                 this text

Fault switches (for tests; all off by default):
  --drop-replies LIST    count echo requests on these UDP ports, never answer
  --double-replies       answer every echo request twice
  --max-echo-size N      drop echo requests longer than N bytes, unseen
  --reply-delay MS       delay echo replies by MS ...
  --reply-jitter MS      ... plus a random 0..MS, which reorders them
  --stream-loss-from K   drop stream data from step K (0 first) on ...
  --stream-loss-pct P    ... at P percent (100); still counted as sent
  --always-busy          answer every stream start busy (reason 1)
  --busy-for SEC         answer stream starts busy for the first SEC seconds
  --always-too-many      answer every stream start busy (reason 2)
  --short-cookie         send 30-byte stream cookie packets (unusable)
  --ignore-hello         never answer a stream hello
  --ignore-start         never answer a stream start
  --bad-greeting         TCP greeting "ZVDP NO" instead of "ZVDP OK"
  --no-greeting          accept TCP connections but send nothing
  --hello-status N       answer the hello with HTTP status N
  --seen-status N        answer the seen query with HTTP status N

Logs one line per check run (test ID) to stderr. Stops on SIGTERM or SIGINT.
)";
}

Result<Options> parseOptions(const std::vector<std::string>& args) {
  Options o;
  // --udp-ports and --tcp-ports replace these defaults rather than adding to them.
  o.UDPPorts = proto::UDPPorts();
  o.TCPPorts = proto::TCPPorts();
  Faults& f = o.Fault;

  std::map<std::string, std::function<Status(const std::string& flag, const std::string& v)>> valued;
  // Each returned callback keeps a reference to a field of o, which is valid for as long as valued
  // is used here.
  auto num = [&](int& dst, long long lo, long long hi) {
    return [&dst, lo, hi](const std::string& flag, const std::string& v) -> Status {
      ASSIGN_OR_RETURN(dst, intIn(flag, v, lo, hi));
      return ok();
    };
  };
  // For unsigned fields; intIn still checks the range as a signed number first.
  auto unum = [&](std::uint32_t& dst, long long lo, long long hi) {
    return [&dst, lo, hi](const std::string& flag, const std::string& v) -> Status {
      ASSIGN_OR_RETURN(int n, intIn(flag, v, lo, hi));
      dst = static_cast<std::uint32_t>(n);
      return ok();
    };
  };
  valued["--bind"] = [&](const std::string& flag, const std::string& v) -> Status {
    in_addr a{};
    if (inet_pton(AF_INET, v.c_str(), &a) != 1) return unexpected(Error(flag + ": not an IPv4 address: \"" + v + "\""));
    o.Bind = v;
    return ok();
  };
  valued["--api-port"] = num(o.APIPort, 1, 65535);
  valued["--name"] = [&](const std::string&, const std::string& v) -> Status {
    o.Name = v;
    return ok();
  };
  valued["--udp-ports"] = [&](const std::string& flag, const std::string& v) -> Status {
    auto l = parsePortList(v);
    if (!l.has_value()) return unexpected(Error(flag + ": " + l.error().text()));
    o.UDPPorts = std::move(l).value();
    return ok();
  };
  valued["--tcp-ports"] = [&](const std::string& flag, const std::string& v) -> Status {
    auto l = parsePortList(v);
    if (!l.has_value()) return unexpected(Error(flag + ": " + l.error().text()));
    o.TCPPorts = std::move(l).value();
    return ok();
  };
  valued["--peer"] = [&](const std::string& flag, const std::string& v) -> Status {
    auto p = parsePeer(v);
    if (!p.has_value()) return unexpected(Error(flag + ": " + p.error().text()));
    o.Peers.push_back(std::move(p).value());
    return ok();
  };
  valued["--max-streams"] = num(o.MaxStreams, 1, 1000);
  valued["--streams-per-addr"] = num(o.StreamsPerAddr, 1, 1000000);
  valued["--streams-window"] = num(o.StreamsWindowSec, 1, 86400);
  valued["--keepalive-timeout"] = num(o.KeepaliveTimeoutMs, 100, 60000);
  valued["--max-kbps"] = unum(o.MaxKbps, 1, 10000000);
  valued["--max-duration-ms"] = unum(o.MaxDurationMs, 1, 600000);
  valued["--account-ttl"] = num(o.AccountTTLSec, 1, 7 * 86400);
  valued["--max-accounts"] = num(o.MaxAccounts, 1, 10000000);
  // Repeats add to the set rather than replacing it, as --peer adds to Peers.
  valued["--drop-replies"] = [&](const std::string& flag, const std::string& v) -> Status {
    auto l = parsePortList(v);
    if (!l.has_value()) return unexpected(Error(flag + ": " + l.error().text()));
    f.DropRepliesOn.insert(l->begin(), l->end());
    return ok();
  };
  valued["--max-echo-size"] = num(f.MaxEchoSize, 1, 65535);
  valued["--reply-delay"] = num(f.ReplyDelayMs, 0, 60000);
  valued["--reply-jitter"] = num(f.ReplyJitterMs, 0, 60000);
  valued["--stream-loss-from"] = num(f.StreamLossFrom, 0, 255);
  valued["--stream-loss-pct"] = num(f.StreamLossPct, 0, 100);
  valued["--busy-for"] = num(f.BusyForSec, 0, 86400);
  valued["--hello-status"] = num(f.HelloStatus, 100, 599);
  valued["--seen-status"] = num(f.SeenStatus, 100, 599);

  // Two switches clear a field that defaults to true, so they carry no pointer and are handled by
  // name below.
  std::map<std::string, bool*> switches = {
      {"--no-stream", nullptr},
      {"--no-rt", nullptr},
      {"--help", &o.Help},
      {"--double-replies", &f.DoubleReplies},
      {"--always-busy", &f.AlwaysBusy},
      {"--always-too-many", &f.AlwaysTooMany},
      {"--short-cookie", &f.ShortCookie},
      {"--ignore-hello", &f.IgnoreHello},
      {"--ignore-start", &f.IgnoreStart},
      {"--bad-greeting", &f.BadGreeting},
      {"--no-greeting", &f.NoGreeting},
  };

  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string flag = args[i];
    std::optional<std::string> inlineValue;
    // Only arguments starting with -- are split, at the first '='; the rest, including any further
    // '=', is the value.
    if (auto eq = flag.find('='); flag.starts_with("--") && eq != std::string::npos) {
      inlineValue = flag.substr(eq + 1);
      flag.resize(eq);
    }
    if (auto s = switches.find(flag); s != switches.end()) {
      // A value on a switch such as --help=x is an error, not ignored. --help still lets parsing
      // go on, so a later bad flag is reported instead of the usage text.
      if (inlineValue) return unexpected(Error(flag + " takes no value"));
      if (flag == "--no-stream") {
        o.Stream = false;
      } else if (flag == "--no-rt") {
        o.RealtimePacing = false;
      } else {
        *s->second = true;
      }
      continue;
    }
    auto v = valued.find(flag);
    if (v == valued.end()) return unexpected(Error("unknown flag \"" + flag + "\" (see --help)"));
    std::string value;
    if (inlineValue) {
      value = *inlineValue;
    } else {
      // The next argument is taken as the value even if it looks like a flag, so "--name --help"
      // names the server "--help".
      if (i + 1 >= args.size()) return unexpected(Error(flag + " needs a value"));
      value = args[++i];
    }
    // A scalar flag given twice keeps its last value.
    RETURN_IF_ERROR(v->second(flag, value));
  }
  if (o.UDPPorts.empty() && o.TCPPorts.empty()) return unexpected(Error("no ports to serve"));
  return o;
}

}  // namespace zv::diagd
