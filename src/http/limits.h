#pragma once
// The time and size limits of a download.

#include <cstddef>

namespace gvo::http {

/// Time and size limits of the client; tests pass small ones.
struct Limits {
  long connectSeconds = 30;    ///< name resolution, TCP connection and a proxy's handshake together
  long tlsSeconds = 10;        ///< the TLS handshake
  long stallSeconds = 60;      ///< longest wait for any data while a reply arrives
  long lowSpeedBytes = 1024;   ///< least data of a reply that trickles in, per low-speed window
  long lowSpeedSeconds = 30;   ///< the length of that window
  long downloadSeconds = 120;  ///< a whole download, redirects included
  std::size_t maxBodyBytes = 64u << 20;  ///< largest 200 body held in memory
  std::size_t maxDiscardBytes =
      64u << 10;         ///< error bodies up to this are drained to keep the connection
  int maxRequests = 10;  ///< requests per download, redirects included
};

}  // namespace gvo::http
