#include "http/reply.h"

#include "base/quote.h"
#include "base/text.h"
#include "http/status.h"

namespace gvo::http {
namespace {

constexpr std::uint64_t kMaxContentLength = (std::uint64_t{1} << 63) - 1;

std::string_view stripLineEnd(std::string_view line) {
  if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

void startHead(ReplyHead& head, std::string_view statusLine) {
  head = ReplyHead{};
  head.awaitingStatus = false;
  std::size_t blank = statusLine.find(' ');
  std::string_view rest = blank == std::string_view::npos ? "" : statusLine.substr(blank + 1);
  while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
  head.statusRest = rest;
  // libcurl reads the first three digits and takes "200x" for 200; so would a truncated body.
  std::string_view code = rest.substr(0, rest.find(' '));
  if (code.size() != 3 || !isDigit(code[0]) || !isDigit(code[1]) || !isDigit(code[2])) {
    head.malformed = "malformed HTTP status code " + base::quote(code);
    return;
  }
  head.status = (code[0] - '0') * 100 + (code[1] - '0') * 10 + (code[2] - '0');
}

// The value of a Content-Length field: decimal digits only, below 2^63 (what the transfer can
// count); nullopt for anything else, which libcurl would read in part or take for no length.
std::optional<std::uint64_t> contentLengthValue(std::string_view value) {
  if (value.empty()) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : value) {
    if (!isDigit(c)) return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (n > (kMaxContentLength - digit) / 10) return std::nullopt;
    n = n * 10 + digit;
  }
  return n;
}

void addContentLength(ReplyHead& head, std::string_view value) {
  std::optional<std::uint64_t> n = contentLengthValue(value);
  if (!n) {
    head.malformed = "bad Content-Length " + base::quote(value);
    return;
  }
  if (head.contentLength && *head.contentLength != *n) {
    head.malformed = "multiple Content-Length headers: " + base::quote(head.contentLengthText) +
                     " and " + base::quote(value);
    return;
  }
  head.contentLength = n;
  head.contentLengthText = value;
}

void addField(ReplyHead& head, std::string_view line) {
  std::size_t colon = line.find(':');
  if (colon == std::string_view::npos) return;
  std::string_view name = line.substr(0, colon);
  std::string_view value = base::trimBlanks(line.substr(colon + 1));
  // Only the first of repeated fields counts, as with a plain header lookup.
  if (base::equalsIgnoringAsciiCase(name, "location")) {
    if (head.location.empty()) head.location = value;
  } else if (base::equalsIgnoringAsciiCase(name, "content-encoding")) {
    if (head.contentEncoding.empty()) head.contentEncoding = value;
  } else if (base::equalsIgnoringAsciiCase(name, "content-length")) {
    addContentLength(head, value);
  }
}

}  // namespace

bool addHeaderLine(ReplyHead& head, std::string_view line) {
  if (!head.malformed.empty()) return false;
  line = stripLineEnd(line);
  if (line.starts_with("HTTP/")) {
    startHead(head, line);
    return false;
  }
  if (head.complete) return false;
  if (head.awaitingStatus) {
    // libcurl takes the protocol word in any letter case; HTTP/1.1 spells it in capitals.
    head.malformed = "malformed HTTP response " + base::quote(line);
    return false;
  }
  if (line.empty()) {
    // An interim 1xx reply is followed by the real one; keep waiting for its status line.
    if (head.status >= 100 && head.status < 200) {
      head.awaitingStatus = true;
      return false;
    }
    head.complete = true;
    return true;
  }
  addField(head, line);
  return false;
}

bool isFollowedRedirect(long code) {
  return code == 301 || code == 302 || code == 303 || code == 307 || code == 308;
}

bool wantsRedirect(const ReplyHead& head) {
  return isFollowedRedirect(head.status) && !head.location.empty();
}

std::string statusText(const ReplyHead& head, bool http2) {
  if (!http2) return base::escapeUnprintable(head.statusRest);
  return std::to_string(head.status) + " " + std::string(reasonPhrase(head.status));
}

bool isGzip(const ReplyHead& head) {
  return base::equalsIgnoringAsciiCase(head.contentEncoding, "gzip");
}

}  // namespace gvo::http
