// A value or an error. Every layer returns its errors through this type.
#pragma once

#include <cassert>
#include <type_traits>
#include <utility>
#include <variant>

namespace tarnsight {

template <typename E>
struct Unexpected {
  E error;
};

template <typename E>
Unexpected<std::decay_t<E>> unexpected(E&& e) {
  return {std::forward<E>(e)};
}

template <typename T, typename E>
class [[nodiscard]] Expected {
 public:
  Expected(const T& v) : v_(std::in_place_index<0>, v) {}
  Expected(T&& v) : v_(std::in_place_index<0>, std::move(v)) {}
  template <typename U>
  requires std::is_constructible_v<E, U> Expected(Unexpected<U> u)
      : v_(std::in_place_index<1>, std::move(u.error)) {}

  bool has_value() const { return v_.index() == 0; }
  explicit operator bool() const { return has_value(); }

  T& value() & {
    assert(has_value());
    return std::get<0>(v_);
  }
  const T& value() const& {
    assert(has_value());
    return std::get<0>(v_);
  }
  T&& value() && {
    assert(has_value());
    return std::get<0>(std::move(v_));
  }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  E& error() & {
    assert(!has_value());
    return std::get<1>(v_);
  }
  const E& error() const& {
    assert(!has_value());
    return std::get<1>(v_);
  }
  E&& error() && {
    assert(!has_value());
    return std::get<1>(std::move(v_));
  }

  template <typename U>
  T value_or(U&& fallback) const& {
    return has_value() ? value() : static_cast<T>(std::forward<U>(fallback));
  }

 private:
  std::variant<T, E> v_;
};

// Expected<void, E>: success carries nothing.
template <typename E>
class [[nodiscard]] Expected<void, E> {
 public:
  Expected() = default;
  template <typename U>
  requires std::is_constructible_v<E, U> Expected(Unexpected<U> u)
      : err_(std::move(u.error)), ok_(false) {}

  bool has_value() const { return ok_; }
  explicit operator bool() const { return ok_; }
  void value() const { assert(ok_); }
  E& error() & {
    assert(!ok_);
    return err_;
  }
  const E& error() const& {
    assert(!ok_);
    return err_;
  }
  E&& error() && {
    assert(!ok_);
    return std::move(err_);
  }

 private:
  E err_{};
  bool ok_ = true;
};

}  // namespace tarnsight

// Early returns in a function that answers an Expected. TRY(expr) hands a
// failed result's error on. TRY_ASSIGN(lhs, expr) does the same, else moves
// the value into `lhs`: a member or variable, or a new one (`auto n`). It is
// several statements, so it stands only where a statement list may: after an
// unbraced `if` it does not compile.
#define TRY(expr)                                                     \
  do {                                                                \
    if (auto try_result_ = (expr); !try_result_) {                    \
      return ::tarnsight::unexpected(std::move(try_result_).error()); \
    }                                                                 \
  } while (false)
#define TRY_ASSIGN(lhs, expr) TRY_ASSIGN_AT_(TRY_JOIN_(try_value_, __LINE__), lhs, expr)
#define TRY_JOIN_(a, b) TRY_JOIN_2_(a, b)
#define TRY_JOIN_2_(a, b) a##b
#define TRY_ASSIGN_AT_(tmp, lhs, expr)                              \
  auto tmp = (expr);                                                \
  if (!tmp) return ::tarnsight::unexpected(std::move(tmp).error()); \
  lhs = std::move(*tmp)
