// Result<T>: one value or one Error. Its interface is a subset of
// std::expected (has_value, value, error, operator*, operator->,
// value_or) so it can be swapped for the standard type once every
// compiler we build with ships it.
#pragma once

#include <cassert>
#include <type_traits>
#include <utility>
#include <variant>

#include "base/error.h"

namespace zv {

// Wrapping the Error gives Result a constructor of its own, so returning unexpected(e) always
// builds the failed alternative.
template <class E>
struct Unexpected {
  E err;
};

inline Unexpected<Error> unexpected(Error e) { return Unexpected<Error>{std::move(e)}; }

template <class T>
class [[nodiscard]] Result {
 public:
  using value_type = T;
  // A default Result holds a value-initialised T, not an error.
  Result() requires std::is_default_constructible_v<T> : v_(std::in_place_index<0>) {}
  Result(const T& v) : v_(std::in_place_index<0>, v) {}  // NOLINT: implicit like std::expected
  Result(T&& v) : v_(std::in_place_index<0>, std::move(v)) {}  // NOLINT
  Result(Unexpected<Error> u) : v_(std::in_place_index<1>, std::move(u.err)) {}  // NOLINT

  bool has_value() const { return v_.index() == 0; }
  // Checked by assert only: with NDEBUG, value() on an error reaches std::get, which throws
  // std::bad_variant_access.
  T& value() & { assert(has_value()); return std::get<0>(v_); }
  const T& value() const& { assert(has_value()); return std::get<0>(v_); }
  // Moves the value out; ASSIGN_OR_RETURN relies on this through std::move(tmp).value().
  T&& value() && { assert(has_value()); return std::get<0>(std::move(v_)); }
  const Error& error() const { assert(!has_value()); return std::get<1>(v_); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  template <class U>
  T value_or(U&& other) const& { return has_value() ? value() : static_cast<T>(std::forward<U>(other)); }

 private:
  std::variant<T, Error> v_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  // Success is ok_ alone; err_ stays a default Error while ok_ is true.
  Result(Unexpected<Error> u) : err_(std::move(u.err)), ok_(false) {}  // NOLINT
  bool has_value() const { return ok_; }
  void value() const { assert(ok_); }
  const Error& error() const { assert(!ok_); return err_; }

 private:
  Error err_;
  bool ok_ = true;
};

using Status = Result<void>;

inline Status ok() { return Status{}; }

}  // namespace zv

// Statement-form early returns.
#define ZV_CONCAT_INNER(a, b) a##b
#define ZV_CONCAT(a, b) ZV_CONCAT_INNER(a, b)
// Returns a copy of the error as a fresh Unexpected, so the enclosing function may return a Result
// of another type than expr's.
#define RETURN_IF_ERROR(expr)                                          \
  do {                                                                 \
    auto&& zv_status_ = (expr);                                        \
    if (!zv_status_.has_value()) return ::zv::unexpected(zv_status_.error()); \
  } while (0)
#define ASSIGN_OR_RETURN_IMPL(tmp, lhs, expr)                \
  auto tmp = (expr);                                         \
  if (!tmp.has_value()) return ::zv::unexpected(tmp.error()); \
  lhs = std::move(tmp).value()
// __LINE__ names each temporary apart, so uses on separate lines of one scope do not clash; the
// expansion is several statements, so an unbraced if cannot hold it.
#define ASSIGN_OR_RETURN(lhs, expr) ASSIGN_OR_RETURN_IMPL(ZV_CONCAT(zv_result_, __LINE__), lhs, expr)
