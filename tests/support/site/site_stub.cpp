// The site stand-in. (zv_httplib carries the OpenSSL feature define of the
// packaged library.)
//
// Sections: test certificates (openssl command), state and routing,
// the account API handlers, fault answers, start and stop.
#include <httplib.h>
#include <nlohmann/json.hpp>

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <set>
#include <thread>

#include "tests/support/site/site_stub.h"

namespace zv::test {

// ---- test certificates ---------------------------------------------------

std::string buildDir() {
  // A non-empty ZV_BINARY_DIR takes precedence over the running executable's location.
  if (const char* b = std::getenv("ZV_BINARY_DIR"); b && *b) return b;
  // Test and stub executables sit one level below the build folder
  // (<build>/tests, <build>/bin).
  std::error_code ec;
  // /proc/self/exe exists on Linux. If it cannot be read, this returns an empty string and
  // testScratchDir falls back to /tmp.
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return "";
  // For example, /b/tests/unit_tests gives /b.
  return exe.parent_path().parent_path().string();
}

// Errors from creating the folder are ignored. The path is returned either way.
std::string testScratchDir() {
  std::string build = buildDir();
  std::string dir = build.empty() ? std::string("/tmp") : build + "/test-scratch";
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  return dir;
}

// mkdtemp replaces the XXXXXX in the writable buffer in place. The result is a one-off CA plus a
// server certificate it signs, both valid for two days. The folder holds every file and stays
// behind for the caller to remove.
Result<TlsFiles> makeTestCerts(const std::string& parentDir) {
  std::string tmpl = parentDir + "/certs-XXXXXX";
  if (!::mkdtemp(tmpl.data())) return unexpected(Error("mkdtemp " + tmpl + " failed"));
  TlsFiles f;
  f.dir = tmpl;
  f.caFile = f.dir + "/ca.pem";
  f.certFile = f.dir + "/server.pem";
  f.keyFile = f.dir + "/server.key";
  {
    std::ofstream ext(f.dir + "/server.ext");
    ext << "subjectAltName=IP:127.0.0.1,DNS:localhost\n"
           "basicConstraints=CA:FALSE\n"
           "keyUsage=critical,digitalSignature\n"
           "extendedKeyUsage=serverAuth\n";
  }
  // Single quotes keep a folder name with spaces as one shell word.
  const std::string d = "'" + f.dir + "'";
  const std::string ec = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
  // A subshell keeps the cd local and silences openssl's chatter.
  const std::string cmd =
      "(cd " + d + " && openssl req -x509" + ec +
      " -keyout ca.key -out ca.pem -days 2 -subj /CN=zavro-test-ca"
      " -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign"
      " && openssl req" + ec + " -keyout server.key -out server.csr -subj /CN=127.0.0.1"
      " && openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial"
      " -out server.pem -days 2 -extfile server.ext) >/dev/null 2>&1";
  // The steps are chained with &&, so any failing step gives a non-zero status. Output is
  // discarded, so the error can only name the folder.
  int rc = std::system(cmd.c_str());
  if (rc != 0) return unexpected(Error("openssl failed to make test certificates in " + f.dir));
  return f;
}

// ---- state and routing ---------------------------------------------------

std::optional<std::string> Recorded::header(const std::string& lowerName) const {
  // Keys are stored lowercased by handle(), so the caller must pass a lowercase name.
  auto it = headers.find(lowerName);
  if (it == headers.end()) return std::nullopt;
  return it->second;
}

// mu guards every container below, plus nextDevice and rng. Every randomHex call happens with it
// held.
struct SiteStub::Impl {
  Options opts;
  std::unique_ptr<httplib::Server> server;
  std::thread thread;
  int port = 0;
  std::atomic<bool> stopping{false};

  mutable std::mutex mu;
  std::map<std::string, Canned> canned;
  std::vector<std::string> pollScript;
  std::map<std::string, size_t> devices;  // device code -> polls so far
  std::set<std::string> tokens;
  std::vector<Recorded> requests;
  std::vector<std::string> uploads;
  std::vector<std::string> pcs;
  int nextDevice = 1;
  std::mt19937_64 rng{std::random_device{}()};

  // Sleeps in short slices so that stopping the stub never waits for a
  // long scripted delay.
  void pause(int ms) {
    // A pause ends early once stopping is set, checked every 10 ms. A 3000 ms delay therefore ends
    // within about 10 ms of the destructor starting.
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!stopping && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }

