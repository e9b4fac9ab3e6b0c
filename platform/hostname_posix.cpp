/*
 * Host name from gethostname, with errno wording and code on failure.
 */
#include <cerrno>
#include <climits>
#include <cstring>
#include <unistd.h>

#include "platform/hostname.h"

namespace zv::platform {

Result<std::string> hostName() {
  // The spare zero byte terminates even a cut-off name.
  char buf[256 + 1] = {};
  if (::gethostname(buf, sizeof buf - 1) != 0)
    return unexpected(Error(std::string("gethostname: ") + std::strerror(errno), ErrCode::None, errno));
  return std::string(buf);
}

}  // namespace zv::platform
