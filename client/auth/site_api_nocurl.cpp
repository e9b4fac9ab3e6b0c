// A build without libcurl (the Windows build before its curl is built) still
// links and runs everything else; every site call then fails as if the site
// could not be reached.
#include "client/auth/site_api.h"

namespace zv::auth {

ApiAnswer apiCall(std::string_view, std::string_view, std::string_view, std::string_view) {
  ApiAnswer a;
  a.err = zv::Error("HTTP-клиент не собран в эту программу", ErrCode::Unsupported);
  return a;
}

}  // namespace zv::auth
