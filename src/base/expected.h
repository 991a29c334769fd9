#pragma once
// Error values: failures travel back to the caller as data, never as exceptions. Both Status and
// Expected read as true when all went well, so `if (!result) return ...;` handles a failure.

#include <initializer_list>
#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace gvo::base {

/// A failure, carried as the exact text the user will see for it.
struct Error {
  std::string text;
};

/// The outcome of an operation that has no value: success, or the Error that stopped it.
class [[nodiscard]] Status {
 public:
  /// Success.
  Status() = default;
  /// Failure with error.
  Status(Error error) : error_(std::move(error)) {}  // NOLINT: implicit by design

  /// True on success.
  bool ok() const { return !error_.has_value(); }
  explicit operator bool() const { return ok(); }

  /// The failure; only valid when !ok().
  const Error& error() const { return *error_; }

 private:
  std::optional<Error> error_;
};

/// Either a value of type T or the Error that prevented it.
template <class T>
class [[nodiscard]] Expected {
 public:
  Expected(T value) : v_(std::move(value)) {}      // NOLINT: implicit by design
  Expected(Error error) : v_(std::move(error)) {}  // NOLINT: implicit by design

  /// True when a value is held.
  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  /// The held value; only valid when ok().
  T& value() { return std::get<0>(v_); }
  const T& value() const { return std::get<0>(v_); }
  T& operator*() { return value(); }
  const T& operator*() const { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  /// The held error; only valid when !ok().
  const Error& error() const { return std::get<1>(v_); }

 private:
  std::variant<T, Error> v_;
};

/// The first failure among statuses, or success when there is none.
inline Status firstError(std::initializer_list<Status> statuses) {
  for (const Status& st : statuses) {
    if (!st) return st;
  }
  return {};
}

}  // namespace gvo::base
