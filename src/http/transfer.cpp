#include "http/transfer.h"

#include <algorithm>
#include <utility>

#include "sys/sockets.h"

namespace gvo::http {

void Transfer::begin(const Limits& l, bool https, Route r, Clock::time_point downloadDeadline) {
  limits = &l;
  httpsServer = https;
  route = r;
  start = Clock::now();
  deadline = downloadDeadline;
  lastData = start;
}

void Transfer::tlsBegins() {
  ++tlsStarts;
  // Through a TLS proxy the first handshake is the proxy's own.
  if (httpsServer && tlsStarts == (route == Route::TlsProxy ? 2 : 1)) serverTls = Clock::now();
}

bool Transfer::beginBody() {
  body.clear();
  discarded = 0;
  gunzip.reset();
  keepBody = head.status == 200 && !wantsRedirect(head);
  if (!keepBody) {
    // A small error body is read and dropped so the connection stays usable; a large one
    // isn't worth waiting for.
    if (head.contentLength && *head.contentLength > limits->maxDiscardBytes) {
      stop = Stop::DiscardLimit;
      return false;
    }
    return true;
  }
  if (isGzip(head)) {
    base::Expected<GzipDecoder> decoder = GzipDecoder::create();
    if (!decoder) {
      stop = Stop::Decode;
      stopCause = decoder.error().text;
      return false;
    }
    gunzip.emplace(std::move(*decoder));
  } else if (head.contentLength && *head.contentLength > limits->maxBodyBytes) {
    stop = Stop::TooLarge;
    return false;
  } else if (head.contentLength && overBudget(static_cast<std::size_t>(*head.contentLength))) {
    // Put off before a byte of it is read: it is fetched again when somebody waits for it.
    stop = Stop::Deferred;
    return false;
  }
  return true;
}

// Whether n more bytes of body would not fit into the budget of a download nobody waits for.
bool Transfer::overBudget(std::size_t n) const {
  return budget != nullptr && !urgent && budget->held + n > budget->limit;
}

bool Transfer::takeBody(std::string_view data) {
  if (!keepBody) {
    discarded += data.size();
    if (discarded <= limits->maxDiscardBytes) return true;
    stop = Stop::DiscardLimit;
    return false;
  }
  if (overBudget(data.size())) {
    stop = Stop::Deferred;
    return false;
  }
  const std::size_t before = body.size();
  bool taken = true;
  if (gunzip) {
    if (base::Status st = gunzip->feed(data, body, limits->maxBodyBytes); !st) {
      stop = Stop::Decode;
      stopCause = st.error().text;
      taken = false;
    } else if (body.size() > limits->maxBodyBytes) {
      stop = Stop::TooLarge;
      taken = false;
    }
  } else if (data.size() <= limits->maxBodyBytes - body.size()) {
    body.append(data);
  } else {
    stop = Stop::TooLarge;
    taken = false;
  }
  if (budget != nullptr) {
    budget->held += body.size() - before;
    counted += body.size() - before;
  }
  return taken;
}

bool Transfer::checkTime() {
  Clock::time_point now = Clock::now();
  if (now >= deadline) {
    stop = Stop::Deadline;
    return false;
  }
  if (ready) {
    if (limits->stallSeconds > 0 && now - lastData >= std::chrono::seconds(limits->stallSeconds)) {
      stop = Stop::Stall;
      return false;
    }
    // A window without any data is the stall rule's case; one with a trickle is this rule's.
    if (limits->lowSpeedSeconds > 0 &&
        now - windowStart >= std::chrono::seconds(limits->lowSpeedSeconds)) {
      const std::size_t got = received - windowReceived;
      if (got > 0 && got < static_cast<std::size_t>(limits->lowSpeedBytes)) {
        stop = Stop::Slow;
        return false;
      }
      windowStart = now;
      windowReceived = received;
    }
    return true;
  }
  // libcurl tells the connect time only once the handshake is done too, so look at the
  // sockets themselves: one with a peer has finished its TCP connection.
  if (!connected && std::any_of(sockets.begin(), sockets.end(), sys::hasPeer)) connected = now;
  const bool connectLimit = limits->connectSeconds > 0;
  const bool connectOver = now - start >= std::chrono::seconds(limits->connectSeconds);
  if (!connected) {
    if (!connectLimit || !connectOver) return true;
    stop = Stop::ConnectTimeout;
    return false;
  }
  const bool tlsLimit = limits->tlsSeconds > 0;
  if (serverTls) {
    if (!tlsLimit || now - *serverTls < std::chrono::seconds(limits->tlsSeconds)) return true;
    stop = Stop::TlsTimeout;
    return false;
  }
  // Until a proxy has set up the way to the server (a tunnel for https, the SOCKS handshake),
  // the connection is not made: the connect limit still runs.
  if (route == Route::SocksProxy || (httpsServer && route != Route::Direct)) {
    if (!connectLimit || !connectOver) return true;
    stop = Stop::ProxyTimeout;
    return false;
  }
  if (!handshake() || !tlsLimit) return true;
  if (now - *connected < std::chrono::seconds(limits->tlsSeconds)) return true;
  stop = Stop::TlsTimeout;
  return false;
}

std::size_t onHeader(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::size_t n = size * count;
  t->lastData = Transfer::Clock::now();
  t->received += n;
  const bool headDone = addHeaderLine(t->head, std::string_view(data, n));
  if (!t->head.malformed.empty()) {
    t->stop = Stop::Malformed;
    return 0;
  }
  if (!headDone) return n;
  return t->beginBody() ? n : 0;
}

std::size_t onBody(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::size_t n = size * count;
  t->lastData = Transfer::Clock::now();
  t->received += n;
  return t->takeBody(std::string_view(data, n)) ? n : CURL_WRITEFUNC_ERROR;
}

int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<Transfer*>(user)->checkTime() ? 0 : 1;
}

int onConnected(void* user, char*, char*, int, int) {
  auto* t = static_cast<Transfer*>(user);
  t->ready = true;
  t->lastData = Transfer::Clock::now();
  t->windowStart = t->lastData;
  t->windowReceived = t->received;
  return CURL_PREREQFUNC_OK;
}

curl_socket_t onOpenSocket(void* user, curlsocktype, curl_sockaddr* addr) {
  int fd = sys::openSocket(addr->family, addr->socktype, addr->protocol);
  if (fd < 0) return CURL_SOCKET_BAD;
  if (Transfer* t = static_cast<SocketOwner*>(user)->current) t->sockets.push_back(fd);
  return fd;
}

int onCloseSocket(void* user, curl_socket_t fd) {
  if (Transfer* t = static_cast<SocketOwner*>(user)->current) {
    t->sockets.erase(std::remove(t->sockets.begin(), t->sockets.end(), fd), t->sockets.end());
  }
  return sys::closeSocket(fd);
}

}  // namespace gvo::http
