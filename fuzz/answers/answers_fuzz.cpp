// Everything read from outside as JSON or as "host:port" text: the
// diagnostic server's hello and seen answers, the site's API answers,
// PowerShell's hardware rows, the settings backup file, and the list of
// other sites. What must always hold:
//  1. no crash, no sanitizer report, whatever the bytes;
//  2. a backup that was read writes out as JSON that reads back to the same
//     backup (the file is rewritten from what was read);
//  3. a site list taken from the variable has only real port numbers, and a
//     hello's list is cut to its first five;
//  4. a "host:port" text that splits joins back into a text that splits the
//     same way.
//
// Input: byte 0 picks the reader, the rest is its text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "base/text.h"
#include "client/auth/auth_store.h"
#include "client/auth/site_api.h"
#include "client/hardware/hardware.h"
#include "client/mlsettings/ml_backup.h"
#include "client/paths/path_run.h"
#include "client/paths/peers.h"
#include "client/report/json_read.h"
#include "client/report/json_writer.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

void backupRoundTrip(std::string_view text) {
  zv::MLBackup b;
  if (!zv::json::decode(text, b).has_value()) return;
  zv::json::Writer w(true);
  zv::writeJSON(w, b);
  zv::MLBackup again;
  check(zv::json::decode(w.text(), again).has_value());
  zv::json::Writer w2(true);
  zv::writeJSON(w2, again);
  check(w.text() == w2.text());
}

void peers(std::string_view text) {
  // The first line is a hello, the rest the variable's value.
  size_t nl = text.find('\n');
  zv::helloResp hello;
  (void)zv::json::decode(text.substr(0, nl), hello);
  auto fromHello = zv::peersFrom(hello, std::nullopt);
  check(fromHello.size() <= zv::kMaxHelloPeers && fromHello.size() <= hello.Peers.size());
  if (nl == std::string_view::npos) return;
  std::string env(text.substr(nl + 1));
  auto fromEnv = zv::peersFrom(hello, env);
  if (env.empty()) {
    check(fromEnv.size() == fromHello.size());
    return;
  }
  for (const auto& p : fromEnv) check(p.APIPort >= 0 && p.APIPort <= 65535);
}

void hostPort(std::string_view text) {
  zv::HostPort hp;
  if (!zv::splitHostPort(text, hp)) return;
  int port = 0;
  if (!zv::parsePort(hp.port, port)) return;
  zv::HostPort again;
  check(zv::splitHostPort(zv::joinHostPort(hp.host, port), again));
  check(again.host == hp.host);
  int port2 = -1;
  check(zv::parsePort(again.port, port2) && port2 == port);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  switch (data[0] % 8) {
    case 0: {
      zv::helloResp h;
      (void)zv::json::decode(text, h);
      break;
    }
    case 1: {
      zv::seenResp s;
      (void)zv::json::decode(text, s);
      break;
    }
    case 2: {
      zv::auth::apiResp a;
      (void)zv::json::decode(text, a);
      break;
    }
    case 3: {
      std::vector<zv::HWRow> rows;
      (void)zv::json::decode(text, rows);
      (void)zv::hwFromRows(rows);
      break;
    }
    case 4:
      backupRoundTrip(text);
      break;
    case 5:
      peers(text);
      break;
    case 6:
      hostPort(text);
      break;
    default: {
      zv::auth::authState st;
      (void)zv::json::decode(text, st);
      break;
    }
  }
  return 0;
}