  // Returns two hex digits per byte: 8 gives 16 characters. Callers hold mu because rng is shared.
  std::string randomHex(int bytes) {
    static const char* digits = "0123456789abcdef";
    std::string s;
    for (int i = 0; i < bytes; ++i) {
      auto b = static_cast<unsigned>(rng() & 0xff);
      s += digits[b >> 4];
      s += digits[b & 15];
    }
    return s;
  }

  static void reply(httplib::Response& res, int status, const nlohmann::json& j) {
    res.status = status;
    res.set_content(j.dump(), "application/json");
  }

  // The "Bearer " prefix is matched case-sensitively. Anything else gives an empty token, which
  // authorised() rejects.
  std::string bearer(const httplib::Request& req) {
    std::string v = req.get_header_value("Authorization");
    const std::string prefix = "Bearer ";
    if (v.compare(0, prefix.size(), prefix) != 0) return "";
    return v.substr(prefix.size());
  }

  // Every request is recorded before any routing, including redirects and canned faults. Redirect
  // paths are checked first, then canned answers, then the API routes, then 404.
  void handle(const httplib::Request& req, httplib::Response& res) {
    Recorded rec{req.method, req.path, req.body, {}};
    for (const auto& [k, v] : req.headers) {
      std::string lower = k;
      std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
      rec.headers.emplace(lower, v);
    }
    // The leading slash is dropped: "/api/diag/me/" becomes "api/diag/me/", the form that canned
    // answers are keyed by.
    std::string path = req.path.substr(req.path.empty() ? 0 : 1);
    std::optional<Canned> fault;
    {
      std::lock_guard lock(mu);
      requests.push_back(std::move(rec));
      // The fault is copied under the lock, so answering it (possibly with a long pause) does not
      // hold mu.
      if (auto it = canned.find(path); it != canned.end()) fault = it->second;
    }

    if (path.rfind("redirect/", 0) == 0) return redirect(path, res);
    if (fault) return answerCanned(*fault, res);

    // The parse does not throw. An invalid body yields a discarded value that is not an object, so
    // the handlers answer 400.
    auto body = nlohmann::json::parse(req.body, nullptr, false);
    if (req.method == "POST" && path == "api/diag/device/start/") return deviceStart(body, res);
    if (req.method == "POST" && path == "api/diag/device/poll/") return devicePoll(body, res);
    if (req.method == "GET" && path == "api/diag/me/") return me(req, res);
    if (req.method == "POST" && path == "api/diag/logout/") return logout(req, res);
    if (req.method == "POST" && path == "api/diag/upload/") return upload(req, body, res);
    reply(res, 404, {{"success", false}, {"error", "not found"}});
  }

  // "redirect/<n>/<rest>" -> "redirect/<n-1>/<rest>" ... -> "<rest>", all 307
  // so a POST stays a POST with its body.
  void redirect(const std::string& path, httplib::Response& res) {
    // Offset 9 is the length of "redirect/". For "redirect/2/api/diag/me/": n=2 and rest is
    // "api/diag/me/", so next is "/redirect/1/api/diag/me/", then "/api/diag/me/". A count of 1 or
    // less, or non-digits (atoi gives 0), goes straight to rest.
    size_t slash = path.find('/', 9);
    int n = std::atoi(path.substr(9, slash == std::string::npos ? std::string::npos : slash - 9).c_str());
    std::string rest = slash == std::string::npos ? "" : path.substr(slash + 1);
    std::string next = n > 1 ? "/redirect/" + std::to_string(n - 1) + "/" + rest : "/" + rest;
    res.status = 307;
    res.set_header("Location", next);
    res.set_content("redirect", "text/plain");
  }

  void answerCanned(const Canned& c, httplib::Response& res) {
    // With stallBody the delay is spent in the middle of the body instead of before the headers.
    if (c.delayMs > 0 && !c.stallBody) pause(c.delayMs);
    res.status = c.status;
    for (const auto& [k, v] : c.headers) res.set_header(k, v);
    if (!c.stallBody) {
      res.set_content(c.body, c.contentType);
      return;
    }
    // The shared_ptr keeps the body alive in the provider after this function returns.
    auto body = std::make_shared<std::string>(c.body);
    int delay = c.delayMs;
    res.set_content_provider(body->size(), c.contentType,
                             [this, body, delay](size_t offset, size_t length, httplib::DataSink& sink) {
                               // The first call sends half the body, pauses, then aborts the
                               // response if the stub is stopping. Later calls send the range
                               // httplib asks for, which begins after the bytes already sent.
                               if (offset == 0) {
                                 size_t half = body->size() / 2;
                                 sink.write(body->data(), half);
                                 pause(delay);
                                 return !stopping.load();
                               }
                               sink.write(body->data() + offset, length);
                               return true;
                             });
  }

