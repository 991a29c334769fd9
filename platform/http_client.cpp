#include "platform/http_client.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <utility>
#include <vector>

#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/curl_library.h"
#include "platform/files.h"
#include "platform/gzip.h"
#include "platform/http_reply.h"
#include "platform/proxy.h"
#include "platform/quote.h"
#include "platform/shared_library.h"
#include "platform/tls_roots.h"
#include "platform/url.h"

namespace gvo::http {
namespace {

using Clock = std::chrono::steady_clock;

// OpenSSL's default list plus the plain-RSA key exchange suites, which some servers still need;
// naming one that DEFAULT already holds leaves the order unchanged. TLS 1.3 keeps its defaults.
constexpr const char* kCipherList =
    "DEFAULT:AES128-GCM-SHA256:AES256-GCM-SHA384:AES128-SHA:AES256-SHA";

constexpr const char* kNoRootsCause =
    "tls: failed to verify certificate: x509: certificate signed by unknown authority";

Error getError(std::string_view shownUrl, std::string_view cause) {
  return Error{"Get " + quote(shownUrl) + ": " + std::string(cause)};
}

std::string secondsText(long n) {
  return std::to_string(n) + "s";
}

struct EasyCleanup {
  const CurlLibrary* curl;
  void operator()(CURL* h) const { curl->easyCleanup(h); }
};
struct SlistFree {
  const CurlLibrary* curl;
  void operator()(curl_slist* l) const { curl->slistFreeAll(l); }
};
using EasyPtr = std::unique_ptr<CURL, EasyCleanup>;
using SlistPtr = std::unique_ptr<curl_slist, SlistFree>;

// Why one of our callbacks stopped a transfer.
enum class Stop { None, DiscardLimit, TooLarge, Decode, ConnectTimeout, TlsTimeout, Stall };

// The state of one request, shared with the libcurl callbacks.
struct Transfer {
  const Limits* limits = nullptr;
  bool handshake = false;  // a TLS handshake follows the TCP connection
  Clock::time_point start;
  Clock::time_point lastData;
  std::vector<int> sockets;                    // opened for this request and still open
  std::optional<Clock::time_point> connected;  // when a TCP connection was first seen up
  bool ready = false;  // connected, handshake done: the request goes out now

  ReplyHead head;
  bool keepBody = false;  // the body of a final 200 reply: the result
  std::optional<GzipDecoder> gunzip;
  std::string body;
  std::size_t discarded = 0;

  Stop stop = Stop::None;
  std::string stopCause;

  // Decides at the end of a final head what becomes of the body; false stops the transfer.
  bool beginBody() {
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
      Expected<GzipDecoder> decoder = GzipDecoder::create();
      if (!decoder) {
        stop = Stop::Decode;
        stopCause = decoder.error().text;
        return false;
      }
      gunzip.emplace(std::move(*decoder));
    } else if (head.contentLength && *head.contentLength > limits->maxBodyBytes) {
      stop = Stop::TooLarge;
      return false;
    }
    return true;
  }

  bool takeBody(std::string_view data) {
    if (!keepBody) {
      discarded += data.size();
      if (discarded <= limits->maxDiscardBytes) return true;
      stop = Stop::DiscardLimit;
      return false;
    }
    if (gunzip) {
      if (Status st = gunzip->feed(data, body, limits->maxBodyBytes)) {
        stop = Stop::Decode;
        stopCause = st->text;
        return false;
      }
      if (body.size() <= limits->maxBodyBytes) return true;
    } else if (data.size() <= limits->maxBodyBytes - body.size()) {
      body.append(data);
      return true;
    }
    stop = Stop::TooLarge;
    return false;
  }

  // Enforces the connection and handshake limits, which libcurl only knows as one sum, and the
  // longest pause in the reply.
  bool checkTime() {
    Clock::time_point now = Clock::now();
    if (ready) {
      if (limits->stallSeconds <= 0) return true;
      if (now - lastData < std::chrono::seconds(limits->stallSeconds)) return true;
      stop = Stop::Stall;
      return false;
    }
    // libcurl tells the connect time only once the handshake is done too, so look at the
    // sockets themselves: one with a peer has finished its TCP connection.
    if (!connected) {
      for (int fd : sockets) {
        sockaddr_storage peer{};
        socklen_t len = sizeof peer;
        if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &len) == 0) {
          connected = now;
          break;
        }
      }
    }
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
};

