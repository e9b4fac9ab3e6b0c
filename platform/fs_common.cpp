/*
 * Writes to path plus ".zavro_tmp", then renames it over path; on either failure the temporary
 * file is removed and the error returned.
 */
#include "platform/fs.h"

namespace zv::platform {

Status writeFileAtomic(const std::string& path, std::string_view bytes, int mode) {
  const std::string tmp = path + ".zavro_tmp";
  if (auto st = writeFile(tmp, bytes, mode); !st.has_value()) {
    (void)removeFile(tmp);
    return st;
  }
  if (auto st = replaceFile(tmp, path); !st.has_value()) {
    (void)removeFile(tmp);
    return st;
  }
  return ok();
}

}  // namespace zv::platform
