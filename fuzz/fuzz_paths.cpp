// Fuzz target: lexical path cleaning, joining and the directory part.
//
// Input: words separated by NUL bytes. The first is cleaned and split; the first four are
// joined. Every result is compared with a plain element-stack model of the same rules, and the
// structural invariants are checked on their own so that a finding says which rule broke.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "sys/paths.h"

namespace {

using gvo::fuzz::check;

// The rules written the slow, obvious way: split on "/", keep a stack of elements.
std::string modelClean(std::string_view path) {
  const bool rooted = !path.empty() && path[0] == '/';
  std::vector<std::string_view> stack;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t slash = path.find('/', start);
    if (slash == std::string_view::npos) slash = path.size();
    std::string_view element = path.substr(start, slash - start);
    start = slash + 1;
    if (element.empty() || element == ".") continue;
    if (element == "..") {
      if (!stack.empty() && stack.back() != "..") {
        stack.pop_back();
      } else if (!rooted) {
        stack.push_back(element);
      }
      continue;
    }
    stack.push_back(element);
  }
  std::string out = rooted ? "/" : "";
  for (std::size_t i = 0; i < stack.size(); ++i) {
    if (i) out += '/';
    out += stack[i];
  }
  return out.empty() ? "." : out;
}

std::string modelJoin(const std::vector<std::string>& parts) {
  std::string joined;
  for (const std::string& p : parts) {
    if (p.empty()) continue;
    if (!joined.empty()) joined += '/';
    joined += p;
  }
  return joined.empty() ? joined : modelClean(joined);
}

std::string join(const std::vector<std::string>& p) {
  switch (p.size()) {
    case 1:
      return gvo::sys::paths::join({p[0]});
    case 2:
      return gvo::sys::paths::join({p[0], p[1]});
    case 3:
      return gvo::sys::paths::join({p[0], p[1], p[2]});
    default:
      return gvo::sys::paths::join({p[0], p[1], p[2], p[3]});
  }
}

void checkCleanShape(const std::string& path, const std::string& cleaned) {
  check(!cleaned.empty(), "clean never returns the empty string", path);
  check(cleaned.find("//") == std::string::npos, "clean leaves no repeated separator", path,
        cleaned);
  check(cleaned == "/" || cleaned.back() != '/', "clean leaves no trailing separator", path,
        cleaned);
  check((!path.empty() && path[0] == '/') == (cleaned[0] == '/'),
        "clean keeps a path rooted or relative", path, cleaned);
  const std::string wrapped = "/" + cleaned + "/";
  check(cleaned == "." || wrapped.find("/./") == std::string::npos, "clean leaves no \".\" element",
        path, cleaned);
  if (cleaned[0] == '/') {
    check(wrapped.find("/../") == std::string::npos, "a rooted path never keeps \"..\"", path,
          cleaned);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string> words = gvo::fuzz::splitOnNul(data, size);
  const std::string& path = words[0];

  const std::string cleaned = gvo::sys::paths::clean(path);
  checkCleanShape(path, cleaned);
  check(cleaned == modelClean(path), "clean follows the element rules", path, cleaned);
  check(gvo::sys::paths::clean(cleaned) == cleaned, "clean is idempotent", path, cleaned);

  // A buffer that already holds text (longer or shorter than the result) must not leak into it.
  std::string reused = words.size() > 1 ? words[1] + words[1] : "stale/contents/..";
  gvo::sys::paths::cleanInto(path, reused);
  check(reused == cleaned, "cleanInto gives what clean gives", path, reused);

  const std::string directory = gvo::sys::paths::dir(path);
  const std::size_t slash = path.rfind('/');
  const std::string expectedDir =
      modelClean(slash == std::string::npos ? std::string_view()
                                            : std::string_view(path).substr(0, slash + 1));
  check(directory == expectedDir, "dir is the cleaned part up to the last separator", path,
        directory);
  check(gvo::sys::paths::clean(directory) == directory, "dir is clean", path, directory);

  std::vector<std::string> parts(
      words.begin(),
      words.begin() + static_cast<std::ptrdiff_t>(words.size() < 4 ? words.size() : 4));
  const std::string joined = join(parts);
  bool allEmpty = true;
  for (const std::string& p : parts) allEmpty = allEmpty && p.empty();
  check(joined.empty() == allEmpty, "join is empty exactly when every part is", path, joined);
  check(joined == modelJoin(parts), "join is the cleaned join of the non-empty parts", path,
        joined);
  if (!joined.empty())
    check(gvo::sys::paths::clean(joined) == joined, "join's result is clean", joined);
  return 0;
}
