/*
 * Decides which credentials and which Referer a request may carry, by comparing its URL with the
 * download's first one or the previous one.
 */
#include "http/origin.h"

#include "base/text.h"

namespace gvo::http {
bool sameOrigin(const url::Url& a, const url::Url& b) {
  return a.scheme == b.scheme &&
         base::equalsIgnoringAsciiCase(url::hostname(a), url::hostname(b)) &&
         url::effectivePort(a) == url::effectivePort(b);
}

const url::Url* credentialsFor(const url::Url& u, const url::Url& original) {
  // Tested first, so a URL of another origin sends no credentials, not even its own.
  if (!sameOrigin(u, original)) return nullptr;
  if (u.hasUser) return &u;
  if (original.hasUser) return &original;
  return nullptr;
}

std::string refererFor(const url::Url& previous, const url::Url& next) {
  if (previous.scheme == "https" && next.scheme == "http") return "";
  url::Url r = previous;
  r.hasUser = false;
  r.username.clear();
  r.hasPassword = false;
  r.password.clear();
  r.fragment.clear();
  return url::toString(r);
}

}  // namespace gvo::http
