#include "http/reply.h"

#include "base/text.h"
#include "http/status.h"

namespace gvo::http {
namespace {

std::string_view stripLineEnd(std::string_view line) {
  if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

void startHead(ReplyHead& head, std::string_view statusLine) {
  head = ReplyHead{};
  std::size_t blank = statusLine.find(' ');
  std::string_view rest = blank == std::string_view::npos ? "" : statusLine.substr(blank + 1);
  while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
  head.statusRest = rest;
  long code = 0;
  for (std::size_t i = 0; i < 3 && i < rest.size() && rest[i] >= '0' && rest[i] <= '9'; ++i) {
    code = code * 10 + (rest[i] - '0');
  }
  head.status = code;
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
    if (head.contentLength || value.empty() || value.size() > 19) return;
    std::uint64_t n = 0;
    for (char c : value) {
      if (c < '0' || c > '9') return;
      n = n * 10 + static_cast<std::uint64_t>(c - '0');
    }
    head.contentLength = n;
  }
}

}  // namespace

bool addHeaderLine(ReplyHead& head, std::string_view line) {
  line = stripLineEnd(line);
  if (line.substr(0, 5) == "HTTP/") {
    startHead(head, line);
    return false;
  }
  if (head.complete) return false;
  if (line.empty()) {
    // An interim 1xx reply is followed by the real one; keep waiting for its status line.
    if (head.status >= 100 && head.status < 200) return false;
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
  if (!http2) return head.statusRest;
  return std::to_string(head.status) + " " + std::string(reasonPhrase(head.status));
}

bool isGzip(const ReplyHead& head) {
  return base::equalsIgnoringAsciiCase(head.contentEncoding, "gzip");
}

}  // namespace gvo::http
