#pragma once
// URLs for the download client: parsing, reference resolution and serialisation. Validation
// happens here, before any request, so every malformed URL gets the same "parse" error.
//
// Parsing follows RFC 3986 with these differences, which keep the texts users see stable:
// a "#" starts the fragment before anything else is looked at; control bytes anywhere fail the
// parse; a scheme-less reference whose first segment holds ":" is an error, not a path; a "?"
// alone marks an empty query that is sent; a port must be digits, and a host may escape only
// non-ASCII bytes (and "%25" before an IPv6 zone).

#include <string>
#include <string_view>

#include "base/expected.h"

namespace gvo::http::url {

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
base::Expected<Url> parse(std::string_view text);

/// As parse(), but a failure carries the bare cause only, for a caller that shows the text in
/// its own words.
base::Expected<Url> parseBare(std::string_view text);

/// Resolves ref (for example a Location header value) against base; parse errors as for parse().
base::Expected<Url> resolve(const Url& base, std::string_view ref);

/// Serialises u the way diagnostics show a URL: scheme lower-cased, path percent-encoded where
/// needed (a blank as %20), userinfo and fragment included.
std::string toString(const Url& u);

/// As toString(), with a password shown as "***", and hidden as redactText() hides it when
/// the text would show more of it (an "@" after the host, as in a password "p@ss/word").
std::string redacted(const Url& u);

/// The path as it is sent and shown: percent-encoded where needed, or the raw form it was
/// parsed from when that form is a valid encoding of the same path.
std::string escapedPath(const Url& u);

/// The URL as it goes on the wire: scheme, host, escaped path and query; no userinfo, no
/// fragment.
std::string requestUrl(const Url& u);

/// The host name without port and without IPv6 brackets.
std::string hostname(const Url& u);

/// The port as written after the host, or empty when none is written.
std::string port(const Url& u);

/// The port a connection to u goes to: the one written, or the scheme's default ("" for a
/// scheme without one).
std::string effectivePort(const Url& u);

}  // namespace gvo::http::url