  // ---- the account API ---------------------------------------------------

  void deviceStart(const nlohmann::json& body, httplib::Response& res) {
    // Missing or non-string "pc" is answered with 400 before any state changes.
    if (!body.is_object() || !body.contains("pc") || !body["pc"].is_string())
      return reply(res, 400, {{"success", false}, {"error", "bad request"}});
    std::string code;
    int n = 0;
    {
      std::lock_guard lock(mu);
      pcs.push_back(body["pc"].get<std::string>());
      n = nextDevice++;
      // The third start gives n=3 and a code of "dc-3-" plus 16 hex digits.
      code = "dc-" + std::to_string(n) + "-" + randomHex(8);
      devices[code] = 0;
    }
    char userCode[16];
    // For n=3 this is 3*7919=23757, giving "ZV03-7757". n%100 keeps the first part at two digits,
    // and the 9 characters fit the buffer.
    std::snprintf(userCode, sizeof userCode, "ZV%02d-%04d", n % 100, (n * 7919) % 10000);
    reply(res, 200,
          {{"success", true}, {"device_code", code}, {"user_code", userCode}, {"interval", 2}, {"expires_in", 600}});
  }

  void devicePoll(const nlohmann::json& body, httplib::Response& res) {
    if (!body.is_object() || !body.contains("device_code") || !body["device_code"].is_string())
      return reply(res, 400, {{"success", false}, {"error", "bad request"}});
    std::lock_guard lock(mu);
    auto it = devices.find(body["device_code"].get<std::string>());
    if (it == devices.end()) return reply(res, 200, {{"success", false}, {"status", "invalid"}});
    std::string status = "pending";
    // The script is indexed by the polls so far, clamped to its last entry. For
    // {pending,pending,ok}, polls 0 and 1 answer pending and every later poll answers ok. An empty
    // script always answers pending.
    if (!pollScript.empty()) status = pollScript[std::min(it->second, pollScript.size() - 1)];
    ++it->second;
    // Only "denied" and "expired" report success false. Every other non-ok status, including
    // unknown words, reports true.
    if (status != "ok") return reply(res, 200, {{"success", status != "denied" && status != "expired"}, {"status", status}});
    std::string token = "tok-" + randomHex(16);
    tokens.insert(token);
    // A later poll with the same code gets "invalid".
    devices.erase(it);  // a device code is good for one token
    reply(res, 200, {{"success", true}, {"status", "ok"}, {"token", token}, {"user", opts.user}});
  }

  // On failure this writes the 401 itself, so callers only return.
  bool authorised(const httplib::Request& req, httplib::Response& res) {
    std::string t = bearer(req);
    std::lock_guard lock(mu);
    if (!t.empty() && tokens.count(t)) return true;
    reply(res, 401, {{"success", false}, {"error", "unauthorized"}});
    return false;
  }

  void me(const httplib::Request& req, httplib::Response& res) {
    if (!authorised(req, res)) return;
    reply(res, 200, {{"success", true}, {"user", opts.user}});
  }

  void logout(const httplib::Request& req, httplib::Response& res) {
    if (!authorised(req, res)) return;
    {
      std::lock_guard lock(mu);
      // A later request with this token gets 401.
      tokens.erase(bearer(req));
    }
    reply(res, 200, {{"success", true}});
  }

