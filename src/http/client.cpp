#include "http/client.h"

#include <chrono>
#include <optional>
#include <utility>

#include "base/text.h"
#include "http/idna.h"
#include "http/messages.h"
#include "http/origin.h"
#include "http/proxy.h"
#include "http/redact.h"
#include "http/session.h"
#include "http/tls_roots.h"
#include "http/transfer.h"
#include "http/url.h"

namespace gvo::http {
namespace {

// One exchange ends in a redirect to follow or in the final reply.
struct Reply {
  Response response;
  std::string location;  // not empty: a redirect to follow
};

// The host:port a connection is made to, for the messages about connecting.
std::string dialledAddress(const url::Url& u, const std::optional<Proxy>& proxy) {
  if (proxy) return base::joinHostPort(proxy->host, proxy->port);
  std::string port = url::port(u);
  if (port.empty()) port = base::defaultPort(u.scheme);
  return base::joinHostPort(url::hostname(u), port);
}

// The kind of way a request takes to its server, which decides its time limits.
Route routeTo(const std::optional<Proxy>& proxy) {
  if (!proxy) return Route::Direct;
  if (proxy->scheme == "https") return Route::TlsProxy;
  if (proxy->scheme == "http") return Route::HttpProxy;
  return Route::SocksProxy;
}

}  // namespace

struct Client::Impl {
  explicit Impl(const Limits& l) : limits(l), session(l) {}

  Limits limits;
  Session session;
  std::optional<ProxySelector> proxies;               // read on the first request
  std::optional<base::Expected<TrustedRoots>> roots;  // read on the first https request

