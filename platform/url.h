#pragma once
// URL parsing, reference resolution and serialisation for the download client. Validation
// happens here, before any request, so every malformed URL gets the same "parse" error.

#include <string>
#include <string_view>

#include "platform/result.h"

namespace gvo::url {

/// A parsed URL or relative reference; decoded fields plus the raw forms needed to send it back
/// unchanged.
struct Url {
  std::string scheme;        ///< lower-cased; empty for a relative reference
  std::string opaque;        ///< the rest of "scheme:opaque" when no "//" follows the scheme
  bool hasUser = false;      ///< whether a userinfo part ("...@") was present
  std::string username;      ///< decoded user name
  bool hasPassword = false;  ///< whether the userinfo held a ":"
  std::string password;      ///< decoded password
  std::string host;          ///< host or host:port as written, IPv6 literals keep their brackets
  std::string path;          ///< decoded path
  std::string rawPath;       ///< escaped path when it differs from the default escaping of path
  bool forceQuery = false;   ///< a "?" with nothing after it
  std::string rawQuery;      ///< query without the "?", sent as written
  std::string fragment;      ///< decoded fragment, never sent
  std::string rawFragment;   ///< fragment as written when it differs from the default escaping
  bool omitHost = false;     ///< "scheme:/path" with no "//": serialised without an empty host
};

/// Parses text as an absolute URL or a relative reference; the error text is
/// `parse "TEXT": CAUSE` with TEXT quoted and any password in it shown as "***".
Expected<Url> parse(std::string_view text);

/// Resolves ref (for example a Location header value) against base; parse errors as for parse().
Expected<Url> resolve(const Url& base, std::string_view ref);

/// Serialises u the way diagnostics show a URL: scheme lower-cased, path percent-encoded where
/// needed (a blank as %20), userinfo and fragment included.
std::string toString(const Url& u);

/// As toString(), with a password shown as "***".
std::string redacted(const Url& u);

/// Replaces the password of a URL given as raw text, parseable or not, with "***".
std::string redactText(std::string_view text);

/// The URL as it goes on the wire: scheme, host, escaped path and query; no userinfo, no
/// fragment.
std::string requestUrl(const Url& u);

/// The host name without port and without IPv6 brackets.
std::string hostname(const Url& u);

/// The port as written after the host, or empty when none is written.
std::string port(const Url& u);

}  // namespace gvo::url
