// What the two registry implementations share: ownership of the key handle.
// Each implementation has its own close().
#include <utility>

#include "platform/registry.h"

namespace zv::platform {

RegKey::~RegKey() { close(); }

RegKey::RegKey(RegKey&& other) noexcept
    : handle_(other.handle_), root_(other.root_), path_(std::move(other.path_)), access_(other.access_), open_(other.open_) {
  other.handle_ = nullptr;
  other.open_ = false;
}

RegKey& RegKey::operator=(RegKey&& other) noexcept {
  if (this != &other) {
    close();
    handle_ = other.handle_;
    root_ = other.root_;
    path_ = std::move(other.path_);
    access_ = other.access_;
    open_ = other.open_;
    other.handle_ = nullptr;
    other.open_ = false;
  }
  return *this;
}

}  // namespace zv::platform