  void upload(const httplib::Request& req, const nlohmann::json& body, httplib::Response& res) {
    if (!authorised(req, res)) return;
    if (!body.is_object()) return reply(res, 400, {{"success", false}, {"error", "отчёт не распознан"}});
    std::string code;
    {
      std::lock_guard lock(mu);
      uploads.push_back(req.body);
      // The code is "T-" plus six hex digits, uppercased, for example "T-3FA09C".
      code = "T-" + randomHex(3);
      std::transform(code.begin(), code.end(), code.begin(), [](unsigned char c) { return std::toupper(c); });
    }
    reply(res, 200, {{"success", true}, {"code", code}});
  }
};

// ---- start and stop --------------------------------------------------------

SiteStub::SiteStub(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

// stopping is set first so that pauses and stalled bodies end. Then the server loop is stopped and
// its thread joined, before Impl is freed.
SiteStub::~SiteStub() {
  impl_->stopping = true;
  impl_->server->stop();
  if (impl_->thread.joinable()) impl_->thread.join();
}

Result<std::unique_ptr<SiteStub>> SiteStub::start(Options opts) {
  auto impl = std::make_unique<Impl>();
  impl->opts = std::move(opts);
  impl->pollScript = impl->opts.pollScript;
  if (impl->opts.tls) {
    // is_valid() is false when the certificate or key cannot be loaded.
    auto ssl = std::make_unique<httplib::SSLServer>(impl->opts.tls->certFile.c_str(), impl->opts.tls->keyFile.c_str());
    if (!ssl->is_valid()) return unexpected(Error("site stub: cannot load " + impl->opts.tls->certFile));
    impl->server = std::move(ssl);
  } else {
    impl->server = std::make_unique<httplib::Server>();
  }
  Impl* p = impl.get();
  // The raw Impl pointer stays valid because the SiteStub owns Impl and joins the server thread
  // before freeing it.
  auto h = [p](const httplib::Request& req, httplib::Response& res) { p->handle(req, res); };
  // Every GET and POST path goes to handle(). Other methods have no route here.
  impl->server->Get(".*", h);
  impl->server->Post(".*", h);
  impl->server->set_keep_alive_timeout(1);
  impl->server->set_read_timeout(5, 0);
  impl->server->set_write_timeout(5, 0);
  // Port 0 binds any free port. The port actually bound is stored for baseURL().
  if (impl->opts.port == 0) {
    impl->port = impl->server->bind_to_any_port(impl->opts.host);
    if (impl->port <= 0) return unexpected(Error("site stub: cannot bind " + impl->opts.host));
  } else {
    if (!impl->server->bind_to_port(impl->opts.host.c_str(), impl->opts.port))
      return unexpected(Error("site stub: cannot bind " + impl->opts.host + ":" + std::to_string(impl->opts.port)));
    impl->port = impl->opts.port;
  }
  // The socket already listens, so requests queue until the loop runs.
  impl->thread = std::thread([p] { p->server->listen_after_bind(); });
  // stop() does nothing until the loop has marked itself running, so a stub
  // stopped right after its start would otherwise wait in accept() forever.
  for (int i = 0; i < 5000 && !impl->server->is_running(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return std::unique_ptr<SiteStub>(new SiteStub(std::move(impl)));
}

int SiteStub::port() const { return impl_->port; }

std::string SiteStub::baseURL() const {
  return std::string(impl_->opts.tls ? "https://" : "http://") + impl_->opts.host + ":" + std::to_string(impl_->port) +
         "/";
}

// Keyed by path without the leading slash. It replaces any earlier answer for that path and
// applies to the requests that follow.
void SiteStub::setAnswer(const std::string& path, Canned c) {
  std::lock_guard lock(impl_->mu);
  impl_->canned[path] = std::move(c);
}

void SiteStub::clearAnswers() {
  std::lock_guard lock(impl_->mu);
  impl_->canned.clear();
}

// Poll counts of existing device codes are kept, so those codes keep indexing into the new script
// from where they were.
void SiteStub::setPollScript(std::vector<std::string> script) {
  std::lock_guard lock(impl_->mu);
  impl_->pollScript = std::move(script);
}

// The token has the same form as one issued by a poll. me, logout and upload accept it without the
// device flow.
std::string SiteStub::issueToken() {
  std::lock_guard lock(impl_->mu);
  std::string t = "tok-" + impl_->randomHex(16);
  impl_->tokens.insert(t);
  return t;
}

// Returns a copy, so the caller can read it while server threads keep appending.
std::vector<Recorded> SiteStub::requests() const {
  std::lock_guard lock(impl_->mu);
  return impl_->requests;
}

std::vector<std::string> SiteStub::uploads() const {
  std::lock_guard lock(impl_->mu);
  return impl_->uploads;
}

std::vector<std::string> SiteStub::startedPCs() const {
  std::lock_guard lock(impl_->mu);
  return impl_->pcs;
}

}  // namespace zv::test
