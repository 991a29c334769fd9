#pragma once
// The download client: downloads run side by side over shared connections (HTTP/2 streams on
// one connection, or a few HTTP/1.1 connections), each following its redirects with our own
// rules, and their results are taken one at a time in whatever order the caller wants.

#include <cstddef>
#include <cstdint>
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

/// A download started by Client::start, to be waited for or cancelled.
struct Download {
  std::uint64_t id = 0;  ///< 0 for none
};

/// A GET client that keeps its connections for the whole run and loads libcurl on first use.
class Client {
 public:
  /// Connections to one HTTP/1.1 server that may be open at once.
  static constexpr int kMaxHttp1Connections = 6;

  /// Bytes of reply bodies that downloads nobody waits for yet may hold together by default.
  static constexpr std::size_t kDefaultBodyBudget = 32u << 20;

  /// Creates a client that runs at most window downloads at once (1: one after another), whose
  /// downloads pause while those nobody waits for yet hold bodyBudget bytes of bodies; nothing
  /// is loaded or connected until the first download starts.
  explicit Client(Limits limits = {}, int window = 64, std::size_t bodyBudget = kDefaultBodyBudget);
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  /// Queues a download of urlText; it runs as soon as the window has room.
  Download start(std::string_view urlText);

  /// Runs downloads until download has ended and returns its result: any final status is a
  /// Response, and the error text is what the user sees: `parse "URL": cause`, `Get "URL":
  /// cause`, or the bare cause of a failed body read. The download is forgotten afterwards.
  base::Expected<Response> wait(Download download);

  /// Drops download, stopping it if it runs, and frees what it holds.
  void cancel(Download download);

  /// Fetches urlText following redirects: start() and wait() in one.
  base::Expected<Response> get(std::string_view urlText);

  /// Downloads started and not yet waited for or cancelled.
  std::size_t pending() const;

  /// Bytes of reply bodies held by those downloads, finished or not.
  std::size_t bytesHeld() const;

  /// The bytes of bodies beyond which downloads nobody waits for pause.
  std::size_t bodyBudget() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace gvo::http