std::size_t onHeader(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::size_t n = size * count;
  t->lastData = Clock::now();
  if (!addHeaderLine(t->head, std::string_view(data, n))) return n;
  return t->beginBody() ? n : 0;
}

std::size_t onBody(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::size_t n = size * count;
  t->lastData = Clock::now();
  return t->takeBody(std::string_view(data, n)) ? n : CURL_WRITEFUNC_ERROR;
}

int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<Transfer*>(user)->checkTime() ? 0 : 1;
}

int onConnected(void* user, char*, char*, int, int) {
  auto* t = static_cast<Transfer*>(user);
  t->ready = true;
  t->lastData = Clock::now();
  return CURL_PREREQFUNC_OK;
}

// The request in progress, which the sockets libcurl opens now belong to.
struct SocketOwner {
  Transfer* current = nullptr;
};

// We open the sockets so that we know them: see Transfer::checkTime.
curl_socket_t onOpenSocket(void* user, curlsocktype, curl_sockaddr* addr) {
  int fd = ::socket(addr->family, addr->socktype | SOCK_CLOEXEC, addr->protocol);
  if (fd < 0) return CURL_SOCKET_BAD;
  if (Transfer* t = static_cast<SocketOwner*>(user)->current) t->sockets.push_back(fd);
  return fd;
}

int onCloseSocket(void* user, curl_socket_t fd) {
  if (Transfer* t = static_cast<SocketOwner*>(user)->current) {
    t->sockets.erase(std::remove(t->sockets.begin(), t->sockets.end(), fd), t->sockets.end());
  }
  return ::close(fd);
}

// Hands every TLS context of the run the roots parsed once, instead of PEM text that libcurl
// would parse again for each new connection.
struct SharedRoots {
  void (*setStore)(SSL_CTX* ctx, X509_STORE* store) = nullptr;
  X509_STORE* store = nullptr;
};

CURLcode onSslContext(CURL*, void* ctx, void* user) {
  auto* roots = static_cast<SharedRoots*>(user);
  roots->setStore(static_cast<SSL_CTX*>(ctx), roots->store);
  return CURLE_OK;
}

// libssl is mapped by libcurl already; opening it by soname finds that copy. Null when it can't
// be had, and the roots then go to libcurl as PEM text.
decltype(SharedRoots::setStore) loadSetCertStore() {
  struct Ssl {
    decltype(SharedRoots::setStore) setStore = nullptr;
  };
  static const Expected<LoadedTable<Ssl>> loaded =
      loadTable<Ssl>("libssl.so.3", [](const SharedLibrary& lib, Ssl& ssl) {
        return lib.resolve("SSL_CTX_set1_cert_store", ssl.setStore);
      });
  return loaded ? loaded->table.setStore : nullptr;
}

