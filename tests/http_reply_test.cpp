#include "http/reply.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "http/status.h"

namespace {

using gvo::http::ReplyHead;

ReplyHead read(const std::vector<std::string>& lines, int* completions = nullptr) {
  ReplyHead head;
  int done = 0;
  for (const std::string& l : lines) done += gvo::http::addHeaderLine(head, l) ? 1 : 0;
  if (completions != nullptr) *completions = done;
  return head;
}

TEST(HttpReply, StatusLineRest) {
  struct Case {
    const char* line;
    long status;
    const char* text;
  };
  const Case cases[] = {
      {"HTTP/1.1 404 Not Found\r\n", 404, "404 Not Found"},
      {"HTTP/1.1 404\r\n", 404, "404"},
      {"HTTP/1.1 404 \r\n", 404, "404 "},
      {"HTTP/1.1    503  Busy  \r\n", 503, "503  Busy  "},
      {"HTTP/1.0 200 OK\n", 200, "200 OK"},
      {"HTTP/2 200 \r\n", 200, "200 "},
  };
  for (const Case& c : cases) {
    ReplyHead h = read({c.line, "\r\n"});
    EXPECT_EQ(h.status, c.status) << c.line;
    EXPECT_EQ(gvo::http::statusText(h, false), c.text) << c.line;
    EXPECT_TRUE(h.complete);
  }
}

TEST(HttpReply, Http2UsesTheStandardPhrase) {
  struct Case {
    const char* line;
    const char* text;
  };
  const Case cases[] = {
      {"HTTP/2 200 \r\n", "200 OK"},           {"HTTP/2 404 \r\n", "404 Not Found"},
      {"HTTP/2 418 \r\n", "418 I'm a teapot"}, {"HTTP/2 421 \r\n", "421 Misdirected Request"},
      {"HTTP/2 425 \r\n", "425 Too Early"},    {"HTTP/2 599 \r\n", "599 "},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(gvo::http::statusText(read({c.line, "\r\n"}), true), c.text) << c.line;
  }
}

TEST(HttpReply, FieldsOfTheFinalHead) {
  int completions = 0;
  ReplyHead h = read(
      {
          "HTTP/1.1 100 Continue\r\n",
          "Location: /interim\r\n",
          "\r\n",
          "HTTP/1.1 302 Found\r\n",
          "location:   /next  \r\n",
          "Location: /second\r\n",
          "Content-Encoding: GZip\r\n",
          "Content-Length: 12\r\n",
          "\r\n",
          "X-Trailer: ignored\r\n",
          "Location: /trailer\r\n",
          "\r\n",
      },
      &completions);
  EXPECT_EQ(completions, 1);
  EXPECT_EQ(h.status, 302);
  EXPECT_EQ(h.location, "/next");
  EXPECT_TRUE(gvo::http::wantsRedirect(h));
  EXPECT_TRUE(gvo::http::isGzip(h));
  EXPECT_EQ(h.contentLength, 12u);

  // Every redirect hop starts a new head.
  ReplyHead next = read({"HTTP/1.1 301 Moved\r\n", "Location: /a\r\n", "\r\n",
                         "HTTP/1.1 200 OK\r\n", "Content-Length: x1\r\n", "\r\n"});
  EXPECT_EQ(next.status, 200);
  EXPECT_EQ(next.location, "");
  EXPECT_FALSE(next.contentLength);
  EXPECT_FALSE(gvo::http::isGzip(next));
}

TEST(HttpReply, WhichRedirectsAreFollowed) {
  for (long code : {301L, 302L, 303L, 307L, 308L}) {
    EXPECT_TRUE(gvo::http::isFollowedRedirect(code)) << code;
    EXPECT_FALSE(gvo::http::wantsRedirect(
        read({"HTTP/1.1 " + std::to_string(code) + "\r\n", "Location:\r\n", "\r\n"})))
        << "empty Location, " << code;
  }
  for (long code : {200L, 300L, 304L, 305L, 306L, 309L, 404L}) {
    EXPECT_FALSE(gvo::http::isFollowedRedirect(code)) << code;
  }
}

TEST(HttpReply, ReasonPhrases) {
  EXPECT_EQ(gvo::http::reasonPhrase(200), "OK");
  EXPECT_EQ(gvo::http::reasonPhrase(413), "Request Entity Too Large");
  EXPECT_EQ(gvo::http::reasonPhrase(511), "Network Authentication Required");
  EXPECT_EQ(gvo::http::reasonPhrase(299), "");
  EXPECT_EQ(gvo::http::reasonPhrase(0), "");
}

TEST(HttpReply, MalformedHeads) {
  struct Case {
    std::vector<std::string> lines;
    std::string malformed;  // "" for a well-formed head
  };
  const std::vector<Case> cases = {
      {{"HTTP/1.1 200 OK\r\n", "Content-Length: 18446744073709551616\r\n"},
       R"(bad Content-Length "18446744073709551616")"},
      {{"HTTP/1.1 200 OK\r\n", "Content-Length: 9223372036854775808\r\n"},
       R"(bad Content-Length "9223372036854775808")"},
      {{"HTTP/1.1 200 OK\r\n", "Content-Length: 9223372036854775807\r\n"}, ""},
      {{"HTTP/1.1 200 OK\r\n", "Content-Length: 5 5\r\n"}, R"(bad Content-Length "5 5")"},
      {{"HTTP/1.1 200 OK\r\n", "Content-Length: +5\r\n"}, R"(bad Content-Length "+5")"},
      {{"HTTP/1.1 200 OK\r\n", "Content-Length: -5\r\n"}, R"(bad Content-Length "-5")"},
      {{"HTTP/1.1 200 OK\r\n", "Content-Length:\r\n"}, R"(bad Content-Length "")"},
      {{"HTTP/1.1 200 OK\r\n", "Content-Length: 0x5\r\n"}, R"(bad Content-Length "0x5")"},
      {{"HTTP/1.1 200 OK\r\n", "Content-Length: 5\r\n", "content-length: 6\r\n"},
       R"(multiple Content-Length headers: "5" and "6")"},
      {{"HTTP/1.1 200 OK\r\n", "Content-Length: 5\r\n", "Content-Length:  05 \r\n"}, ""},
      {{"HTTP/1.1 200x OK\r\n"}, R"(malformed HTTP status code "200x")"},
      {{"HTTP/1.1 20 OK\r\n"}, R"(malformed HTTP status code "20")"},
      {{"HTTP/1.1\r\n"}, R"(malformed HTTP status code "")"},
      {{"HTTP/1.1 2\x1b"
        "0 OK\r\n"},
       R"(malformed HTTP status code "2\x1b0")"},
      {{"http/1.1 200 OK\r\n"}, R"(malformed HTTP response "http/1.1 200 OK")"},
      {{"Http/1.1 200 OK\r\n"}, R"(malformed HTTP response "Http/1.1 200 OK")"},
      {{"HTTP/1.1 100 Continue\r\n", "\r\n", "X-Not: a status line\r\n"},
       R"(malformed HTTP response "X-Not: a status line")"},
      {{"HTTP/1.1 100 Continue\r\n", "\r\n", "HTTP/1.1 204 No Content\r\n"}, ""},
      {{"HTTP/1.1 404\r\n"}, ""},
      {{"HTTP/2 200 \r\n"}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lines.back());
    std::vector<std::string> lines = c.lines;
    lines.push_back("\r\n");
    ReplyHead h;
    int completions = 0;
    for (const std::string& l : lines) completions += gvo::http::addHeaderLine(h, l) ? 1 : 0;
    EXPECT_EQ(h.malformed, c.malformed);
    // A malformed head never completes: nothing of its body is taken.
    EXPECT_EQ(completions, c.malformed.empty() ? 1 : 0);
  }
}

TEST(HttpReply, StatusTextIsEscapedForTheTerminal) {
  ReplyHead h = read({"HTTP/1.1 404 \x1b]0;owned\x07\x1b[2J\r\n", "\r\n"});
  EXPECT_EQ(h.status, 404);
  EXPECT_EQ(gvo::http::statusText(h, false), R"(404 \x1b]0;owned\a\x1b[2J)");
}

}  // namespace
