#pragma once
// The libcurl handle of a run: loaded on first use, set up once with the options every request
// shares, handed the trusted roots, and reused so that connections are kept between requests.

#include <memory>
#include <string>

#include <curl/curl.h>

#include "base/expected.h"
#include "http/curl_library.h"
#include "http/limits.h"
#include "http/proxy.h"
#include "http/tls_roots.h"
#include "http/transfer.h"
#include "http/url.h"

namespace gvo::http {

/// What one request sends, besides the GET itself and the headers every request carries.
struct Request {
  std::string target;                     ///< the URL as it goes on the wire
  std::string referer;                    ///< "" for none
  const url::Url* credentials = nullptr;  ///< whose user name and password to send, if any
  const Proxy* proxy = nullptr;           ///< the proxy to go through, if any
};

/// One reusable libcurl handle with the run's fixed options.
class Session {
 public:
  /// A session held to limits; nothing is loaded until start().
  explicit Session(const Limits& limits);
  /// Closes the handle and with it the kept connections.
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  /// Loads libcurl and sets the handle up on the first call; a failure is remembered and the
  /// same error returned by every later call.
  base::Status start();

  /// Makes every TLS connection verify against roots, parsed once for the whole run; the roots
  /// must outlive the session.
  base::Status useRoots(const TrustedRoots& roots);

  /// Sets up the next request and points libcurl's callbacks at t.
  base::Status prepare(const Request& request, Transfer& t);

  /// Carries out the prepared request; returns libcurl's result.
  CURLcode perform(Transfer& t);

  /// Whether the last reply came over HTTP/2.
  bool usedHttp2() const;

  /// The system's errno of the last failed connection, or 0.
  int osErrno() const;

  /// libcurl's own text for the failure rc of the last request.
  std::string detail(CURLcode rc) const;

 private:
  struct Handles;
  template <class T>
  base::Status set(CURLoption option, T value);
  base::Status setFixedOptions();

  Limits limits_;
  std::unique_ptr<Handles> handles_;
};

}  // namespace gvo::http