std::string lowerAscii(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

std::string defaultPort(std::string_view scheme) {
  if (scheme == "https") return "443";
  if (scheme == "socks5" || scheme == "socks5h") return "1080";
  return "80";
}

std::string effectivePort(const url::Url& u) {
  std::string port = url::port(u);
  return port.empty() ? defaultPort(u.scheme) : port;
}

// "host:port" as a dialled address is written, IPv6 literals in brackets.
std::string hostPort(const url::Url& u) {
  std::string host = url::hostname(u);
  if (host.find(':') != std::string::npos) host = "[" + host + "]";
  return host + ":" + effectivePort(u);
}

bool sameOrigin(const url::Url& a, const url::Url& b) {
  return a.scheme == b.scheme && lowerAscii(url::hostname(a)) == lowerAscii(url::hostname(b)) &&
         effectivePort(a) == effectivePort(b);
}

// The previous URL as a Referer: no credentials, no fragment.
std::string refererFor(const url::Url& u) {
  url::Url r = u;
  r.hasUser = false;
  r.username.clear();
  r.hasPassword = false;
  r.password.clear();
  r.fragment.clear();
  return url::toString(r);
}

// How a request reaches its server when a proxy is in the way.
struct ProxyRoute {
  std::string curlProxy;  // what libcurl is given; "" for a direct connection
  bool tls = false;       // the proxy itself speaks TLS
  std::string hostPort;   // for diagnostics
};

ProxyRoute routeVia(const std::string& proxyUrl) {
  ProxyRoute r;
  if (proxyUrl.empty()) return r;
  r.curlProxy = proxyUrl;
  Expected<url::Url> p = url::parse(proxyUrl);
  if (!p) return r;
  r.tls = p->scheme == "https";
  r.hostPort = hostPort(*p);
  // A socks5 proxy is handed the host name to resolve, as socks5h means to libcurl.
  if (p->scheme == "socks5") r.curlProxy = "socks5h" + proxyUrl.substr(6);
  return r;
}

std::string trimEnd(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.pop_back();
  return s;
}

std::string stripPrefix(std::string s, std::string_view prefix) {
  if (s.starts_with(prefix)) s.erase(0, prefix.size());
  return s;
}

// Whether the reply is a redirect or final, and the final reply itself.
struct Reply {
  Response response;
  std::string location;  // not empty: a redirect to follow
};

}  // namespace

struct Client::Impl {
  explicit Impl(const Limits& l) : limits(l) {}
  // libcurl closes its sockets through onCloseSocket, which uses sockets; close them first.
  ~Impl() { easy.reset(); }
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;

  Limits limits;
  SocketOwner sockets;
  const CurlLibrary* curl = nullptr;
  std::optional<Error> startError;  // libcurl could not be loaded or set up: every get fails
  EasyPtr easy{nullptr, {nullptr}};
  SlistPtr headers{nullptr, {nullptr}};
  std::string userAgent;
  char errorBuffer[CURL_ERROR_SIZE] = {};
  std::optional<proxy::Selector> proxies;
  std::optional<Expected<TrustedRoots>> roots;
  SharedRoots sharedRoots;
  bool rootsInstalled = false;

  template <class T>
  Status set(CURLoption option, T value) {
    CURLcode rc = curl->easySetopt(easy.get(), option, value);
    if (rc == CURLE_OK) return std::nullopt;
    return Error{"cannot set libcurl option " + std::to_string(static_cast<int>(option)) + ": " +
                 curl->easyStrerror(rc)};
  }

  Status start();
  Status setFixedOptions();
  Status installRoots();
  Expected<Reply> exchange(const url::Url& u, const url::Url& original, const std::string& referer);
  Expected<Response> get(std::string_view text);
  std::string curlCause(CURLcode rc) const;
};

Status Client::Impl::start() {
  if (easy) return std::nullopt;
  if (startError) return startError;
  Expected<const CurlLibrary*> lib = loadCurl();
  if (!lib) {
    startError = lib.error();
    return startError;
  }
  curl = *lib;
  easy = EasyPtr(curl->easyInit(), {curl});
  headers = SlistPtr(nullptr, {curl});
  if (!easy) {
    startError = Error{"cannot create a libcurl handle"};
    return startError;
  }
  const curl_version_info_data* info = curl->versionInfo(CURLVERSION_NOW);
  userAgent = std::string("get-values-overrides/") + GVO_VERSION + " libcurl/" +
              (info != nullptr && info->version != nullptr ? info->version : "unknown");
  if (Status st = setFixedOptions()) {
    easy.reset();
    startError = st;
    return startError;
  }
  return std::nullopt;
}

