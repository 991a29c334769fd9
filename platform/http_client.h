#pragma once
// The download client: one GET with our own redirect loop over a single reused libcurl handle.

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace gvo::http {

/// Time and size limits of the client; tests pass small ones.
struct Limits {
  long connectSeconds = 30;              ///< name resolution and TCP connection together
  long tlsSeconds = 10;                  ///< the TLS handshake
  long stallSeconds = 60;                ///< longest wait for any data while a reply arrives
  std::size_t maxBodyBytes = 64u << 20;  ///< largest 200 body held in memory
  std::size_t maxDiscardBytes =
      64u << 10;         ///< error bodies up to this are drained to keep the connection
  int maxRequests = 10;  ///< requests per download, redirects included
};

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
  Expected<Response> get(std::string_view urlText);

 private:
  struct Impl;
  Limits limits_;
  std::unique_ptr<Impl> impl_;
};

}  // namespace gvo::http
