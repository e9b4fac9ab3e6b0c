// Error values. Nothing in this program throws across a module boundary;
// every operation that can fail hands back one of these instead.
#pragma once

#include <string>
#include <utility>

namespace zv {

// Codes exist only for the few errors a caller must recognise by identity;
// everything else is told apart by nobody and carries ErrCode::None.
enum class ErrCode {
  None = 0,
  Timeout,
  NeedLogin,
  Cancelled,
  NotFound,
  Unsupported,
};

class Error {
 public:
  Error() = default;
  explicit Error(std::string text, ErrCode code = ErrCode::None, long sysCode = 0)
      : text_(std::move(text)), code_(code), sysCode_(sysCode) {}

  const std::string& text() const { return text_; }
  ErrCode code() const { return code_; }
  // The raw operating-system code (errno, GetLastError, HTTP status) when
  // one lay behind the error; 0 otherwise.
  long sysCode() const { return sysCode_; }
  bool is(ErrCode c) const { return code_ == c; }

 private:
  std::string text_;
  ErrCode code_ = ErrCode::None;
  long sysCode_ = 0;
};

}  // namespace zv
