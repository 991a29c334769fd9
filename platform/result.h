#pragma once
// Error values: failures travel back to the caller as data, never as exceptions.

#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace gvo {

/// A failure, carried as the exact text the user will see for it.
struct Error {
  std::string text;
};

/// Success with no value: empty when all went well, else the error.
using Status = std::optional<Error>;

/// Either a value of type T or the Error that prevented it.
template <class T>
class Expected {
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

}  // namespace gvo
