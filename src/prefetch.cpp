#include "prefetch.h"

#include <algorithm>
#include <utility>

#include "sys/file_system.h"

namespace gvo {

Prefetch::Prefetch(http::Client& client, OverrideCandidates candidates,
                   const OverrideDirectory& directory, const std::string& url,
                   const std::string& chart, const std::string& subchart, int window)
    : client_(client),
      candidates_(std::move(candidates)),
      directory_(directory),
      url_(url),
      chart_(chart),
      subchart_(subchart),
      window_(static_cast<std::size_t>(std::max(window, 1))),
      // Far enough ahead to keep the window full past a stretch of files already present, near
      // enough that what is held for the candidates ahead stays small.
      maxAhead_(std::max<std::size_t>(4 * window_, 256)) {
  // The loop's current candidate was produced already; its download starts when it is taken.
  ahead_.emplace_back();
}

void Prefetch::fill() {
  while (!exhausted_ && ahead_.size() < maxAhead_) {
    const bool mayStart = client_.pending() < window_ && client_.bytesHeld() < client_.bodyBudget();
    // The loop's current candidate always has its place, started or not.
    if (!mayStart && !ahead_.empty()) break;
    if (!candidates_.next(name_)) {
      exhausted_ = true;
      break;
    }
    std::optional<std::string> downloadUrl;
    // Only a hint: the loop looks again, and its look decides.
    directory_.localPath(name_, local_);
    if (mayStart && !sys::exists(local_)) {
      downloadUrl = overrideUrl(url_, chart_, subchart_, name_);
      use(*downloadUrl);
    }
    ahead_.push_back(std::move(downloadUrl));
  }
}

base::Expected<http::Response> Prefetch::take(const std::string& downloadUrl) {
  if (ahead_.empty()) ahead_.emplace_back();
  std::optional<std::string>& slot = ahead_.front();
  if (!slot) {
    // Present when the look-ahead passed, or not looked at: the download starts now.
    slot = downloadUrl;
    use(downloadUrl);
  }
  Shared& s = shared_.at(*slot);
  if (!s.result) {
    base::Expected<http::Response> result = client_.wait(s.download);
    s.download = {};  // taken: the client has forgotten it
    if (s.users == 1) return result;
    s.result = std::move(result);
  }
  return *s.result;
}

void Prefetch::next() {
  if (ahead_.empty()) return;
  std::optional<std::string> slot = std::move(ahead_.front());
  ahead_.pop_front();
  if (slot) release(*slot);
}

void Prefetch::use(const std::string& downloadUrl) {
  Shared& s = shared_[downloadUrl];
  // A name met again shares the download already under way: one request per URL.
  if (s.users++ == 0) s.download = client_.start(downloadUrl);
}

void Prefetch::release(const std::string& downloadUrl) {
  auto it = shared_.find(downloadUrl);
  if (it == shared_.end() || --it->second.users > 0) return;
  // Nobody takes it any more: a download still running, or finished and not taken, is dropped.
  if (it->second.download.id != 0) client_.cancel(it->second.download);
  shared_.erase(it);
}

}  // namespace gvo
