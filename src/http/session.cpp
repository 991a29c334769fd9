#include "http/session.h"

#include <utility>

#include <openssl/ssl.h>

#include "base/text.h"
#include "sys/shared_library.h"

namespace gvo::http {
namespace {

// OpenSSL's default list plus the plain-RSA key exchange suites, which some servers still need;
// naming one that DEFAULT already holds leaves the order unchanged. TLS 1.3 keeps its defaults.
constexpr const char* kCipherList =
    "DEFAULT:AES128-GCM-SHA256:AES256-GCM-SHA384:AES128-SHA:AES256-SHA";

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

// Hands every TLS context of the run the roots parsed once, instead of PEM text that libcurl
// would parse again for each new connection.
struct SharedRoots {
  void (*setStore)(SSL_CTX* ctx, X509_STORE* store) = nullptr;
  X509_STORE* store = nullptr;
};

// libcurl sets up a TLS context right before each handshake, once any proxy has opened the way:
// the moment the transfer's handshake limit starts.
struct TlsContextHook {
  SharedRoots roots;
  const SocketOwner* owner = nullptr;
};

CURLcode onSslContext(CURL*, void* ctx, void* user) {
  auto* hook = static_cast<TlsContextHook*>(user);
  if (hook->roots.setStore != nullptr && hook->roots.store != nullptr) {
    hook->roots.setStore(static_cast<SSL_CTX*>(ctx), hook->roots.store);
  }
  if (Transfer* t = hook->owner->current) t->tlsBegins();
  return CURLE_OK;
}

// libssl is mapped by libcurl already; opening it by soname finds that copy. Null when it can't
// be had, and the roots then go to libcurl as PEM text.
decltype(SharedRoots::setStore) loadSetCertStore() {
  struct Ssl {
    decltype(SharedRoots::setStore) setStore = nullptr;
  };
  static const base::Expected<sys::LoadedTable<Ssl>> loaded =
      sys::loadTable<Ssl>("libssl.so.3", [](const sys::SharedLibrary& lib, Ssl& ssl) {
        return lib.resolve("SSL_CTX_set1_cert_store", ssl.setStore);
      });
  return loaded ? loaded->table.setStore : nullptr;
}

// The address libcurl is given for a proxy: scheme, host and always a port, since libcurl's own
// default proxy port (1080) is not the one the scheme implies. A socks5 proxy is handed the
// host name to resolve, which libcurl calls socks5h.
std::string curlProxyAddress(const Proxy& p) {
  const std::string scheme = p.scheme == "socks5" ? "socks5h" : p.scheme;
  return scheme + "://" + base::joinHostPort(p.host, p.port);
}

}  // namespace

struct Session::Handles {
  const CurlLibrary* curl = nullptr;
  std::optional<base::Error> startError;  // libcurl could not be loaded or set up
  EasyPtr easy{nullptr, {nullptr}};
  SlistPtr headers{nullptr, {nullptr}};  // libcurl keeps a pointer until the next request
  std::string userAgent;
  std::string proxyAddress;
  char errorBuffer[CURL_ERROR_SIZE] = {};
  SocketOwner sockets;
  TlsContextHook tlsHook;
  bool rootsInstalled = false;