Status Client::Impl::setFixedOptions() {
  const char* const none = nullptr;
  // Only a backstop: the progress callback enforces each limit on its own, with its own message,
  // and is given a second to do so first.
  const long connectMs = limits.connectSeconds > 0 && limits.tlsSeconds > 0
                             ? (limits.connectSeconds + limits.tlsSeconds + 1) * 1000
                             : 0;
  return firstError({
      set(CURLOPT_NOSIGNAL, 1L),
      set(CURLOPT_ERRORBUFFER, errorBuffer),
      set(CURLOPT_USERAGENT, userAgent.c_str()),
      // Redirects are followed by get() itself, with its own checks at every hop.
      set(CURLOPT_FOLLOWLOCATION, 0L),
      set(CURLOPT_AUTOREFERER, 0L),
      set(CURLOPT_PROTOCOLS_STR, "http,https"),
      set(CURLOPT_REDIR_PROTOCOLS_STR, "http,https"),
      set(CURLOPT_PATH_AS_IS, 1L),
      // Credentials go by CURLOPT_USERNAME/PASSWORD only, and only where we decide.
      set(CURLOPT_DISALLOW_USERNAME_IN_URL, 1L),
      set(CURLOPT_HTTPGET, 1L),
      // No decoding by libcurl: the Accept-Encoding header is ours and so is the gunzip.
      set(CURLOPT_ACCEPT_ENCODING, none),
      set(CURLOPT_HTTP_CONTENT_DECODING, 0L),
      set(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS)),
      set(CURLOPT_NETRC, static_cast<long>(CURL_NETRC_IGNORED)),
      set(CURLOPT_TCP_KEEPALIVE, 1L),
      set(CURLOPT_TCP_KEEPIDLE, 15L),
      set(CURLOPT_TCP_KEEPINTVL, 15L),
      set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L),
      set(CURLOPT_NOPROXY, ""),
      set(CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2)),
      set(CURLOPT_SSL_VERIFYPEER, 1L),
      set(CURLOPT_SSL_VERIFYHOST, 2L),
      set(CURLOPT_SSL_CIPHER_LIST, kCipherList),
      set(CURLOPT_PROXY_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2)),
      set(CURLOPT_PROXY_SSL_VERIFYPEER, 1L),
      set(CURLOPT_PROXY_SSL_VERIFYHOST, 2L),
      set(CURLOPT_PROXY_SSL_CIPHER_LIST, kCipherList),
      // Only the roots we gather count, never libcurl's built-in bundle or directory.
      set(CURLOPT_CAINFO, none),
      set(CURLOPT_CAPATH, none),
      set(CURLOPT_PROXY_CAINFO, none),
      set(CURLOPT_PROXY_CAPATH, none),
      set(CURLOPT_CONNECTTIMEOUT_MS, connectMs),
      set(CURLOPT_HEADERFUNCTION, &onHeader),
      set(CURLOPT_WRITEFUNCTION, &onBody),
      set(CURLOPT_XFERINFOFUNCTION, &onProgress),
      set(CURLOPT_NOPROGRESS, 0L),
      set(CURLOPT_PREREQFUNCTION, &onConnected),
      set(CURLOPT_OPENSOCKETFUNCTION, &onOpenSocket),
      set(CURLOPT_OPENSOCKETDATA, static_cast<void*>(&sockets)),
      set(CURLOPT_CLOSESOCKETFUNCTION, &onCloseSocket),
      set(CURLOPT_CLOSESOCKETDATA, static_cast<void*>(&sockets)),
  });
}

Status Client::Impl::installRoots() {
  if (!roots) roots = loadTrustedRoots(rootSourcesFromEnvironment());
  if (!*roots) return roots->error();
  const TrustedRoots& r = **roots;
  // An empty bundle is an error of its own in libcurl; say what it means instead.
  if (r.count == 0) return Error{kNoRootsCause};
  if (rootsInstalled) return std::nullopt;
  curl_blob blob{const_cast<char*>(r.pem.data()), r.pem.size(), CURL_BLOB_COPY};
  // A TLS proxy is rare; libcurl parses this copy only when it meets one.
  if (Status st = set(CURLOPT_PROXY_CAINFO_BLOB, &blob)) return st;
  sharedRoots = {loadSetCertStore(), static_cast<X509_STORE*>(r.store.get())};
  bool shared = sharedRoots.setStore != nullptr && sharedRoots.store != nullptr &&
                !set(CURLOPT_SSL_CTX_DATA, static_cast<void*>(&sharedRoots)) &&
                !set(CURLOPT_SSL_CTX_FUNCTION, &onSslContext);
  if (!shared) {
    if (Status st = set(CURLOPT_CAINFO_BLOB, &blob)) return st;
  }
  rootsInstalled = true;
  return std::nullopt;
}

