#pragma once
// The head of one HTTP reply, read from the header lines as libcurl hands them over.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace gvo::http {

/// What the client needs to know from a reply's status line and header fields.
struct ReplyHead {
  long status = 0;              ///< status code of the latest status line
  std::string statusRest;       ///< that line after the protocol word, leading blanks removed
  std::string location;         ///< first Location value, trimmed; empty when absent
  std::string contentEncoding;  ///< first Content-Encoding value, trimmed
  std::optional<std::uint64_t> contentLength;  ///< first Content-Length, when it is a number
  bool complete = false;  ///< the blank line ending the head of a final (non-1xx) reply came
};

/// Takes one header line with its line end: a status line ("HTTP/...") starts a new head, a
/// blank line ends one, fields after a complete head (trailers) are ignored; returns whether
/// this line completed the head of a final reply.
bool addHeaderLine(ReplyHead& head, std::string_view line);

/// Whether code is one of the redirects the client follows (301, 302, 303, 307, 308).
bool isFollowedRedirect(long code);

/// Whether the reply is a redirect to follow: such a code and a Location.
bool wantsRedirect(const ReplyHead& head);

/// The status text shown for the reply: the status line's rest over HTTP/1.x, and over HTTP/2
/// the code, a blank and the standard reason phrase (which may be empty).
std::string statusText(const ReplyHead& head, bool http2);

/// Whether the reply body is gzip-encoded: Content-Encoding "gzip" in any letter case.
bool isGzip(const ReplyHead& head);

}  // namespace gvo::http
