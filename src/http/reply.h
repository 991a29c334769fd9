#pragma once
// The head of one HTTP reply, read from the header lines as libcurl hands them over, and checked
// where libcurl is lenient: a reply whose framing can't be trusted is refused.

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
  std::optional<std::uint64_t> contentLength;  ///< the Content-Length, when one was sent
  std::string contentLengthText;               ///< that field's value as sent, trimmed
  bool complete = false;       ///< the blank line ending the head of a final (non-1xx) reply came
  bool awaitingStatus = true;  ///< the next line must be a status line
  /// Why the reply is malformed, for a `Get "URL": ...` error; empty while it is well-formed.
  /// Set for a first line that is no "HTTP/" status line (the protocol word is case-sensitive),
  /// a status code that is not three digits followed by a blank or the line end, a
  /// Content-Length that is not a plain decimal number below 2^63, and two Content-Length
  /// fields that differ. The texts quote what the server sent, escaped.
  std::string malformed;
};

/// Takes one header line with its line end: a status line ("HTTP/...") starts a new head, a
/// blank line ends one, fields after a complete head (trailers) are ignored; returns whether
/// this line completed the head of a final reply. Once head.malformed is set, the reply must be
/// given up.
bool addHeaderLine(ReplyHead& head, std::string_view line);

/// Whether code is one of the redirects the client follows (301, 302, 303, 307, 308).
bool isFollowedRedirect(long code);

/// Whether the reply is a redirect to follow: such a code and a Location.
bool wantsRedirect(const ReplyHead& head);

/// The status text shown for the reply: the status line's rest over HTTP/1.x, with control
/// characters and other unprintable ones escaped (the server chose it and it goes to a
/// terminal), and over HTTP/2 the code, a blank and the standard reason phrase (which may be
/// empty).
std::string statusText(const ReplyHead& head, bool http2);

/// Whether the reply body is gzip-encoded: Content-Encoding "gzip" in any letter case.
bool isGzip(const ReplyHead& head);

}  // namespace gvo::http