  // libcurl closes its sockets through onCloseSocket, which uses sockets; close them first.
  ~Handles() { easy.reset(); }
};

Session::Session(const Limits& limits) : limits_(limits), handles_(std::make_unique<Handles>()) {}

Session::~Session() = default;

template <class T>
base::Status Session::set(CURLoption option, T value) {
  const CurlLibrary* curl = handles_->curl;
  CURLcode rc = curl->easySetopt(handles_->easy.get(), option, value);
  if (rc == CURLE_OK) return {};
  return base::Error{"cannot set libcurl option " + std::to_string(static_cast<int>(option)) +
                     ": " + curl->easyStrerror(rc)};
}

base::Status Session::start() {
  Handles& h = *handles_;
  if (h.easy) return {};
  if (h.startError) return *h.startError;
  base::Expected<const CurlLibrary*> lib = loadCurl();
  if (!lib) {
    h.startError = lib.error();
    return lib.error();
  }
  h.curl = *lib;
  h.easy = EasyPtr(h.curl->easyInit(), {h.curl});
  h.headers = SlistPtr(nullptr, {h.curl});
  if (!h.easy) {
    h.startError = base::Error{"cannot create a libcurl handle"};
    return *h.startError;
  }
  const curl_version_info_data* info = h.curl->versionInfo(CURLVERSION_NOW);
  h.userAgent = std::string("get-values-overrides/") + GVO_VERSION + " libcurl/" +
                (info != nullptr && info->version != nullptr ? info->version : "unknown");
  if (base::Status st = setFixedOptions(); !st) {
    h.easy.reset();
    h.startError = st.error();
    return st;
  }
  return {};
}

base::Status Session::setFixedOptions() {
  Handles& h = *handles_;
  const char* const none = nullptr;
  // Only a backstop: the progress callback enforces each limit on its own, with its own message,
  // and is given a second to do so first.
  const long connectMs = limits_.connectSeconds > 0 && limits_.tlsSeconds > 0
                             ? (limits_.connectSeconds + limits_.tlsSeconds + 1) * 1000
                             : 0;
  return base::firstError({
      set(CURLOPT_NOSIGNAL, 1L),
      set(CURLOPT_ERRORBUFFER, h.errorBuffer),
      set(CURLOPT_USERAGENT, h.userAgent.c_str()),
      // Redirects are followed by the client itself, with its own checks at every hop.
      set(CURLOPT_FOLLOWLOCATION, 0L),
      set(CURLOPT_AUTOREFERER, 0L),
      set(CURLOPT_PROTOCOLS_STR, "http,https"),
      set(CURLOPT_REDIR_PROTOCOLS_STR, "http,https"),
      set(CURLOPT_PATH_AS_IS, 1L),
      // Credentials go by CURLOPT_USERNAME/PASSWORD only, and only where the client decides.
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
      set(CURLOPT_OPENSOCKETDATA, static_cast<void*>(&h.sockets)),
      set(CURLOPT_CLOSESOCKETFUNCTION, &onCloseSocket),
      set(CURLOPT_CLOSESOCKETDATA, static_cast<void*>(&h.sockets)),
  });
}

base::Status Session::useRoots(const TrustedRoots& roots) {
  Handles& h = *handles_;
  if (h.rootsInstalled) return {};
  curl_blob blob{const_cast<char*>(roots.pem.data()), roots.pem.size(), CURL_BLOB_COPY};
  // A TLS proxy is rare; libcurl parses this copy only when it meets one.
  if (base::Status st = set(CURLOPT_PROXY_CAINFO_BLOB, &blob); !st) return st;
  h.tlsHook.roots = {loadSetCertStore(), static_cast<X509_STORE*>(roots.store.get())};
  h.tlsHook.owner = &h.sockets;
  const bool hooked = set(CURLOPT_SSL_CTX_DATA, static_cast<void*>(&h.tlsHook)).ok() &&
                      set(CURLOPT_SSL_CTX_FUNCTION, &onSslContext).ok();
  const bool shared =
      hooked && h.tlsHook.roots.setStore != nullptr && h.tlsHook.roots.store != nullptr;
  if (!shared) {
    if (base::Status st = set(CURLOPT_CAINFO_BLOB, &blob); !st) return st;
  }
  h.rootsInstalled = true;
  return {};
}

base::Status Session::prepare(const Request& request, Transfer& t) {
  Handles& h = *handles_;
  const CurlLibrary* curl = h.curl;
  SlistPtr list(nullptr, {curl});
  for (const std::string& line :
       {std::string("Accept:"), std::string("Accept-Encoding: gzip"),
        request.referer.empty() ? std::string() : "Referer: " + request.referer}) {
    if (line.empty()) continue;
    curl_slist* grown = curl->slistAppend(list.get(), line.c_str());
    if (grown == nullptr) return base::Error{"out of memory"};
    (void)list.release();
    list.reset(grown);
  }
  const char* const none = nullptr;
  const url::Url* creds = request.credentials;
  const Proxy* proxy = request.proxy;
  h.proxyAddress = proxy != nullptr ? curlProxyAddress(*proxy) : std::string();
  const bool proxyUser = proxy != nullptr && proxy->hasUser;
  base::Status st = base::firstError({
      set(CURLOPT_URL, request.target.c_str()),
      set(CURLOPT_HTTPHEADER, list.get()),
      set(CURLOPT_PROXY, h.proxyAddress.c_str()),
      set(CURLOPT_PROXYUSERNAME, proxyUser ? proxy->username.c_str() : none),
      set(CURLOPT_PROXYPASSWORD, proxyUser ? proxy->password.c_str() : none),
      set(CURLOPT_USERNAME, creds != nullptr ? creds->username.c_str() : none),
      set(CURLOPT_PASSWORD, creds != nullptr ? creds->password.c_str() : none),
      set(CURLOPT_HEADERDATA, static_cast<void*>(&t)),
      set(CURLOPT_WRITEDATA, static_cast<void*>(&t)),
      set(CURLOPT_XFERINFODATA, static_cast<void*>(&t)),
      set(CURLOPT_PREREQDATA, static_cast<void*>(&t)),
  });
  if (!st) return st;
  h.headers = std::move(list);
  return {};
}

CURLcode Session::perform(Transfer& t) {
  Handles& h = *handles_;
  h.errorBuffer[0] = '\0';
  h.sockets.current = &t;
  const CURLcode rc = h.curl->easyPerform(h.easy.get());
  h.sockets.current = nullptr;
  return rc;
}

bool Session::usedHttp2() const {
  long version = 0;
  handles_->curl->easyGetinfo(handles_->easy.get(), CURLINFO_HTTP_VERSION, &version);
  return version == CURL_HTTP_VERSION_2_0;
}

int Session::osErrno() const {
  long err = 0;
  if (handles_->curl->easyGetinfo(handles_->easy.get(), CURLINFO_OS_ERRNO, &err) != CURLE_OK) {
    return 0;
  }
  return static_cast<int>(err);
}

std::string Session::detail(CURLcode rc) const {
  const Handles& h = *handles_;
  return h.errorBuffer[0] != '\0' ? h.errorBuffer : h.curl->easyStrerror(rc);
}

}  // namespace gvo::http
