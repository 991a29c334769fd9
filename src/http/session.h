#pragma once
// What every libcurl handle of a run shares: the library, loaded on first use; the options all
// requests carry; the trusted roots, parsed once and handed to every TLS connection; and the
// TLS sessions, shared so that further connections to a server resume instead of starting over.

#include <memory>
#include <optional>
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

/// The run's trusted roots, parsed once, as every TLS context is given them.
struct SharedRoots;

/// One libcurl easy handle with the memory its options point into.
struct EasyHandle {
  CURL* easy = nullptr;                    ///< the handle, owned by the Session that made it
  char errorBuffer[CURL_ERROR_SIZE] = {};  ///< libcurl's detail text of the last failure
  curl_slist* headers = nullptr;           ///< the request headers of the current request
  std::string proxyAddress;                ///< the CURLOPT_PROXY text of the current request
  bool rootsInstalled = false;             ///< the run's trusted roots are set on the handle
  const SharedRoots* roots = nullptr;      ///< handed to each TLS context; none: PEM text instead
  /// Which transfer the sockets opened through this handle belong to. libcurl keeps a pointer
  /// to it with each connection, so it lives as long as the session.
  SocketOwner sockets;
};

/// The libcurl set-up of a run, shared by all its handles.
class Session {
 public:
  /// A session held to limits; nothing is loaded until start().
  explicit Session(const Limits& limits);
  /// Frees every handle it made; connections must be closed (the multi handle gone) first.
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  /// Loads libcurl on the first call; a failure is remembered and the same error returned by
  /// every later call.
  base::Status start();

  /// The loaded library; only valid after start() succeeded.
  const CurlLibrary& curl() const { return *curl_; }

  /// The trusted roots, read on the first call; the error when they cannot be had.
  base::Status loadRoots();

  /// A new handle with the options every request shares; stays valid as long as the session.
  base::Expected<EasyHandle*> newHandle();

  /// Sets up the next request on handle and points libcurl's callbacks at t.
  base::Status prepare(EasyHandle& handle, const Request& request, Transfer& t);

  /// Whether the reply on handle came over HTTP/2.
  bool usedHttp2(const EasyHandle& handle) const;

  /// The system's errno of the last failed connection of handle, or 0.
  int osErrno(const EasyHandle& handle) const;

  /// Whether the last request on handle went over a connection made before it, for others.
  bool reusedConnection(const EasyHandle& handle) const;

  /// Whether the connection of handle, just made, negotiated HTTP/2 (ALPN "h2").
  bool negotiatedHttp2(const EasyHandle& handle) const;

  /// libcurl's own text for the failure rc of the last request on handle.
  std::string detail(const EasyHandle& handle, CURLcode rc) const;

 private:
  struct Shared;
  template <class T>
  base::Status set(CURL* easy, CURLoption option, T value);
  base::Status setFixedOptions(EasyHandle& handle);
  base::Status useRoots(EasyHandle& handle);

  Limits limits_;
  const CurlLibrary* curl_ = nullptr;
  std::unique_ptr<Shared> shared_;
};

}  // namespace gvo::http
