// Protected storage without DPAPI: XSalsa20-Poly1305 (libsodium secretbox)
// under a random 32-byte key that only this user account can read.
//
// Sections: key file (read, create once, race between two first users),
// sealed layout, protectData.
//
// The sealed layout is "ZVP1" + 24-byte nonce + ciphertext with its 16-byte
// tag. The magic lets a foreign or truncated file fail early with a clear
// error instead of a bare authentication failure.
#include <sodium.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <mutex>

#include "platform/fs.h"
#include "platform/protect.h"

namespace zv::platform {
namespace {

constexpr std::string_view kMagic = "ZVP1";
constexpr size_t kKeyBytes = crypto_secretbox_KEYBYTES;
constexpr size_t kNonceBytes = crypto_secretbox_NONCEBYTES;
constexpr size_t kTagBytes = crypto_secretbox_MACBYTES;

// The key never outlives its use in memory.
struct Key {
  std::array<unsigned char, kKeyBytes> bytes{};
  Key() = default;
  Key(const Key&) = delete;
  Key& operator=(const Key&) = delete;
  Key(Key&& o) noexcept : bytes(o.bytes) { sodium_memzero(o.bytes.data(), o.bytes.size()); }
  ~Key() { sodium_memzero(bytes.data(), bytes.size()); }
};

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { if (fd_ >= 0) ::close(fd_); }
  int get() const { return fd_; }
  int release() { int f = fd_; fd_ = -1; return f; }

 private:
  int fd_;
};

Error sysError(const char* what, const std::string& path, int err) {
  return Error(std::string(what) + " " + path + ": " + std::strerror(err),
               err == ENOENT ? ErrCode::NotFound : ErrCode::None, err);
}

Result<std::string> keyPath() {
  auto cfg = userConfigDir();
  if (!cfg.has_value()) return unexpected(cfg.error());
  return joinPath(joinPath(joinPath(*cfg, "ZAVRO"), "zavro_check"), "protect.key");
}

// Reads the key, refusing anything that is not a plain file of this user
// with exactly the key's size: a key planted by someone else would let them
// read what we seal.
Result<Key> readKey(const std::string& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (fd.get() < 0) return unexpected(sysError("open", path, errno));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return unexpected(sysError("stat", path, errno));
  if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0 ||
      st.st_size != static_cast<off_t>(kKeyBytes))
    return unexpected(Error("ключ защиты " + path + " непригоден"));
  Key key;
  size_t done = 0;
  while (done < kKeyBytes) {
    ssize_t n = ::read(fd.get(), key.bytes.data() + done, kKeyBytes - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return unexpected(sysError("read", path, errno));
    if (n == 0) return unexpected(Error("ключ защиты " + path + " непригоден"));
    done += static_cast<size_t>(n);
  }
  return key;
}

// Creates the key under a private name and links it into place, so two
// programs starting at once agree on one key: the loser of link() reads the
// winner's key instead of overwriting it.
Result<Key> createKey(const std::string& path) {
  RETURN_IF_ERROR(makeDirs(dirName(path), 0700));
  unsigned char rnd[8];
  randombytes_buf(rnd, sizeof rnd);
  char suffix[32];
  std::snprintf(suffix, sizeof suffix, ".%02x%02x%02x%02x%02x%02x%02x%02x", rnd[0], rnd[1], rnd[2], rnd[3], rnd[4],
                rnd[5], rnd[6], rnd[7]);
  const std::string tmp = path + suffix;
  Key key;
  randombytes_buf(key.bytes.data(), key.bytes.size());
  {
    Fd fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (fd.get() < 0) return unexpected(sysError("open", tmp, errno));
    size_t done = 0;
    while (done < kKeyBytes) {
      ssize_t n = ::write(fd.get(), key.bytes.data() + done, kKeyBytes - done);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        int e = errno;
        ::unlink(tmp.c_str());
        return unexpected(sysError("write", tmp, e));
      }
      done += static_cast<size_t>(n);
    }
    if (::fsync(fd.get()) != 0 || ::close(fd.release()) != 0) {
      int e = errno;
      ::unlink(tmp.c_str());
      return unexpected(sysError("write", tmp, e));
    }
  }
  int rc = ::link(tmp.c_str(), path.c_str());
  int e = errno;
  ::unlink(tmp.c_str());
  if (rc == 0) return key;
  if (e == EEXIST) return readKey(path);
  return unexpected(sysError("link", path, e));
}

std::mutex keyMu;  // one creator per process; link() settles it between processes

Result<Key> userKey(bool create) {
  ASSIGN_OR_RETURN(std::string path, keyPath());
  std::lock_guard lock(keyMu);
  auto key = readKey(path);
  if (key.has_value() || !create || !key.error().is(ErrCode::NotFound)) return key;
  return createKey(path);
}

}  // namespace

Result<std::string> protectData(ProtectOp op, std::string_view input) {
  if (input.empty()) return unexpected(Error(kEmptyDataText));
  if (sodium_init() < 0) return unexpected(Error("libsodium: инициализация не удалась"));

  if (op == ProtectOp::Protect) {
    ASSIGN_OR_RETURN(Key key, userKey(true));
    std::string out(kMagic.size() + kNonceBytes + kTagBytes + input.size(), '\0');
    auto* p = reinterpret_cast<unsigned char*>(out.data());
    std::memcpy(p, kMagic.data(), kMagic.size());
    unsigned char* nonce = p + kMagic.size();
    randombytes_buf(nonce, kNonceBytes);
    crypto_secretbox_easy(nonce + kNonceBytes, reinterpret_cast<const unsigned char*>(input.data()), input.size(),
                          nonce, key.bytes.data());
    return out;
  }

  if (input.size() < kMagic.size() + kNonceBytes + kTagBytes || input.substr(0, kMagic.size()) != kMagic)
    return unexpected(Error("данные не защищены этой программой"));
  ASSIGN_OR_RETURN(Key key, userKey(false));
  const auto* p = reinterpret_cast<const unsigned char*>(input.data());
  const unsigned char* nonce = p + kMagic.size();
  const unsigned char* sealed = nonce + kNonceBytes;
  const size_t sealedLen = input.size() - kMagic.size() - kNonceBytes;
  std::string out(sealedLen - kTagBytes, '\0');
  if (crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(out.data()), sealed, sealedLen, nonce,
                                 key.bytes.data()) != 0) {
    sodium_memzero(out.data(), out.size());
    return unexpected(Error("данные защищены другим ключом или повреждены"));
  }
  return out;
}

}  // namespace zv::platform
