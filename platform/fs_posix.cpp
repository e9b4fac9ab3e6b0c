/*
 * POSIX file operations that turn errno into Error values: ENOENT becomes ErrCode::NotFound, and
 * each text names the call, the path and strerror's message. Reads and writes loop over partial
 * transfers and retry on EINTR, and every path out closes the descriptor it opened.
 */
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/fs.h"

namespace zv::platform {
namespace {

Error sysError(const char* what, const std::string& path, int err) {
  ErrCode code = err == ENOENT ? ErrCode::NotFound : ErrCode::None;
  return Error(std::string(what) + " " + path + ": " + std::strerror(err), code, err);
}

}  // namespace

Result<std::string> userConfigDir() {
  // An empty variable counts as unset, so an empty XDG_CONFIG_HOME falls through to $HOME/.config.
  if (const char* x = std::getenv("XDG_CONFIG_HOME"); x && *x) return std::string(x);
  if (const char* h = std::getenv("HOME"); h && *h) return std::string(h) + "/.config";
  return unexpected(Error("neither $XDG_CONFIG_HOME nor $HOME are defined"));
}

std::string tempDir() {
  if (const char* t = std::getenv("TMPDIR"); t && *t) return t;
  return "/tmp";
}

std::string joinPath(std::string_view a, std::string_view b) {
  if (a.empty()) return std::string(b);
  std::string out(a);
  // Adds a slash only when a lacks one: "a/" and "b" give "a/b", not "a//b"; an empty a gives b
  // alone.
  if (out.back() != '/') out += '/';
  out += b;
  return out;
}

std::string dirName(std::string_view path) {
  auto pos = path.find_last_of('/');
  if (pos == std::string_view::npos) return "";
  // A path directly under the root keeps the root: "/etc" gives "/", while "etc" gives "".
  if (pos == 0) return "/";
  return std::string(path.substr(0, pos));
}

Result<std::string> readFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return unexpected(sysError("open", path, errno));
  std::string out;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      int e = errno;
      ::close(fd);
      return unexpected(sysError("read", path, e));
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return out;
}

Status writeFile(const std::string& path, std::string_view bytes, int mode) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) return unexpected(sysError("open", path, errno));
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      int e = errno;
      ::close(fd);
      return unexpected(sysError("write", path, e));
    }
    done += static_cast<size_t>(n);
  }
  // close can report a write error that surfaced late, so its failure fails the whole write.
  if (::close(fd) != 0) return unexpected(sysError("close", path, errno));
  return ok();
}

Status replaceFile(const std::string& from, const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return unexpected(sysError("rename", from, errno));
  return ok();
}

Status makeDirs(const std::string& path, int mode) {
  if (path.empty()) return ok();
  struct stat st {};
  // An existing folder is success; an existing entry of any other kind is an error.
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return ok();
    return unexpected(Error("mkdir " + path + ": not a directory"));
  }
  std::string parent = dirName(path);
  // Parents are created first, recursively; the parent != path check ends the recursion at "/",
  // whose dirName is itself.
  if (!parent.empty() && parent != path) RETURN_IF_ERROR(makeDirs(parent, mode));
  // EEXIST counts as success, which covers a folder created after the stat above.
  if (::mkdir(path.c_str(), static_cast<mode_t>(mode)) != 0 && errno != EEXIST)
    return unexpected(sysError("mkdir", path, errno));
  return ok();
}

Status removeFile(const std::string& path) {
  if (::unlink(path.c_str()) != 0) return unexpected(sysError("remove", path, errno));
  return ok();
}

bool fileExists(const std::string& path) {
  struct stat st {};
  // Any stat failure, a permission error included, reads as a missing file.
  return ::stat(path.c_str(), &st) == 0;
}

}  // namespace zv::platform
