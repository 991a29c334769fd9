#pragma once
// Every text a failed download shows the user, in one place, so that the wording stays the same
// whichever part of the client finds the failure.

#include <cstddef>
#include <string>
#include <string_view>

#include <curl/curl.h>

#include "base/expected.h"

namespace gvo::http {

/// `Get "URL": cause`, the form of a request that failed before its reply was complete; url is
/// shown quoted, as given (passwords already hidden).
base::Error requestError(std::string_view shownUrl, std::string_view cause);

/// `unsupported protocol scheme "S"`.
std::string unsupportedSchemeCause(std::string_view scheme);

/// The cause for a URL with an empty host.
std::string noHostCause();

/// The cause for HTTPS without any trusted root certificate.
std::string noRootsCause();

/// The cause for a connection not made within the limit; hostPort is the server's address, or
/// the proxy's when viaProxy.
std::string connectTimeoutCause(std::string_view hostPort, bool viaProxy);

/// The cause for a connection the system refused (or otherwise failed) with errno osErrno.
std::string connectFailedCause(std::string_view hostPort, bool viaProxy, int osErrno);

/// The cause for a TLS handshake not done within the limit.
std::string tlsTimeoutCause();

/// The cause for a proxy that took a connection but did not set up the way to the server
/// (the CONNECT tunnel of an HTTP proxy, or the SOCKS handshake) within connectSeconds; hostPort
/// is the proxy's address.
std::string proxyTimeoutCause(std::string_view hostPort, bool socks, long connectSeconds);

/// The cause for a reply head that arrived at less than minBytes in seconds.
std::string headSlowCause(long minBytes, long seconds);

/// The error for a reply body that arrived at less than minBytes in seconds.
base::Error bodySlowError(long minBytes, long seconds);

/// The cause for a download whose reply head was not in when its time was up.
std::string headDeadlineCause(long downloadSeconds);

/// The error for a download whose body was not complete when its time was up.
base::Error bodyDeadlineError(long downloadSeconds);

/// The cause for a reply head with a line longer than libcurl takes (it says "Out of memory").
std::string headerLineTooLongCause();

/// The cause for a reply head that stopped arriving for stallSeconds.
std::string headStallCause(long stallSeconds);

/// The error for a reply body that stopped arriving for stallSeconds.
base::Error bodyStallError(long stallSeconds);

/// The error for a body larger than maxBodyBytes.
base::Error bodyTooLargeError(std::size_t maxBodyBytes);

/// The cause for a transfer that ended without a complete reply head.
std::string malformedReplyCause();

/// The cause for a redirect chain that reached maxRequests requests.
std::string redirectLimitCause(int maxRequests);

/// The cause for a Location that does not parse; shownLocation has its password hidden.
std::string badLocationCause(std::string_view shownLocation, std::string_view parseError);

/// libcurl's failure rc with its own detail text, in our words: "unexpected EOF" for a cut body,
/// "tls: failed to verify certificate: ..." for a rejected certificate, else the detail itself.
std::string transferCause(CURLcode rc, std::string_view detail);

}  // namespace gvo::http
