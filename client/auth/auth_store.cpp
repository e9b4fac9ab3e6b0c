/*
 * Keeps one sign-in in a protected file. saveAuth turns the token and user into JSON with toJSON,
 * seals it through dpapi and writes it atomically. loadAuth reads, unseals and decodes the file in
 * turn, and returns an empty authState at the first step that fails. clearAuth deletes the file.
 */
#include "client/auth/auth_store.h"

#include "client/report/json_writer.h"
#include "platform/fs.h"

namespace zv::auth {

void readJSON(const json::Value& v, authState& out, json::Decoder& d) {
  if (!d.object(v, "authState")) return;
  d.field(v, "token", out.Token);
  d.field(v, "user", out.User);
}

std::string toJSON(const authState& s) {
  json::Writer w(false);
  w.beginObject();
  w.key("token");
  w.string(s.Token);
  w.key("user");
  w.string(s.User);
  w.endObject();
  return w.take();
}

Result<std::string> dpapi(ProtectOp op, std::string_view input) { return platform::protectData(op, input); }

std::string authFile() {
  auto cfg = platform::userConfigDir();
  // A configuration folder that is absent or empty falls back to the temporary folder, so a path
  // is always returned.
  std::string dir = cfg.has_value() && !cfg->empty() ? *cfg : platform::tempDir();
  return platform::joinPath(platform::joinPath(platform::joinPath(dir, "ZAVRO"), "zavro_check"), "auth.dat");
}

authState loadAuth() {
  auto bytes = platform::readFile(authFile());
  if (!bytes.has_value()) return {};
  auto plain = dpapi(ProtectOp::Unprotect, *bytes);
  if (!plain.has_value()) return {};
  authState s;
  // A file that unseals but does not decode also reads as nobody signed in.
  if (!json::decode(*plain, s).has_value()) return {};
  return s;
}

Status saveAuth(std::string_view token, std::string_view user) {
  const std::string plain = toJSON(authState{std::string(token), std::string(user)});
  ASSIGN_OR_RETURN(std::string sealed, dpapi(ProtectOp::Protect, plain));
  const std::string path = authFile();
  // The parent folders are made before anything is written; if that fails, saveAuth returns the
  // error and no file is touched.
  RETURN_IF_ERROR(platform::makeDirs(platform::dirName(path), 0700));
  // A leftover temporary file would keep its old permission bits through
  // the truncating open; start it afresh so the new file gets 0600.
  (void)platform::removeFile(path + ".zavro_tmp");
  return platform::writeFileAtomic(path, sealed, 0600);
}

void clearAuth() { (void)platform::removeFile(authFile()); }

}  // namespace zv::auth
