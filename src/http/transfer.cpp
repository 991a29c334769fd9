#include "http/transfer.h"

#include <algorithm>
#include <utility>

#include "sys/sockets.h"

namespace gvo::http {

void Transfer::begin(const Limits& l, bool tls) {
  limits = &l;
  handshake = tls;
  start = Clock::now();
  lastData = start;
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
  if (ready) {
    if (limits->stallSeconds <= 0) return true;
    if (now - lastData < std::chrono::seconds(limits->stallSeconds)) return true;
    stop = Stop::Stall;
    return false;
  }
  // libcurl tells the connect time only once the handshake is done too, so look at the
  // sockets themselves: one with a peer has finished its TCP connection.
  if (!connected && std::any_of(sockets.begin(), sockets.end(), sys::hasPeer)) connected = now;
  if (!connected) {
    if (limits->connectSeconds <= 0) return true;
    if (now - start < std::chrono::seconds(limits->connectSeconds)) return true;
    stop = Stop::ConnectTimeout;
    return false;
  }
  if (!handshake || limits->tlsSeconds <= 0) return true;
  if (now - *connected < std::chrono::seconds(limits->tlsSeconds)) return true;
  stop = Stop::TlsTimeout;
  return false;
}

std::size_t onHeader(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::size_t n = size * count;
  t->lastData = Transfer::Clock::now();
  if (!addHeaderLine(t->head, std::string_view(data, n))) return n;
  return t->beginBody() ? n : 0;
}

std::size_t onBody(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::size_t n = size * count;
  t->lastData = Transfer::Clock::now();
  return t->takeBody(std::string_view(data, n)) ? n : CURL_WRITEFUNC_ERROR;
}

int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<Transfer*>(user)->checkTime() ? 0 : 1;
}

int onConnected(void* user, char*, char*, int, int) {
  auto* t = static_cast<Transfer*>(user);
  t->ready = true;
  t->lastData = Transfer::Clock::now();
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
