/*
 * Builds the shortest form of a path in one scan, treating the output as a stack of elements that
 * ".." pops. cleanInto does that work on text alone. join and dir prepare a string and pass it on
 * through clean.
 */
#include "sys/paths.h"

namespace gvo::sys::paths {

// path must not view out, which is cleared before path is read.
void cleanInto(std::string_view path, std::string& out) {
  out.clear();
  if (path.empty()) {
    out.push_back('.');
    return;
  }
  const bool rooted = path[0] == '/';
  const std::size_t n = path.size();
  std::size_t r = 0;
  // dotdot marks how much of out may be removed by "..": in a relative path, leading ".."
  // elements must stay.
  std::size_t dotdot = 0;
  if (rooted) {
    out.push_back('/');
    r = 1;
    dotdot = 1;
  }
  while (r < n) {
    if (path[r] == '/') {
      ++r;
    } else if (path[r] == '.' && (r + 1 == n || path[r + 1] == '/')) {
      ++r;
    } else if (path[r] == '.' && path[r + 1] == '.' && (r + 2 == n || path[r + 2] == '/')) {
      r += 2;
      if (out.size() > dotdot) {
        // Cuts back to the last slash, but not below dotdot: "/a/b" becomes "/a", and "/a" becomes
        // "/".
        std::size_t w = out.size() - 1;
        while (w > dotdot && out[w] != '/') --w;
        out.resize(w);
      } else if (!rooted) {
        if (!out.empty()) out.push_back('/');
        out += "..";
        dotdot = out.size();
      }
    } else {
      if ((rooted && out.size() != 1) || (!rooted && !out.empty())) out.push_back('/');
      while (r < n && path[r] != '/') out.push_back(path[r++]);
    }
  }
  if (out.empty()) out.push_back('.');
}

std::string clean(std::string_view path) {
  std::string out;
  cleanInto(path, out);
  return out;
}

std::string join(std::initializer_list<std::string_view> parts) {
  std::string joined;
  for (std::string_view p : parts) {
    if (p.empty()) continue;
    if (!joined.empty()) joined.push_back('/');
    joined.append(p);
  }
  // clean would turn this into ".".
  if (joined.empty()) return joined;
  return clean(joined);
}

std::string dir(std::string_view path) {
  std::size_t slash = path.rfind('/');
  // The slash stays in, so "/a" gives "/" and not ".".
  return clean(slash == std::string_view::npos ? std::string_view() : path.substr(0, slash + 1));
}

}  // namespace gvo::sys::paths
