#pragma once
// One download as a sequence of exchanges: a GET, and one more for each redirect followed, each
// with the credential, Referer and proxy rules of its hop; it ends in a final reply or an error.

#include <optional>
#include <string>
#include <string_view>

#include <curl/curl.h>

#include "base/expected.h"
#include "http/client.h"
#include "http/limits.h"
#include "http/proxy.h"
#include "http/session.h"
#include "http/transfer.h"
#include "http/url.h"

namespace gvo::http {

/// The state of one download between its exchanges.
class Fetch {
 public:
  /// A download of urlText held to limits, its body counted in budget; a URL that does not
  /// parse ends it at once.
  Fetch(std::string_view urlText, const Limits& limits, BodyBudget& budget);
  /// Gives back what its body counts in the budget.
  ~Fetch();
  Fetch(const Fetch&) = delete;
  Fetch& operator=(const Fetch&) = delete;

  /// Marks the download as waited for: it is no longer put off for the budget.
  void makeUrgent();

  /// Whether the download has ended.
  bool done() const { return result_.has_value(); }

  /// The final reply or the error; only valid when done().
  base::Expected<Response>& result() { return *result_; }

  /// Checks the next exchange and chooses its proxy, loading libcurl and the trusted roots as
  /// needed; on a failure the download ends with it.
  void check(Session& session, const ProxySelector& proxies);

  /// Where the next exchange connects to: scheme, and host:port of the server or the proxy;
  /// only valid after check().
  const std::string& peer() const { return peer_; }

  /// Whether the next exchange goes to an https URL; only valid after check().
  bool https() const { return current_.scheme == "https"; }

  /// Sets up the next exchange on handle; on a failure the download ends with it.
  void prepare(Session& session, EasyHandle& handle);

  /// Moves the download's deadline on by d, for time spent waiting for a connection that
  /// another download has up.
  void holdDeadline(Transfer::Clock::duration d);

  /// The state of the exchange in progress.
  Transfer& transfer() { return transfer_; }
  const Transfer& transfer() const { return transfer_; }

  /// Ends the download with the cause of a failed request, shown with the current URL.
  void fail(std::string_view cause);

  /// What ended the exchange, besides libcurl's result.
  enum class Next {
    Done,     ///< the download ended (result() holds why)
    Follow,   ///< a redirect is to be followed: check() and prepare() the next exchange
    Restart,  ///< the exchange is to be made again: prepare() it anew
    Defer,    ///< its body did not fit the budget: prepare() it anew once it is waited for
  };

  /// Takes the result rc of the exchange that ran on handle; mayRestart allows making it again
  /// once when its connection was lost before a reply head came.
  Next finish(Session& session, const EasyHandle& handle, CURLcode rc, bool mayRestart);

  /// Whether the exchange that just finished failed by a time limit before any reply head
  /// came: the server or proxy did not answer.
  bool unanswered() const { return unanswered_; }

  /// The cause of the last failure, without the URL; valid when unanswered().
  const std::string& cause() const { return cause_; }

 private:
  base::Expected<Response> outcome(Session& session, const EasyHandle& handle, CURLcode rc);

  void uncount();

  const Limits& limits_;
  BodyBudget& budget_;
  std::optional<Transfer::Clock::time_point> deadline_;  // set when the first request goes out
  bool urgent_ = false;
  std::optional<base::Expected<Response>> result_;
  url::Url current_;
  url::Url wire_;  // current_ as it is sent: an international host name in its ASCII form
  url::Url original_;
  std::string referer_;
  std::optional<Proxy> proxy_;
  std::string peer_;
  int requests_ = 0;
  bool restarted_ = false;
  Transfer transfer_;
  std::string location_;  // of a redirect reply, when finish() returns Follow
  bool unanswered_ = false;
  std::string cause_;
};

}  // namespace gvo::http