std::string Client::Impl::curlCause(CURLcode rc) const {
  std::string text = trimEnd(errorBuffer[0] != '\0' ? errorBuffer : curl->easyStrerror(rc));
  switch (rc) {
    case CURLE_PARTIAL_FILE:
      return "unexpected EOF";
    case CURLE_PEER_FAILED_VERIFICATION:
      text = stripPrefix(stripPrefix(std::move(text), "SSL certificate problem: "), "SSL: ");
      return "tls: failed to verify certificate: " + text;
    default:
      return text;
  }
}

Expected<Reply> Client::Impl::exchange(const url::Url& u, const url::Url& original,
                                       const std::string& referer) {
  const std::string shown = url::redacted(u);
  if (u.scheme != "http" && u.scheme != "https") {
    return getError(shown, "unsupported protocol scheme " + quote(u.scheme));
  }
  if (u.host.empty()) return getError(shown, "http: no Host in request URL");
  if (Status st = start()) return getError(shown, st->text);

  if (!proxies) proxies.emplace(proxy::Selector::fromEnvironment());
  Expected<std::string> proxyUrl = proxies->select(u);
  if (!proxyUrl) return getError(shown, proxyUrl.error().text);
  const ProxyRoute route = routeVia(*proxyUrl);
  const bool https = u.scheme == "https";
  if (https || route.tls) {
    if (Status st = installRoots()) return getError(shown, st->text);
  }

  // Credentials from the URL go to the server they were given for, never to another one a
  // redirect points at.
  const url::Url* creds = nullptr;
  if (sameOrigin(u, original)) {
    if (u.hasUser) {
      creds = &u;
    } else if (original.hasUser) {
      creds = &original;
    }
  }

  SlistPtr list(nullptr, {curl});
  for (const std::string& h : {std::string("Accept:"), std::string("Accept-Encoding: gzip"),
                               referer.empty() ? std::string() : "Referer: " + referer}) {
    if (h.empty()) continue;
    curl_slist* grown = curl->slistAppend(list.get(), h.c_str());
    if (grown == nullptr) return getError(shown, "out of memory");
    (void)list.release();
    list.reset(grown);
  }

  Transfer t;
  t.limits = &limits;
  t.handshake = https || route.tls;
  url::Url wire = u;
  if (!wire.host.empty() && wire.host.back() == ':') wire.host.pop_back();
  const std::string target = url::requestUrl(wire);
  const char* const none = nullptr;
  if (Status st = firstError({
          set(CURLOPT_URL, target.c_str()),
          set(CURLOPT_HTTPHEADER, list.get()),
          set(CURLOPT_PROXY, route.curlProxy.c_str()),
          set(CURLOPT_USERNAME, creds != nullptr ? creds->username.c_str() : none),
          set(CURLOPT_PASSWORD, creds != nullptr ? creds->password.c_str() : none),
          set(CURLOPT_HEADERDATA, static_cast<void*>(&t)),
          set(CURLOPT_WRITEDATA, static_cast<void*>(&t)),
          set(CURLOPT_XFERINFODATA, static_cast<void*>(&t)),
          set(CURLOPT_PREREQDATA, static_cast<void*>(&t)),
      })) {
    return getError(shown, st->text);
  }
  // libcurl keeps a pointer to the list until the next request replaces it.
  headers = std::move(list);

  errorBuffer[0] = '\0';
  t.start = Clock::now();
  t.lastData = t.start;
  sockets.current = &t;
  const CURLcode rc = curl->easyPerform(easy.get());
  sockets.current = nullptr;

  const bool headDone = t.head.complete;
  auto finished = [&]() -> Expected<Reply> {
    Reply r;
    if (wantsRedirect(t.head)) {
      r.location = t.head.location;
      return r;
    }
    long version = 0;
    curl->easyGetinfo(easy.get(), CURLINFO_HTTP_VERSION, &version);
    r.response.status = t.head.status;
    r.response.statusText = statusText(t.head, version == CURL_HTTP_VERSION_2_0);
    if (t.keepBody) r.response.body = std::move(t.body);
    return r;
  };

  switch (t.stop) {
    case Stop::None:
      break;
    case Stop::DiscardLimit:
      return finished();
    case Stop::TooLarge:
      return Error{"response body too large: more than " + std::to_string(limits.maxBodyBytes) +
                   " bytes"};
    case Stop::Decode:
      return Error{t.stopCause};
    case Stop::ConnectTimeout:
      return getError(shown, route.curlProxy.empty() ? "dial tcp " + hostPort(u) + ": i/o timeout"
                                                     : "proxyconnect tcp: dial tcp " +
                                                           route.hostPort + ": i/o timeout");
    case Stop::TlsTimeout:
      return getError(shown, "net/http: TLS handshake timeout");
    case Stop::Stall:
      if (!headDone) {
        return getError(shown, "net/http: timeout awaiting response headers: no data for " +
                                   secondsText(limits.stallSeconds));
      }
      if (t.keepBody) {
        return Error{"net/http: timeout reading response body: no data for " +
                     secondsText(limits.stallSeconds)};
      }
      return finished();
  }

  if (rc == CURLE_OK) {
    if (!headDone) return getError(shown, "malformed HTTP response");
    if (t.gunzip) {
      if (Status st = t.gunzip->finish()) return *st;
    }
    return finished();
  }
  // Once the head of an error reply or a redirect is in, its body no longer matters.
  if (headDone && !t.keepBody) return finished();
  if (headDone) return Error{curlCause(rc)};
  if (rc == CURLE_COULDNT_CONNECT) {
    // libcurl's text carries the milliseconds it waited, which would make the same failure read
    // differently from run to run; the system's reason is what the user needs.
    long osErrno = 0;
    if (curl->easyGetinfo(easy.get(), CURLINFO_OS_ERRNO, &osErrno) == CURLE_OK && osErrno > 0) {
      const std::string dial = route.curlProxy.empty()
                                   ? "dial tcp " + hostPort(u)
                                   : "proxyconnect tcp: dial tcp " + route.hostPort;
      return getError(shown, dial + ": connect: " + files::reason(static_cast<int>(osErrno)));
    }
  }
  return getError(shown, curlCause(rc));
}

