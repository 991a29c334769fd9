#pragma once
// Ownership of a file descriptor, and reading or writing all of a text through one.

#include <optional>
#include <string>
#include <string_view>

namespace gvo::sys {

/// Reads fd to its end, going on after interruptions; sizeHint (what fstat said) lets a file be
/// read in one call; nullopt on a read error.
std::optional<std::string> readAll(int fd, std::size_t sizeHint = 0);

/// Writes all of data to fd, going on after interruptions; 0, or the errno that stopped it
/// (EIO for a descriptor that takes nothing).
int writeAll(int fd, std::string_view data);

/// Owns a file descriptor and closes it once.
class Fd {
 public:
  /// Takes over fd; a negative value owns nothing.
  explicit Fd(int fd = -1) : fd_(fd) {}
  /// Closes the descriptor unless it was closed or released already.
  ~Fd();
  /// Takes over other's descriptor.
  Fd(Fd&& other) noexcept : fd_(other.release()) {}
  /// Closes this descriptor and takes over other's.
  Fd& operator=(Fd&& other) noexcept;
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;

  /// Whether a descriptor is owned.
  explicit operator bool() const { return fd_ >= 0; }
  /// The descriptor, still owned.
  int get() const { return fd_; }
  /// Gives up ownership and returns the descriptor.
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  /// Closes now and returns close's result (0, or -1 with errno set), so a failing close shows.
  int close();

 private:
  int fd_;
};

}  // namespace gvo::sys
