/*
 * Builds the texts of download failures from values the caller passes in, and keeps no state.
 * Functions that return a string give a bare cause, to be wrapped by requestError() with the URL;
 * the failures of a reply body come back as a finished base::Error without that wrapping. The
 * small helpers at the top keep the shared pieces of wording alike.
 */
#include "http/messages.h"

#include "base/quote.h"
#include "base/text.h"
#include "sys/errors.h"

namespace gvo::http {
namespace {

std::string secondsText(long n) {
  return std::to_string(n) + "s";
}

// For "h:443" this gives "dial tcp h:443", or "proxyconnect tcp: dial tcp h:443" when the
// connection goes to a proxy; the callers add what went wrong.
std::string dialPrefix(std::string_view hostPort, bool viaProxy) {
  std::string out = viaProxy ? "proxyconnect tcp: dial tcp " : "dial tcp ";
  return out.append(hostPort);
}

// The result is a view into s, so the text behind s must outlive it. A text without the prefix
// comes back unchanged.
std::string_view withoutPrefix(std::string_view s, std::string_view prefix) {
  if (s.starts_with(prefix)) s.remove_prefix(prefix.size());
  return s;
}

}  // namespace

base::Error requestError(std::string_view shownUrl, std::string_view cause) {
  return base::Error{"Get " + base::quote(shownUrl) + ": " + std::string(cause)};
}

std::string unsupportedSchemeCause(std::string_view scheme) {
  return "unsupported protocol scheme " + base::quote(scheme);
}

std::string noHostCause() {
  return "http: no Host in request URL";
}

std::string noRootsCause() {
  return "tls: failed to verify certificate: x509: certificate signed by unknown authority";
}

std::string connectTimeoutCause(std::string_view hostPort, bool viaProxy) {
  return dialPrefix(hostPort, viaProxy) + ": i/o timeout";
}

// The error number is a parameter, not read from errno here, so later calls that overwrite errno
// can't change the text.
std::string connectFailedCause(std::string_view hostPort, bool viaProxy, int osErrno) {
  return dialPrefix(hostPort, viaProxy) + ": connect: " + sys::reason(osErrno);
}

std::string tlsTimeoutCause() {
  return "net/http: TLS handshake timeout";
}

// With socks false, "h:3128" and 30 this reads "proxyconnect tcp: proxy h:3128 did not open the
// tunnel (CONNECT) within 30s".
std::string proxyTimeoutCause(std::string_view hostPort, bool socks, long connectSeconds) {
  std::string out = socks ? "socks connect: proxy " : "proxyconnect tcp: proxy ";
  out.append(hostPort);
  out += socks ? " did not complete the SOCKS handshake within "
               : " did not open the tunnel (CONNECT) within ";
  return out + secondsText(connectSeconds);
}

std::string headSlowCause(long minBytes, long seconds) {
  return "net/http: timeout awaiting response headers: less than " + std::to_string(minBytes) +
         " bytes in " + secondsText(seconds);
}

// Same measure as headSlowCause(), but for the body and already a complete error: 1024 and 30 give
// "less than 1024 bytes in 30s".
base::Error bodySlowError(long minBytes, long seconds) {
  return base::Error{"net/http: timeout reading response body: less than " +
                     std::to_string(minBytes) + " bytes in " + secondsText(seconds)};
}

std::string headDeadlineCause(long downloadSeconds) {
  return "net/http: timeout awaiting response headers: download not finished within " +
         secondsText(downloadSeconds);
}

base::Error bodyDeadlineError(long downloadSeconds) {
  return base::Error{"net/http: timeout reading response body: download not finished within " +
                     secondsText(downloadSeconds)};
}

// The size is part of the fixed text because the limit is libcurl's own, not a field of Limits.
std::string headerLineTooLongCause() {
  return "malformed HTTP response: a header line of 100 KiB or more";
}

std::string headStallCause(long stallSeconds) {
  return "net/http: timeout awaiting response headers: no data for " + secondsText(stallSeconds);
}

base::Error bodyStallError(long stallSeconds) {
  return base::Error{"net/http: timeout reading response body: no data for " +
                     secondsText(stallSeconds)};
}

// The limit is printed in plain bytes: the default of 64 MiB shows as 67108864.
base::Error bodyTooLargeError(std::size_t maxBodyBytes) {
  return base::Error{"response body too large: more than " + std::to_string(maxBodyBytes) +
                     " bytes"};
}

std::string malformedReplyCause() {
  return "malformed HTTP response";
}

std::string redirectLimitCause(int maxRequests) {
  return "stopped after " + std::to_string(maxRequests) + " redirects";
}

std::string badLocationCause(std::string_view shownLocation, std::string_view parseError) {
  return "failed to parse Location header " + base::quote(shownLocation) + ": " +
         std::string(parseError);
}

std::string transferCause(CURLcode rc, std::string_view detail) {
  // libcurl's texts may quote what a server sent.
  const std::string printable = base::escapeUnprintable(base::trimSpace(detail));
  // From here detail points into printable, which must therefore stay a named local; each return
  // below copies into a new string before it goes away.
  detail = printable;
  switch (rc) {
    case CURLE_PARTIAL_FILE:
      return "unexpected EOF";
    case CURLE_PEER_FAILED_VERIFICATION:
      // The inner call strips first, so both prefixes go if they follow each other in this order.
      // "SSL certificate problem: certificate has expired" ends as "tls: failed to verify
      // certificate: certificate has expired".
      detail = withoutPrefix(withoutPrefix(detail, "SSL certificate problem: "), "SSL: ");
      return "tls: failed to verify certificate: " + std::string(detail);
    default:
      // The code itself adds nothing here, so an empty detail yields an empty cause.
      return std::string(detail);
  }
}

}  // namespace gvo::http
