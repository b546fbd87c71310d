#pragma once
// Expected failures as values: a result holds its value or the failure, which is a text unless a
// caller needs more than that (`E`). `Result<void>` holds nothing on success.

#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace platform {

struct Error {
  std::string message;
};

namespace detail {
template <class E>
const auto& failure_of(const E& e) {
  if constexpr (std::is_same_v<E, Error>)
    return e.message;
  else
    return e;
}
}  // namespace detail

template <class T, class E = Error>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}  // NOLINT: implicit on purpose
  Result(E error) : v_(std::in_place_index<1>, std::move(error)) {}  // NOLINT

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  // Only for a failed result: the text, or the `E` itself.
  const auto& error() const { return detail::failure_of(std::get<1>(v_)); }

 private:
  std::variant<T, E> v_;
};

template <class E>
class [[nodiscard]] Result<void, E> {
 public:
  Result() = default;
  Result(E error) : error_(std::move(error)), failed_(true) {}  // NOLINT

  bool ok() const { return !failed_; }
  explicit operator bool() const { return ok(); }

  // Only for a failed result: the text, or the `E` itself.
  const auto& error() const { return detail::failure_of(error_); }

 private:
  E error_{};
  bool failed_ = false;
};

// A failed result of any kind, carrying `text`.
inline Error failure(std::string text) { return Error{std::move(text)}; }

}  // namespace platform
