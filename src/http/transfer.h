#pragma once
// The state of one request while libcurl carries it out, the limits it is held to, and the
// callbacks through which libcurl reports on it.

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <curl/curl.h>

#include "http/gzip.h"
#include "http/limits.h"
#include "http/reply.h"

namespace gvo::http {

/// Why our callbacks stopped a transfer.
enum class Stop {
  None,            ///< they did not
  DiscardLimit,    ///< an error body too large to drain
  TooLarge,        ///< a 200 body above the size limit
  Decode,          ///< the gzip body does not decode (stopCause says why)
  ConnectTimeout,  ///< no TCP connection within the connect limit
  TlsTimeout,      ///< no TLS handshake within its limit
  Stall,           ///< no data for the stall limit
  Deferred,        ///< a body nobody waits for yet would not fit into the budget
  Slow,            ///< data arrived, but less than the low-speed rule asks for
  Deadline,        ///< the download's time was up
  ProxyTimeout,    ///< a proxy did not set up the way to the server within the connect limit
  Malformed,       ///< the reply head is malformed (head.malformed says why)
};

/// The bytes of reply bodies that the downloads of a client hold together, and how many they
/// may hold: a download that nobody waits for yet is put off when its body would not fit.
struct BodyBudget {
  std::size_t limit = static_cast<std::size_t>(-1);  ///< the most that may be held
  std::size_t held = 0;                              ///< held now, by all downloads
};

/// How a request reaches its server, which decides what happens before the request goes out.
enum class Route {
  Direct,      ///< a connection to the server itself
  HttpProxy,   ///< an HTTP proxy: a tunnel (CONNECT) for https, the request itself for http
  TlsProxy,    ///< the same over TLS to the proxy, whose own handshake comes first
  SocksProxy,  ///< a SOCKS handshake with the proxy, then the server
};

/// One request: what has arrived so far and whether a limit stopped it.
struct Transfer {
  using Clock = std::chrono::steady_clock;

  const Limits* limits = nullptr;  ///< the limits the request is held to
  bool httpsServer = false;        ///< the server's own TLS handshake follows the connection
  Route route = Route::Direct;     ///< the way to the server
  /// When the request started, or last waited for a connection another download has up.
  Clock::time_point start;
  Clock::time_point deadline = Clock::time_point::max();  ///< when the whole download ends
  Clock::time_point lastData;                             ///< when data last arrived
  std::size_t received = 0;                               ///< bytes of heads and body so far
  Clock::time_point windowStart;                          ///< start of the current low-speed window
  std::size_t windowReceived = 0;                         ///< received at windowStart
  int tlsStarts = 0;  ///< TLS handshakes begun: a TLS proxy's, then the server's
  std::optional<Clock::time_point> serverTls;  ///< when the server's TLS handshake began
  std::vector<int> sockets;                    ///< opened for this request and still open
  std::optional<Clock::time_point> connected;  ///< when a TCP connection was first seen up
  bool ready = false;  ///< connected and handshake done: the request goes out now

  ReplyHead head;                     ///< the head of the latest reply
  bool keepBody = false;              ///< the body is that of a final 200 reply: the result
  std::optional<GzipDecoder> gunzip;  ///< decodes a gzip body that is kept
  std::string body;                   ///< the kept body so far, decoded
  std::size_t discarded = 0;          ///< bytes of an error body read and dropped
  BodyBudget* budget = nullptr;       ///< shared with the other downloads; none: no limit
  bool urgent = false;                ///< somebody waits for this download: it is never put off
  std::size_t counted = 0;            ///< bytes of the body added to the budget's held bytes

  Stop stop = Stop::None;  ///< why our callbacks stopped the transfer
  std::string stopCause;   ///< the decoder's error text, for Stop::Decode

  /// Prepares for a request made now under limits, to an https server or not, along route, as
  /// part of a download that must be over by deadline.
  void begin(const Limits& l, bool https, Route r, Clock::time_point downloadDeadline);

  /// Whether a TLS handshake follows the TCP connection: the server's, or a TLS proxy's.
  bool handshake() const { return httpsServer || route == Route::TlsProxy; }

  /// Notes that a TLS handshake begins now (libcurl sets up a TLS context for it).
  void tlsBegins();

  /// Decides at the end of a final head what becomes of the body; false stops the transfer.
  bool beginBody();

  /// Takes a piece of the body; false stops the transfer.
  bool takeBody(std::string_view data);

  /// Whether n more bytes of body would not fit into the budget of a download nobody waits for.
  bool overBudget(std::size_t n) const;

  /// Enforces the connection, proxy and handshake limits, which libcurl only knows as one sum,
  /// the longest pause in the reply, the low-speed rule and the download's deadline; false
  /// stops the transfer.
  bool checkTime();
};

/// Which transfer the sockets that libcurl opens now belong to.
struct SocketOwner {
  Transfer* current = nullptr;  ///< the request in progress, or none
};

/// CURLOPT_HEADERFUNCTION; user is the Transfer.
std::size_t onHeader(char* data, std::size_t size, std::size_t count, void* user);

/// CURLOPT_WRITEFUNCTION; user is the Transfer.
std::size_t onBody(char* data, std::size_t size, std::size_t count, void* user);

/// CURLOPT_XFERINFOFUNCTION; user is the Transfer.
int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t);

/// CURLOPT_PREREQFUNCTION, called once the connection is ready; user is the Transfer.
int onConnected(void* user, char*, char*, int, int);

/// CURLOPT_OPENSOCKETFUNCTION: opens the socket itself so that the transfer knows it; user is
/// the SocketOwner.
curl_socket_t onOpenSocket(void* user, curlsocktype, curl_sockaddr* addr);

/// CURLOPT_CLOSESOCKETFUNCTION; user is the SocketOwner.
int onCloseSocket(void* user, curl_socket_t fd);

}  // namespace gvo::http
