#pragma once
// The download client: one GET at a time, redirects followed by our own loop over a single
// reused libcurl handle.

#include <memory>
#include <string>
#include <string_view>

#include "base/expected.h"
#include "http/limits.h"

namespace gvo::http {

/// The final reply of a download.
struct Response {
  long status = 0;         ///< HTTP status code
  std::string statusText;  ///< e.g. "404 Not Found", or "404" when the server sent no phrase
  std::string body;        ///< the decoded body; read only when status is 200
};

/// A GET client that keeps its connections for the whole run and loads libcurl on first use.
class Client {
 public:
  /// Creates a client; nothing is loaded or connected until the first get().
  explicit Client(Limits limits = {});
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  /// Fetches urlText following redirects; any final status is a Response, and the error text is
  /// what the user sees: `parse "URL": cause`, `Get "URL": cause`, or the bare cause of a failed
  /// body read.
  base::Expected<Response> get(std::string_view urlText);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace gvo::http