Expected<Response> Client::Impl::get(std::string_view text) {
  Expected<url::Url> parsed = url::parse(text);
  if (!parsed) return parsed.error();
  url::Url u = std::move(*parsed);
  // A ":" with no port after it stands for the scheme's default port.
  if (!u.host.empty() && u.host.back() == ':') u.host.pop_back();
  const url::Url original = u;
  std::string referer;
  const int maxRequests = limits.maxRequests < 1 ? 1 : limits.maxRequests;
  for (int made = 1;; ++made) {
    Expected<Reply> reply = exchange(u, original, referer);
    if (!reply) return reply.error();
    if (reply->location.empty()) return std::move(reply->response);

    const std::string& location = reply->location;
    Expected<url::Url> next = url::resolve(u, location);
    if (!next) {
      return getError(url::redacted(u), "failed to parse Location header " +
                                            quote(url::redactText(location)) + ": " +
                                            next.error().text);
    }
    if (made >= maxRequests) {
      return getError(url::redactText(location),
                      "stopped after " + std::to_string(maxRequests) + " redirects");
    }
    // No Referer from an https page to an http one.
    referer = (u.scheme == "https" && next->scheme == "http") ? std::string() : refererFor(u);
    u = std::move(*next);
  }
}

Client::Client(Limits limits) : limits_(limits), impl_(std::make_unique<Impl>(limits)) {}

Client::~Client() = default;

Expected<Response> Client::get(std::string_view urlText) {
  return impl_->get(urlText);
}

}  // namespace gvo::http
