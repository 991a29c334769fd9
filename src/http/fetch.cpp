#include "http/fetch.h"

#include <chrono>
#include <utility>

#include "base/text.h"
#include "http/idna.h"
#include "http/messages.h"
#include "http/origin.h"
#include "http/redact.h"

namespace gvo::http {
namespace {

// The host:port a connection is made to, for the messages about connecting.
std::string dialledAddress(const url::Url& u, const std::optional<Proxy>& proxy) {
  if (proxy) return base::joinHostPort(proxy->host, proxy->port);
  return base::joinHostPort(url::hostname(u), url::effectivePort(u));
}

// The kind of way a request takes to its server, which decides its time limits.
Route routeTo(const std::optional<Proxy>& proxy) {
  if (!proxy) return Route::Direct;
  if (proxy->scheme == "https") return Route::TlsProxy;
  if (proxy->scheme == "http") return Route::HttpProxy;
  return Route::SocksProxy;
}

// libcurl's ways of saying that the connection went away under a request.
bool connectionLost(CURLcode rc) {
  switch (rc) {
    case CURLE_PARTIAL_FILE:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
      return true;
    default:
      return false;
  }
}

}  // namespace

Fetch::Fetch(std::string_view urlText, const Limits& limits, BodyBudget& budget)
    : limits_(limits), budget_(budget) {
  base::Expected<url::Url> parsed = url::parse(urlText);
  if (!parsed) {
    result_ = parsed.error();
    return;
  }
  current_ = std::move(*parsed);
  // A ":" with no port after it stands for the scheme's default port.
  if (!current_.host.empty() && current_.host.back() == ':') current_.host.pop_back();
  original_ = current_;
}

Fetch::~Fetch() {
  uncount();
}

void Fetch::uncount() {
  budget_.held -= transfer_.counted;
  transfer_.counted = 0;
}

void Fetch::makeUrgent() {
  urgent_ = true;
  transfer_.urgent = true;
}

void Fetch::fail(std::string_view cause) {
  result_ = requestError(url::redacted(current_), cause);
}

void Fetch::check(Session& session, const ProxySelector& proxies) {
  if (current_.scheme != "http" && current_.scheme != "https") {
    return fail(unsupportedSchemeCause(current_.scheme));
  }
  if (current_.host.empty()) return fail(noHostCause());
  // libcurl converts an international host name only under a UTF-8 locale; it is done here.
  wire_ = current_;
  base::Expected<std::string> asciiHost = toAsciiHost(wire_.host);
  if (!asciiHost) return fail(asciiHost.error().text);
  wire_.host = std::move(*asciiHost);
  if (!wire_.host.empty() && wire_.host.back() == ':') wire_.host.pop_back();
  if (base::Status st = session.start(); !st) return fail(st.error().text);
  base::Expected<std::optional<Proxy>> proxy = proxies.select(wire_);
  if (!proxy) return fail(proxy.error().text);
  proxy_ = std::move(*proxy);
  const bool tlsProxy = proxy_ && proxy_->scheme == "https";
  if (https() || tlsProxy) {
    if (base::Status st = session.loadRoots(); !st) return fail(st.error().text);
  }
  peer_ = current_.scheme + "://" + dialledAddress(current_, proxy_);
  if (proxy_) peer_ += " via " + proxy_->scheme;
}

void Fetch::holdDeadline(Transfer::Clock::duration d) {
  if (deadline_ && *deadline_ != Transfer::Clock::time_point::max()) *deadline_ += d;
  transfer_.deadline = deadline_.value_or(Transfer::Clock::time_point::max());
}

void Fetch::prepare(Session& session, EasyHandle& handle) {
  const Request request{url::requestUrl(wire_), referer_, credentialsFor(current_, original_),
                        proxy_ ? &*proxy_ : nullptr};
  // One time limit for the whole download, redirects included, so that neither a drip nor a
  // chain of redirects can hold the run for long; it runs from the first request on.
  if (!deadline_) {
    deadline_ = limits_.downloadSeconds > 0
                    ? Transfer::Clock::now() + std::chrono::seconds(limits_.downloadSeconds)
                    : Transfer::Clock::time_point::max();
  }
  uncount();
  transfer_ = Transfer();
  transfer_.budget = &budget_;
  transfer_.urgent = urgent_;
  unanswered_ = false;
  if (base::Status st = session.prepare(handle, request, transfer_); !st) {
    return fail(st.error().text);
  }
  transfer_.begin(limits_, https(), routeTo(proxy_), *deadline_);
}

Fetch::Next Fetch::finish(Session& session, const EasyHandle& handle, CURLcode rc,
                          bool mayRestart) {
  if (transfer_.stop == Stop::Deferred) return Next::Defer;
  if (mayRestart && !restarted_ && connectionLost(rc) && !transfer_.head.complete &&
      transfer_.stop == Stop::None) {
    restarted_ = true;
    return Next::Restart;
  }
  base::Expected<Response> reply = outcome(session, handle, rc);
  if (!reply || location_.empty()) {
    result_ = std::move(reply);
    return Next::Done;
  }
  ++requests_;
  const int maxRequests = limits_.maxRequests < 1 ? 1 : limits_.maxRequests;
  base::Expected<url::Url> next = url::resolve(current_, location_);
  if (!next) {
    result_ = requestError(url::redacted(current_),
                           badLocationCause(redactText(location_), next.error().text));
    return Next::Done;
  }
  if (requests_ + 1 > maxRequests) {
    result_ = requestError(redactText(location_), redirectLimitCause(maxRequests));
    return Next::Done;
  }
  referer_ = refererFor(current_, *next);
  current_ = std::move(*next);
  restarted_ = false;
  return Next::Follow;
}

// Turns how the transfer ended into the final reply, a redirect (location_ set) or the error
// the user sees.
base::Expected<Response> Fetch::outcome(Session& session, const EasyHandle& handle, CURLcode rc) {
  Transfer& t = transfer_;
  const std::string shown = url::redacted(current_);
  const bool headDone = t.head.complete;
  location_.clear();
  auto finished = [&]() -> base::Expected<Response> {
    Response r;
    if (wantsRedirect(t.head)) {
      location_ = t.head.location;
      return r;
    }
    r.status = t.head.status;
    r.statusText = statusText(t.head, session.usedHttp2(handle));
    if (t.keepBody) r.body = std::move(t.body);
    return r;
  };
  auto unanswered = [&](std::string cause) -> base::Expected<Response> {
    unanswered_ = true;
    cause_ = std::move(cause);
    return requestError(shown, cause_);
  };

  switch (t.stop) {
    case Stop::None:
      break;
    case Stop::DiscardLimit:
    case Stop::Deferred:
      return finished();
    case Stop::TooLarge:
      return bodyTooLargeError(limits_.maxBodyBytes);
    case Stop::Decode:
      return base::Error{t.stopCause};
    case Stop::ConnectTimeout:
      return unanswered(connectTimeoutCause(dialledAddress(current_, proxy_), proxy_.has_value()));
    case Stop::TlsTimeout:
      return unanswered(tlsTimeoutCause());
    case Stop::Stall:
      if (!headDone) return unanswered(headStallCause(limits_.stallSeconds));
      if (t.keepBody) return bodyStallError(limits_.stallSeconds);
      return finished();
    case Stop::Slow:
      if (!headDone) {
        return requestError(shown, headSlowCause(limits_.lowSpeedBytes, limits_.lowSpeedSeconds));
      }
      if (t.keepBody) return bodySlowError(limits_.lowSpeedBytes, limits_.lowSpeedSeconds);
      return finished();
    case Stop::Deadline:
      if (!headDone) return requestError(shown, headDeadlineCause(limits_.downloadSeconds));
      if (t.keepBody) return bodyDeadlineError(limits_.downloadSeconds);
      return finished();
    case Stop::ProxyTimeout:
      return unanswered(proxyTimeoutCause(dialledAddress(current_, proxy_),
                                          t.route == Route::SocksProxy, limits_.connectSeconds));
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
  if (headDone) return base::Error{transferCause(rc, session.detail(handle, rc))};
  // libcurl refuses a head line of 100 KiB or more with nothing but "Out of memory".
  if (rc == CURLE_OUT_OF_MEMORY) return requestError(shown, headerLineTooLongCause());
  if (rc == CURLE_COULDNT_CONNECT) {
    // libcurl's text carries the milliseconds it waited, which would make the same failure read
    // differently from run to run; the system's reason is what the user needs.
    if (int err = session.osErrno(handle); err > 0) {
      return requestError(
          shown, connectFailedCause(dialledAddress(current_, proxy_), proxy_.has_value(), err));
    }
  }
  return requestError(shown, transferCause(rc, session.detail(handle, rc)));
}

}  // namespace gvo::http