  base::Status useRoots();
  base::Expected<Reply> exchange(const url::Url& u, const url::Url& original,
                                 const std::string& referer, Transfer::Clock::time_point deadline);
  base::Expected<Reply> outcome(const url::Url& u, const std::optional<Proxy>& proxy, Transfer& t,
                                CURLcode rc);
  base::Expected<Response> get(std::string_view text);
};

base::Status Client::Impl::useRoots() {
  if (!roots) roots = loadTrustedRoots(rootSourcesFromEnvironment());
  if (!*roots) return roots->error();
  // An empty bundle is an error of its own in libcurl; say what it means instead.
  if ((*roots)->count == 0) return base::Error{noRootsCause()};
  return session.useRoots(**roots);
}

base::Expected<Reply> Client::Impl::exchange(const url::Url& u, const url::Url& original,
                                             const std::string& referer,
                                             Transfer::Clock::time_point deadline) {
  const std::string shown = url::redacted(u);
  if (u.scheme != "http" && u.scheme != "https") {
    return requestError(shown, unsupportedSchemeCause(u.scheme));
  }
  if (u.host.empty()) return requestError(shown, noHostCause());
  // libcurl converts an international host name only under a UTF-8 locale; do it here.
  url::Url wire = u;
  base::Expected<std::string> asciiHost = toAsciiHost(wire.host);
  if (!asciiHost) return requestError(shown, asciiHost.error().text);
  wire.host = std::move(*asciiHost);
  if (!wire.host.empty() && wire.host.back() == ':') wire.host.pop_back();
  if (base::Status st = session.start(); !st) return requestError(shown, st.error().text);

  if (!proxies) proxies.emplace(ProxySelector::fromEnvironment());
  base::Expected<std::optional<Proxy>> proxy = proxies->select(wire);
  if (!proxy) return requestError(shown, proxy.error().text);
  const bool tlsProxy = *proxy && (*proxy)->scheme == "https";
  const bool https = u.scheme == "https";
  if (https || tlsProxy) {
    if (base::Status st = useRoots(); !st) return requestError(shown, st.error().text);
  }

  Request request{url::requestUrl(wire), referer, credentialsFor(u, original),
                  *proxy ? &**proxy : nullptr};
  Transfer t;
  if (base::Status st = session.prepare(request, t); !st) {
    return requestError(shown, st.error().text);
  }
  t.begin(limits, https, routeTo(*proxy), deadline);
  const CURLcode rc = session.perform(t);
  return outcome(u, *proxy, t, rc);
}

// Turns how the transfer ended into the reply or the error the user sees.
base::Expected<Reply> Client::Impl::outcome(const url::Url& u, const std::optional<Proxy>& proxy,
                                            Transfer& t, CURLcode rc) {
  const std::string shown = url::redacted(u);
  const bool headDone = t.head.complete;
  auto finished = [&]() -> base::Expected<Reply> {
    Reply r;
    if (wantsRedirect(t.head)) {
      r.location = t.head.location;
      return r;
    }
    r.response.status = t.head.status;
    r.response.statusText = statusText(t.head, session.usedHttp2());
    if (t.keepBody) r.response.body = std::move(t.body);
    return r;
  };

  switch (t.stop) {
    case Stop::None:
      break;
    case Stop::DiscardLimit:
      return finished();
    case Stop::TooLarge:
      return bodyTooLargeError(limits.maxBodyBytes);
    case Stop::Decode:
      return base::Error{t.stopCause};
    case Stop::ConnectTimeout:
      return requestError(shown, connectTimeoutCause(dialledAddress(u, proxy), proxy.has_value()));
    case Stop::TlsTimeout:
      return requestError(shown, tlsTimeoutCause());
    case Stop::Stall:
      if (!headDone) return requestError(shown, headStallCause(limits.stallSeconds));
      if (t.keepBody) return bodyStallError(limits.stallSeconds);
      return finished();
    case Stop::Slow:
      if (!headDone) {
        return requestError(shown, headSlowCause(limits.lowSpeedBytes, limits.lowSpeedSeconds));
      }
      if (t.keepBody) return bodySlowError(limits.lowSpeedBytes, limits.lowSpeedSeconds);
      return finished();
    case Stop::Deadline:
      if (!headDone) return requestError(shown, headDeadlineCause(limits.downloadSeconds));
      if (t.keepBody) return bodyDeadlineError(limits.downloadSeconds);
      return finished();
    case Stop::ProxyTimeout:
      return requestError(shown,
                          proxyTimeoutCause(dialledAddress(u, proxy), t.route == Route::SocksProxy,
                                            limits.connectSeconds));
    case Stop::Malformed:
      return requestError(shown, t.head.malformed);
  }

  if (rc == CURLE_OK) {
    if (!headDone) return requestError(shown, malformedReplyCause());
    if (t.gunzip) {
      if (base::Status st = t.gunzip->finish(); !st) return st.error();
    }
    return finished();
  }
  // Once the head of an error reply or a redirect is in, its body no longer matters.
  if (headDone && !t.keepBody) return finished();
  if (headDone) return base::Error{transferCause(rc, session.detail(rc))};
  // libcurl refuses a head line of 100 KiB or more with nothing but "Out of memory".
  if (rc == CURLE_OUT_OF_MEMORY) return requestError(shown, headerLineTooLongCause());
  if (rc == CURLE_COULDNT_CONNECT) {
    // libcurl's text carries the milliseconds it waited, which would make the same failure read
    // differently from run to run; the system's reason is what the user needs.
    if (int err = session.osErrno(); err > 0) {
      return requestError(shown,
                          connectFailedCause(dialledAddress(u, proxy), proxy.has_value(), err));
    }
  }
  return requestError(shown, transferCause(rc, session.detail(rc)));
}

base::Expected<Response> Client::Impl::get(std::string_view text) {
  base::Expected<url::Url> parsed = url::parse(text);
  if (!parsed) return parsed.error();
  url::Url u = std::move(*parsed);
  // A ":" with no port after it stands for the scheme's default port.
  if (!u.host.empty() && u.host.back() == ':') u.host.pop_back();
  const url::Url original = u;
  std::string referer;
  const int maxRequests = limits.maxRequests < 1 ? 1 : limits.maxRequests;
  // One time limit for the whole download, so that neither a drip nor a chain of redirects can
  // hold the run for long.
  const Transfer::Clock::time_point deadline =
      limits.downloadSeconds > 0
          ? Transfer::Clock::now() + std::chrono::seconds(limits.downloadSeconds)
          : Transfer::Clock::time_point::max();
  for (int made = 1;; ++made) {
    base::Expected<Reply> reply = exchange(u, original, referer, deadline);
    if (!reply) return reply.error();
    if (reply->location.empty()) return std::move(reply->response);

    const std::string& location = reply->location;
    base::Expected<url::Url> next = url::resolve(u, location);
    if (!next) {
      return requestError(url::redacted(u),
                          badLocationCause(redactText(location), next.error().text));
    }
    if (made >= maxRequests) {
      return requestError(redactText(location), redirectLimitCause(maxRequests));
    }
    referer = refererFor(u, *next);
    u = std::move(*next);
  }
}

Client::Client(Limits limits) : impl_(std::make_unique<Impl>(limits)) {}

Client::~Client() = default;

base::Expected<Response> Client::get(std::string_view urlText) {
  return impl_->get(urlText);
}

}  // namespace gvo::http
