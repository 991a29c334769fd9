#include "http/session.h"

#include <utility>
#include <vector>

#include <openssl/ssl.h>

#include "base/text.h"
#include "http/messages.h"
#include "sys/shared_library.h"

namespace gvo::http {

// Hands every TLS context of the run the roots parsed once.
struct SharedRoots {
  void (*setStore)(SSL_CTX* ctx, X509_STORE* store) = nullptr;
  void* store = nullptr;  // the X509_STORE
};

namespace {

// OpenSSL's default list plus the plain-RSA key exchange suites, which some servers still need;
// naming one that DEFAULT already holds leaves the order unchanged. TLS 1.3 keeps its defaults.
constexpr const char* kCipherList =
    "DEFAULT:AES128-GCM-SHA256:AES256-GCM-SHA384:AES128-SHA:AES256-SHA";

// The libssl functions used on libcurl's TLS objects. libssl is mapped by libcurl already;
// opening it by soname finds that copy. Null members when it can't be had: the roots then go to
// libcurl as PEM text, and a connection's protocol is learnt from its first reply instead.
struct Ssl {
  void (*setStore)(SSL_CTX* ctx, X509_STORE* store) = nullptr;
  void (*alpnSelected)(const SSL* ssl, const unsigned char** data, unsigned* len) = nullptr;
};

const Ssl& ssl() {
  static const base::Expected<sys::LoadedTable<Ssl>> loaded =
      sys::loadTable<Ssl>("libssl.so.3", [](const sys::SharedLibrary& lib, Ssl& t) {
        return base::firstError({lib.resolve("SSL_CTX_set1_cert_store", t.setStore),
                                 lib.resolve("SSL_get0_alpn_selected", t.alpnSelected)});
      });
  static const Ssl none;
  return loaded ? loaded->table : none;
}

// libcurl sets up a TLS context right before each handshake, once any proxy has opened the way:
// the moment the transfer's handshake limit starts. Every context of the run gets the roots
// parsed once, instead of PEM text that libcurl would parse again for each new connection.
CURLcode onSslContext(CURL*, void* ctx, void* user) {
  auto* handle = static_cast<EasyHandle*>(user);
  if (const SharedRoots* roots = handle->roots) {
    roots->setStore(static_cast<SSL_CTX*>(ctx), static_cast<X509_STORE*>(roots->store));
  }
  if (Transfer* t = handle->sockets.current) t->tlsBegins();
  return CURLE_OK;
}

// The address libcurl is given for a proxy: scheme, host and always a port, since libcurl's own
// default proxy port (1080) is not the one the scheme implies. A socks5 proxy is handed the
// host name to resolve, which libcurl calls socks5h.
std::string curlProxyAddress(const Proxy& p) {
  const std::string scheme = p.scheme == "socks5" ? "socks5h" : p.scheme;
  return scheme + "://" + base::joinHostPort(p.host, p.port);
}

}  // namespace

struct Session::Shared {
  std::optional<base::Error> startError;  // libcurl could not be loaded or set up
  std::string userAgent;
  CURLSH* share = nullptr;
  std::optional<base::Expected<TrustedRoots>> roots;  // read on the first https request
  SharedRoots sharedRoots;
  std::vector<std::unique_ptr<EasyHandle>> handles;
};

Session::Session(const Limits& limits) : limits_(limits), shared_(std::make_unique<Shared>()) {}

Session::~Session() {
  for (const std::unique_ptr<EasyHandle>& h : shared_->handles) {
    if (h->easy != nullptr) curl_->easyCleanup(h->easy);
    if (h->headers != nullptr) curl_->slistFreeAll(h->headers);
  }
  if (shared_->share != nullptr) curl_->shareCleanup(shared_->share);
}

template <class T>
base::Status Session::set(CURL* easy, CURLoption option, T value) {
  CURLcode rc = curl_->easySetopt(easy, option, value);
  if (rc == CURLE_OK) return {};
  return base::Error{"cannot set libcurl option " + std::to_string(static_cast<int>(option)) +
                     ": " + curl_->easyStrerror(rc)};
}

base::Status Session::start() {
  Shared& s = *shared_;
  if (curl_ != nullptr) return {};
  if (s.startError) return *s.startError;
  base::Expected<const CurlLibrary*> lib = loadCurl();
  if (!lib) {
    s.startError = lib.error();
    return lib.error();
  }
  curl_ = *lib;
  const curl_version_info_data* info = curl_->versionInfo(CURLVERSION_NOW);
  s.userAgent = std::string("get-values-overrides/") + GVO_VERSION + " libcurl/" +
                (info != nullptr && info->version != nullptr ? info->version : "unknown");
  // TLS sessions are shared, so that a second connection to a server resumes the first one's.
  s.share = curl_->shareInit();
  if (s.share != nullptr) {
    curl_->shareSetopt(s.share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    curl_->shareSetopt(s.share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
  }
  return {};
}

base::Status Session::loadRoots() {
  Shared& s = *shared_;
  if (!s.roots) {
    s.roots = loadTrustedRoots(rootSourcesFromEnvironment());
    if (*s.roots) {
      s.sharedRoots = {ssl().setStore, (*s.roots)->store.get()};
    }
  }
  if (!*s.roots) return s.roots->error();
  // An empty bundle is an error of its own in libcurl; say what it means instead.
  if ((*s.roots)->count == 0) return base::Error{noRootsCause()};
  return {};
}

base::Expected<EasyHandle*> Session::newHandle() {
  auto handle = std::make_unique<EasyHandle>();
  handle->easy = curl_->easyInit();
  if (handle->easy == nullptr) return base::Error{"cannot create a libcurl handle"};
  EasyHandle* h = handle.get();
  shared_->handles.push_back(std::move(handle));
  if (base::Status st = setFixedOptions(*h); !st) return st.error();
  return h;
}

base::Status Session::setFixedOptions(EasyHandle& handle) {
  CURL* e = handle.easy;
  const char* const none = nullptr;
  // Only a backstop: the progress callback enforces each limit on its own, with its own message,
  // and is given a second to do so first.
  const long connectMs = limits_.connectSeconds > 0 && limits_.tlsSeconds > 0
                             ? (limits_.connectSeconds + limits_.tlsSeconds + 1) * 1000
                             : 0;
  return base::firstError({
      set(e, CURLOPT_NOSIGNAL, 1L),
      set(e, CURLOPT_ERRORBUFFER, handle.errorBuffer),
      set(e, CURLOPT_USERAGENT, shared_->userAgent.c_str()),
      set(e, CURLOPT_SHARE, shared_->share),
      // Redirects are followed by the client itself, with its own checks at every hop.
      set(e, CURLOPT_FOLLOWLOCATION, 0L),
      set(e, CURLOPT_AUTOREFERER, 0L),
      set(e, CURLOPT_PROTOCOLS_STR, "http,https"),
      set(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https"),
      set(e, CURLOPT_PATH_AS_IS, 1L),
      // Credentials go by CURLOPT_USERNAME/PASSWORD only, and only where the client decides.
      set(e, CURLOPT_DISALLOW_USERNAME_IN_URL, 1L),
      set(e, CURLOPT_HTTPGET, 1L),
      // No decoding by libcurl: the Accept-Encoding header is ours and so is the gunzip.
      set(e, CURLOPT_ACCEPT_ENCODING, none),
      set(e, CURLOPT_HTTP_CONTENT_DECODING, 0L),
      set(e, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS)),
      // Wait for a connection that is being made, in case it can carry this request too.
      set(e, CURLOPT_PIPEWAIT, 1L),
      set(e, CURLOPT_NETRC, static_cast<long>(CURL_NETRC_IGNORED)),
      set(e, CURLOPT_TCP_KEEPALIVE, 1L),
      set(e, CURLOPT_TCP_KEEPIDLE, 15L),
      set(e, CURLOPT_TCP_KEEPINTVL, 15L),
      set(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L),
      set(e, CURLOPT_NOPROXY, ""),
      set(e, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2)),
      set(e, CURLOPT_SSL_VERIFYPEER, 1L),
      set(e, CURLOPT_SSL_VERIFYHOST, 2L),
      set(e, CURLOPT_SSL_CIPHER_LIST, kCipherList),
      set(e, CURLOPT_PROXY_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2)),
      set(e, CURLOPT_PROXY_SSL_VERIFYPEER, 1L),
      set(e, CURLOPT_PROXY_SSL_VERIFYHOST, 2L),
      set(e, CURLOPT_PROXY_SSL_CIPHER_LIST, kCipherList),
      // Only the roots we gather count, never libcurl's built-in bundle or directory.
      set(e, CURLOPT_CAINFO, none),
      set(e, CURLOPT_CAPATH, none),
      set(e, CURLOPT_PROXY_CAINFO, none),
      set(e, CURLOPT_PROXY_CAPATH, none),
      set(e, CURLOPT_CONNECTTIMEOUT_MS, connectMs),
      set(e, CURLOPT_HEADERFUNCTION, &onHeader),
      set(e, CURLOPT_WRITEFUNCTION, &onBody),
      set(e, CURLOPT_XFERINFOFUNCTION, &onProgress),
      set(e, CURLOPT_NOPROGRESS, 0L),
      set(e, CURLOPT_PREREQFUNCTION, &onConnected),
      set(e, CURLOPT_OPENSOCKETFUNCTION, &onOpenSocket),
      set(e, CURLOPT_OPENSOCKETDATA, static_cast<void*>(&handle.sockets)),
      set(e, CURLOPT_CLOSESOCKETFUNCTION, &onCloseSocket),
      set(e, CURLOPT_CLOSESOCKETDATA, static_cast<void*>(&handle.sockets)),
      set(e, CURLOPT_SSL_CTX_DATA, static_cast<void*>(&handle)),
      set(e, CURLOPT_SSL_CTX_FUNCTION, &onSslContext),
  });
}

base::Status Session::useRoots(EasyHandle& handle) {
  // The TLS-context hook hands the parsed roots to every handshake, a TLS proxy's included.
  const SharedRoots& shared = shared_->sharedRoots;
  if (shared.setStore != nullptr && shared.store != nullptr) {
    handle.roots = &shared;
    return {};
  }
  // Without it, libcurl gets the roots as PEM text, which each handle keeps a copy of.
  const TrustedRoots& roots = **shared_->roots;
  curl_blob blob{const_cast<char*>(roots.pem.data()), roots.pem.size(), CURL_BLOB_COPY};
  return base::firstError({set(handle.easy, CURLOPT_CAINFO_BLOB, &blob),
                           set(handle.easy, CURLOPT_PROXY_CAINFO_BLOB, &blob)});
}

base::Status Session::prepare(EasyHandle& handle, const Request& request, Transfer& t) {
  CURL* e = handle.easy;
  curl_slist* list = nullptr;
  for (const std::string& line :
       {std::string("Accept:"), std::string("Accept-Encoding: gzip"),
        request.referer.empty() ? std::string() : "Referer: " + request.referer}) {
    if (line.empty()) continue;
    curl_slist* grown = curl_->slistAppend(list, line.c_str());
    if (grown == nullptr) {
      curl_->slistFreeAll(list);
      return base::Error{"out of memory"};
    }
    list = grown;
  }
  // libcurl keeps a pointer to the list until the next request replaces it.
  if (handle.headers != nullptr) curl_->slistFreeAll(handle.headers);
  handle.headers = list;

  if (!handle.rootsInstalled && shared_->roots && shared_->roots->ok()) {
    if (base::Status st = useRoots(handle); !st) return st;
    handle.rootsInstalled = true;
  }
  const char* const none = nullptr;
  const url::Url* creds = request.credentials;
  const Proxy* proxy = request.proxy;
  handle.proxyAddress = proxy != nullptr ? curlProxyAddress(*proxy) : std::string();
  const bool proxyUser = proxy != nullptr && proxy->hasUser;
  handle.errorBuffer[0] = '\0';
  return base::firstError({
      set(e, CURLOPT_URL, request.target.c_str()),
      set(e, CURLOPT_HTTPHEADER, list),
      set(e, CURLOPT_PROXY, handle.proxyAddress.c_str()),
      set(e, CURLOPT_PROXYUSERNAME, proxyUser ? proxy->username.c_str() : none),
      set(e, CURLOPT_PROXYPASSWORD, proxyUser ? proxy->password.c_str() : none),
      set(e, CURLOPT_USERNAME, creds != nullptr ? creds->username.c_str() : none),
      set(e, CURLOPT_PASSWORD, creds != nullptr ? creds->password.c_str() : none),
      set(e, CURLOPT_HEADERDATA, static_cast<void*>(&t)),
      set(e, CURLOPT_WRITEDATA, static_cast<void*>(&t)),
      set(e, CURLOPT_XFERINFODATA, static_cast<void*>(&t)),
      set(e, CURLOPT_PREREQDATA, static_cast<void*>(&t)),
  });
}

bool Session::usedHttp2(const EasyHandle& handle) const {
  long version = 0;
  curl_->easyGetinfo(handle.easy, CURLINFO_HTTP_VERSION, &version);
  return version == CURL_HTTP_VERSION_2_0;
}

int Session::osErrno(const EasyHandle& handle) const {
  long err = 0;
  if (curl_->easyGetinfo(handle.easy, CURLINFO_OS_ERRNO, &err) != CURLE_OK) return 0;
  return static_cast<int>(err);
}

bool Session::reusedConnection(const EasyHandle& handle) const {
  long made = 1;
  curl_->easyGetinfo(handle.easy, CURLINFO_NUM_CONNECTS, &made);
  return made == 0;
}

bool Session::negotiatedHttp2(const EasyHandle& handle) const {
  if (ssl().alpnSelected == nullptr) return false;
  curl_tlssessioninfo* info = nullptr;
  if (curl_->easyGetinfo(handle.easy, CURLINFO_TLS_SSL_PTR, &info) != CURLE_OK || info == nullptr ||
      info->backend != CURLSSLBACKEND_OPENSSL || info->internals == nullptr) {
    return false;
  }
  const unsigned char* protocol = nullptr;
  unsigned length = 0;
  ssl().alpnSelected(static_cast<const SSL*>(info->internals), &protocol, &length);
  return length == 2 && protocol[0] == 'h' && protocol[1] == '2';
}

std::string Session::detail(const EasyHandle& handle, CURLcode rc) const {
  return handle.errorBuffer[0] != '\0' ? handle.errorBuffer : curl_->easyStrerror(rc);
}

}  // namespace gvo::http
