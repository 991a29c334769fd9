#include "sys/creation_target.h"

#include <cerrno>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace gvo::sys {
namespace {

// The system's own limit on the links one lookup follows.
constexpr int kMaxLinks = 40;

/// A path split the way the system walks it: the directory part, then the last element.
struct Split {
  std::string dir;
  std::string last;
  bool trailingSlash = false;
};

Split split(std::string_view text) {
  Split s;
  while (text.size() > 1 && text.back() == '/') {
    text.remove_suffix(1);
    s.trailingSlash = true;
  }
  const std::size_t slash = text.rfind('/');
  if (slash == std::string_view::npos) {
    s.dir = ".";
    s.last = text;
  } else {
    s.dir = slash == 0 ? "/" : std::string(text.substr(0, slash));
    s.last = text.substr(slash + 1);
  }
  return s;
}

Fd openDirectory(int base, const std::string& dir) {
  return Fd(::openat(base, dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
}

/// The text of the link name in dir into text: 0 when it is a link, EINVAL when name is no link
/// (or nothing), else the error of reading it.
int linkText(int dir, const std::string& name, std::string& text) {
  std::vector<char> buf(256);
  for (;;) {
    ssize_t n = ::readlinkat(dir, name.c_str(), buf.data(), buf.size());
    if (n < 0) return errno == ENOENT ? EINVAL : errno;
    if (static_cast<std::size_t>(n) < buf.size()) {
      text.assign(buf.data(), static_cast<std::size_t>(n));
      return 0;
    }
    buf.resize(buf.size() * 2);
  }
}

}  // namespace

int resolveCreationTarget(const std::string& path, CreationTarget& out) {
  if (path.empty()) return ENOENT;
  Split s = split(path);
  Fd dir = openDirectory(AT_FDCWD, s.dir);
  if (!dir) return errno;
  std::string text;
  for (int links = 0;;) {
    // Creating a name that ends in "/" (or is "." or "..") is creating a directory.
    if (s.trailingSlash || s.last.empty() || s.last == "." || s.last == "..") return EISDIR;
    int err = linkText(dir.get(), s.last, text);
    if (err == EINVAL) break;
    if (err) return err;
    if (++links > kMaxLinks) return ELOOP;
    // The link text is walked from the directory that holds the link; an absolute text ignores
    // it.
    s = split(text);
    Fd next = openDirectory(dir.get(), s.dir);
    if (!next) return errno;
    dir = std::move(next);
  }
  out.dir = std::move(dir);
  out.name = std::move(s.last);
  return 0;
}

}  // namespace gvo::sys
