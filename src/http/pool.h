#pragma once
// libcurl's multi handle: the transfers of a run carried out side by side, over connections it
// keeps for the whole run and shares between them (HTTP/2 streams on one connection).

#include <vector>

#include <curl/curl.h>

#include "base/expected.h"
#include "http/curl_library.h"
#include "http/session.h"

namespace gvo::http {

/// A transfer that libcurl finished, with its result.
struct Finished {
  EasyHandle* handle;  ///< the handle it ran on
  CURLcode result;     ///< CURLE_OK, or why it failed
};

/// The transfers in progress and the connections they use.
class Pool {
 public:
  /// Makes the multi handle; check ok() before use.
  explicit Pool(const CurlLibrary& curl);
  /// Removes what is still running and closes every connection.
  ~Pool();
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  /// Whether the multi handle could be made.
  bool ok() const { return multi_ != nullptr; }

  /// Starts the transfer prepared on handle.
  base::Status add(EasyHandle& handle);

  /// Stops the transfer on handle, finished or not.
  void remove(EasyHandle& handle);

  /// How many connections to one host may be open at once.
  void setMaxHostConnections(long n);

  /// Runs every transfer as far as it goes without waiting; returns those that ended, which are
  /// no longer in the pool.
  std::vector<Finished> perform();

  /// Waits until a transfer can go on, at most maxMs milliseconds.
  void wait(int maxMs);

 private:
  const CurlLibrary& curl_;
  CURLM* multi_ = nullptr;
  std::vector<EasyHandle*> running_;
};

}  // namespace gvo::http
