#include <windows.h>

#include "platform/hostname.h"
#include "platform/win_text.h"

namespace zv::platform {

// The physical DNS host name: the machine's own name even inside a cluster
// or under a virtual server name, which is what the player recognises.
Result<std::string> hostName() {
  DWORD n = 0;
  GetComputerNameExW(ComputerNamePhysicalDnsHostname, nullptr, &n);
  if (n == 0) {
    DWORD err = GetLastError();
    return unexpected(Error(win::lastErrorText("GetComputerNameExW", err), ErrCode::None, static_cast<long>(err)));
  }
  std::wstring buf(n, L'\0');
  if (!GetComputerNameExW(ComputerNamePhysicalDnsHostname, buf.data(), &n)) {
    DWORD err = GetLastError();
    return unexpected(Error(win::lastErrorText("GetComputerNameExW", err), ErrCode::None, static_cast<long>(err)));
  }
  buf.resize(n);
  return win::narrow(buf);
}

}  // namespace zv::platform
