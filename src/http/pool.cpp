/*
 * Runs transfers side by side on one curl multi handle. Callers add() prepared handles, then
 * alternate perform(), which returns the finished ones, with wait(). The pool borrows the handles,
 * so each must stay alive while it is in running_.
 */
#include "http/pool.h"

#include <algorithm>
#include <string>

namespace gvo::http {

Pool::Pool(const CurlLibrary& curl) : curl_(curl), multi_(curl.multiInit()) {
  if (multi_ == nullptr) return;
  curl_.multiSetopt(multi_, CURLMOPT_PIPELINING, static_cast<long>(CURLPIPE_MULTIPLEX));
  // Until the first connection tells whether the server multiplexes, one connection per host.
  curl_.multiSetopt(multi_, CURLMOPT_MAX_HOST_CONNECTIONS, 1L);
}

Pool::~Pool() {
  if (multi_ == nullptr) return;
  for (EasyHandle* h : running_) curl_.multiRemoveHandle(multi_, h->easy);
  curl_.multiCleanup(multi_);
}

base::Status Pool::add(EasyHandle& handle) {
  CURLMcode rc = curl_.multiAddHandle(multi_, handle.easy);
  if (rc != CURLM_OK) {
    return base::Error{std::string("cannot start a transfer: ") + curl_.multiStrerror(rc)};
  }
  running_.push_back(&handle);
  return {};
}

void Pool::remove(EasyHandle& handle) {
  auto it = std::find(running_.begin(), running_.end(), &handle);
  // Makes removal harmless for a handle that perform() has already returned.
  if (it == running_.end()) return;
  running_.erase(it);
  curl_.multiRemoveHandle(multi_, handle.easy);
}

void Pool::setMaxHostConnections(long n) {
  curl_.multiSetopt(multi_, CURLMOPT_MAX_HOST_CONNECTIONS, n);
}

std::vector<Finished> Pool::perform() {
  int stillRunning = 0;
  curl_.multiPerform(multi_, &stillRunning);
  std::vector<Finished> done;
  int queued = 0;
  while (CURLMsg* msg = curl_.multiInfoRead(multi_, &queued)) {
    if (msg->msg != CURLMSG_DONE) continue;
    auto it = std::find_if(running_.begin(), running_.end(),
                           [&](const EasyHandle* h) { return h->easy == msg->easy_handle; });
    if (it == running_.end()) continue;
    done.push_back({*it, msg->data.result});
  }
  // Removal waits until the queue is read, because curl_multi_remove_handle invalidates the
  // messages curl handed out.
  for (const Finished& f : done) remove(*f.handle);
  return done;
}

void Pool::wait(int maxMs) {
  long timeout = -1;
  curl_.multiTimeout(multi_, &timeout);
  // libcurl reports -1 when it has no timer. With maxMs 100, a timeout of 40 waits up to 40 ms, -1
  // up to 100, and 0 skips the poll.
  const int ms = timeout >= 0 && timeout < maxMs ? static_cast<int>(timeout) : maxMs;
  if (ms > 0) curl_.multiPoll(multi_, nullptr, 0, ms, nullptr);
}

}  // namespace gvo::http
