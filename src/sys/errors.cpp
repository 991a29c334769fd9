#include "sys/errors.h"

#include <cstring>

#include "base/text.h"

namespace gvo::sys {

std::string reason(int err) {
  std::string text = std::strerror(err);
  // "No such file" reads "no such file" inside a line, but an initialism keeps its capitals.
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z' &&
      !(text.size() > 1 && text[1] >= 'A' && text[1] <= 'Z')) {
    text[0] = base::asciiLower(text[0]);
  }
  return text;
}

}  // namespace gvo::sys
