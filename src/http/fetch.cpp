#include "http/fetch.h"

#include <utility>

#include "base/text.h"
#include "http/messages.h"
#include "http/origin.h"
#include "http/redact.h"

namespace gvo::http {
namespace {

// The host:port a connection is made to, for the messages about connecting.
std::string dialledAddress(const url::Url& u, const std::optional<Proxy>& proxy) {
  if (proxy) return base::joinHostPort(proxy->host, proxy->port);
  std::string port = url::port(u);
  if (port.empty()) port = base::defaultPort(u.scheme);
  return base::joinHostPort(url::hostname(u), port);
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
  if (base::Status st = session.start(); !st) return fail(st.error().text);
  base::Expected<std::optional<Proxy>> proxy = proxies.select(current_);
  if (!proxy) return fail(proxy.error().text);
  proxy_ = std::move(*proxy);
  const bool tlsProxy = proxy_ && proxy_->scheme == "https";
  if (https() || tlsProxy) {
    if (base::Status st = session.loadRoots(); !st) return fail(st.error().text);
  }
  peer_ = current_.scheme + "://" + dialledAddress(current_, proxy_);
  if (proxy_) peer_ += " via " + proxy_->scheme;
}

void Fetch::prepare(Session& session, EasyHandle& handle) {
  url::Url wire = current_;
  if (!wire.host.empty() && wire.host.back() == ':') wire.host.pop_back();
  const Request request{url::requestUrl(wire), referer_, credentialsFor(current_, original_),
                        proxy_ ? &*proxy_ : nullptr};
  uncount();
  transfer_ = Transfer();
  transfer_.budget = &budget_;
  transfer_.urgent = urgent_;
  unanswered_ = false;
  if (base::Status st = session.prepare(handle, request, transfer_); !st) {
    return fail(st.error().text);
  }
  const bool tlsProxy = proxy_ && proxy_->scheme == "https";
  transfer_.begin(limits_, https() || tlsProxy);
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
