#pragma once
// The look-ahead of a download run: a second walk over the candidates, ahead of the lookup loop,
// that starts the downloads of the candidates it finds missing, so that they run side by side
// while the loop still reports and stores them one at a time, in candidate order.

#include <cstddef>
#include <deque>
#include <map>
#include <optional>
#include <string>

#include "base/expected.h"
#include "http/client.h"
#include "overrides.h"

namespace gvo {

/// Starts downloads for the candidates the lookup loop will reach; the loop takes them in turn.
/// None is started while the downloads ahead hold the client's budget of body bytes.
class Prefetch {
 public:
  /// Walks candidates (a copy of the loop's, which stands at the loop's current candidate) in
  /// directory, downloading from url with client, at most window downloads at once.
  Prefetch(http::Client& client, OverrideCandidates candidates, const OverrideDirectory& directory,
           const std::string& url, const std::string& chart, const std::string& subchart,
           int window);

  /// Goes ahead of the loop as far as the window, the byte limit and its distance allow.
  void fill();

  /// The reply for downloadUrl, the download URL of the loop's current candidate: the result of
  /// the download started ahead for it, or of one started now; the loop then moves on with
  /// next().
  base::Expected<http::Response> take(const std::string& downloadUrl);

  /// Tells that the loop is done with its current candidate: a download that only it would have
  /// used is dropped.
  void next();

 private:
  struct Shared {
    http::Download download;
    int users = 0;  // candidates ahead, the loop's current one included, that would take it
    std::optional<base::Expected<http::Response>> result;  // taken, kept for the other users
  };

  // Counts one more user of the download of downloadUrl, starting it for the first.
  void use(const std::string& downloadUrl);
  // Counts one user less; the last one drops the download.
  void release(const std::string& downloadUrl);

  http::Client& client_;
  OverrideCandidates candidates_;
  const OverrideDirectory& directory_;
  const std::string& url_;
  const std::string& chart_;
  const std::string& subchart_;
  std::size_t window_;
  std::size_t maxAhead_;
  bool exhausted_ = false;
  std::deque<std::optional<std::string>> ahead_;  // per candidate: the URL whose download runs
  std::map<std::string, Shared> shared_;          // the downloads ahead, by URL
  std::string name_, local_;                      // reused storage
};

}  // namespace gvo
