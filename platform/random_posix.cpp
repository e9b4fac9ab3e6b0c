/*
 * Fills the span by calling getrandom in a loop, since one call may return fewer bytes than asked.
 * EINTR retries, and any other error stops with errno's text.
 */
#include <sys/random.h>

#include <cerrno>
#include <cstring>

#include "platform/random.h"

namespace zv::platform {

Status randomBytes(std::span<uint8_t> out) {
  size_t off = 0;
  while (off < out.size()) {
    ssize_t n = ::getrandom(out.data() + off, out.size() - off, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return unexpected(Error(std::string("getrandom: ") + std::strerror(errno), ErrCode::None, errno));
    }
    off += static_cast<size_t>(n);
  }
  return ok();
}

}  // namespace zv::platform
