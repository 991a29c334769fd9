#include "http/client.h"

#include <algorithm>
#include <deque>
#include <map>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "http/fetch.h"
#include "http/pool.h"
#include "http/proxy.h"
#include "http/session.h"

namespace gvo::http {
namespace {

// How often a waiting client looks at its transfers, so that every time limit is enforced on
// time even when no data moves.
constexpr int kTickMs = 250;

// What the first connection of the run told about the servers.
enum class Mode {
  Unknown,      // no connection is up yet
  Multiplexed,  // HTTP/2: every download shares one connection per server
  Serial,       // HTTP/1.1: a connection carries one request at a time
};

}  // namespace

struct Client::Impl {
  Impl(const Limits& l, int w, std::size_t bodyBudget)
      : limits(l), window(w < 1 ? 1 : w), session(limits) {
    budget.limit = bodyBudget;
  }

  Limits limits;
  int window;
  BodyBudget budget;
  Session session;                       // outlives the pool, whose connections use its handles
  std::optional<Pool> pool;              // made once libcurl is loaded
  std::optional<ProxySelector> proxies;  // read on the first request

  std::uint64_t lastId = 0;
  // A download not yet taken, with what the scheduler keeps of it.
  struct Entry {
    std::unique_ptr<Fetch> fetch;
    std::uint64_t exchange = 0;                              // its latest exchange
    std::optional<Transfer::Clock::time_point> takenBackAt;  // when it was put back in the queue
  };
  std::map<std::uint64_t, Entry> downloads;
  std::deque<std::uint64_t> queued;              // waiting for room, oldest first
  std::vector<std::uint64_t> deferred;           // put off until waited for
  std::map<EasyHandle*, std::uint64_t> running;  // on the pool, by handle
  std::vector<EasyHandle*> idle;                 // handles free for reuse

  Mode mode = Mode::Unknown;
  std::uint64_t lastExchange = 0;
  std::map<std::string, std::uint64_t> carriers;  // per peer, the exchange that opened it
  // Set when a server needed another connection: from then on downloads share a connection only
  // after a reply head to an exchange started since.
  std::optional<std::uint64_t> cautiousAfter;
  std::set<std::string> answered;           // peers that sent a reply head
  std::map<std::string, std::string> dead;  // peers that never answered, with the cause

  Fetch& fetch(std::uint64_t id) { return *downloads.at(id).fetch; }
  const Fetch& fetch(std::uint64_t id) const { return *downloads.at(id).fetch; }
  std::size_t room() const;
  void admit();
  void launch(std::uint64_t id, bool recheck);
  void onFinished(const Finished& finished, bool multiplexedWithOthers);
  void setMode(Mode m);
  void learnMode();
  void settleMode(const EasyHandle& handle);
  bool showsSettings(std::uint64_t id) const;
  bool replacesConnection(std::uint64_t id);
  bool watchConnection(std::uint64_t id);
  void takeBack(const std::string& peer);
  void holdWaitingClocks();
  void failUnanswered(const std::string& peer);
  void stop(EasyHandle* handle);
  void park(EasyHandle* handle);
  void pump();
};

// How many downloads may run now: one until the first connection shows whether the server
// multiplexes, then the window, or for HTTP/1.1 no more than its polite number of connections.
std::size_t Client::Impl::room() const {
  std::size_t limit = 1;
  if (mode == Mode::Multiplexed) limit = static_cast<std::size_t>(window);
  if (mode == Mode::Serial) {
    limit = static_cast<std::size_t>(std::min(window, kMaxHttp1Connections));
  }
  return running.size() < limit ? limit - running.size() : 0;
}

void Client::Impl::admit() {
  while (!queued.empty() && room() > 0) {
    const std::uint64_t id = queued.front();
    queued.pop_front();
    launch(id, true);
  }
}

// Starts the next exchange of download id on a handle of the pool; a download that fails
// before its transfer begins ends at once.
void Client::Impl::launch(std::uint64_t id, bool recheck) {
  Fetch& f = fetch(id);
  if (recheck && !f.done()) {
    if (!proxies) proxies.emplace(ProxySelector::fromEnvironment());
    f.check(session, *proxies);
  }
  if (f.done()) return;
  if (auto it = dead.find(f.peer()); it != dead.end()) return f.fail(it->second);
  if (auto& at = downloads.at(id).takenBackAt) {
    f.holdDeadline(Transfer::Clock::now() - *at);
    at.reset();
  }
  if (!pool) {
    pool.emplace(session.curl());
    if (!pool->ok()) {
      pool.reset();
      return f.fail("cannot create a libcurl multi handle");
    }
  }
  // Plain HTTP is never multiplexed here: no need to wait for a first connection.
  if (mode == Mode::Unknown && !f.https()) setMode(Mode::Serial);
  EasyHandle* handle = nullptr;
  if (idle.empty()) {
    base::Expected<EasyHandle*> made = session.newHandle();
    if (!made) return f.fail(made.error().text);
    handle = *made;
  } else {
    handle = idle.back();
    idle.pop_back();
  }
  f.prepare(session, *handle);
  if (!f.done()) {
    handle->sockets.current = &f.transfer();
    if (base::Status st = pool->add(*handle); !st) f.fail(st.error().text);
  }
  if (f.done()) return park(handle);
  running[handle] = id;
  downloads.at(id).exchange = ++lastExchange;
}

void Client::Impl::onFinished(const Finished& finished, bool multiplexedWithOthers) {
  EasyHandle* handle = finished.handle;
  const std::uint64_t id = running.at(handle);
  running.erase(handle);
  park(handle);
  Fetch& f = fetch(id);
  const std::string peer = f.peer();
  // A connection that carried other requests too may be lost through no fault of this one: the
  // request is worth making once more.
  const bool shared = multiplexedWithOthers || session.reusedConnection(*handle);
  const Fetch::Next next = f.finish(session, *handle, finished.result, shared);
  if (f.transfer().head.complete) answered.insert(peer);
  // A download can begin and end between two looks at the running ones.
  watchConnection(id);
  if (mode == Mode::Unknown && showsSettings(id)) settleMode(*handle);
  if (next == Fetch::Next::Done && f.unanswered() && !answered.count(peer)) {
    // A server that never answered anything in this run is taken to be gone: the downloads
    // waiting for it end with the same cause instead of waiting out the same limit again.
    dead.emplace(peer, f.cause());
    failUnanswered(peer);
  }
  if (next == Fetch::Next::Defer) {
    deferred.push_back(id);
  } else if (next != Fetch::Next::Done) {
    launch(id, next == Fetch::Next::Follow);
  }
}

// Downloads that wait for a connection to a dead peer end now.
void Client::Impl::failUnanswered(const std::string& peer) {
  std::vector<EasyHandle*> waiting;
  for (const auto& [handle, id] : running) {
    const Fetch& f = fetch(id);
    if (f.peer() == peer && !f.transfer().ready) waiting.push_back(handle);
  }
  for (EasyHandle* handle : waiting) {
    const std::uint64_t id = running.at(handle);
    stop(handle);
    fetch(id).fail(dead.at(peer));
  }
}

void Client::Impl::stop(EasyHandle* handle) {
  pool->remove(*handle);
  running.erase(handle);
  park(handle);
}

// Keeps a handle that no longer runs for the next download.
void Client::Impl::park(EasyHandle* handle) {
  handle->sockets.current = nullptr;
  idle.push_back(handle);
}

// One connection per server for HTTP/2, where libcurl queues the streams beyond the server's
// limit on it; a few for HTTP/1.1.
void Client::Impl::setMode(Mode m) {
  mode = m;
  pool->setMaxHostConnections(mode == Mode::Serial ? kMaxHttp1Connections : 1);
}

// The first connection that is up tells whether the server multiplexes; after a server needed
// a new connection, only a reply head on it does.
void Client::Impl::learnMode() {
  if (mode != Mode::Unknown) return;
  for (const auto& [handle, id] : running) {
    if (!fetch(id).transfer().ready) continue;
    if (cautiousAfter && downloads.at(id).exchange <= *cautiousAfter)
      continue;  // on an older connection
    if (showsSettings(id)) return settleMode(*handle);
    if (!session.negotiatedHttp2(*handle)) return setMode(Mode::Serial);
    if (!cautiousAfter) return setMode(Mode::Multiplexed);
  }
}

// The mode a reply head that came on handle shows.
void Client::Impl::settleMode(const EasyHandle& handle) {
  setMode(session.usedHttp2(handle) ? Mode::Multiplexed : Mode::Serial);
}

// Whether download id has a reply head that shows the settings of the connections in use: a
// server's settings precede its first reply on a connection.
bool Client::Impl::showsSettings(std::uint64_t id) const {
  if (!fetch(id).transfer().head.complete) return false;
  return !cautiousAfter || downloads.at(id).exchange > *cautiousAfter;
}

// The streams sent on a new HTTP/2 connection before the server's settings arrive, which come
// with its first reply, may exceed its limit on concurrent streams. libcurl gives up a connection
// on which a stream was refused and sends the refused ones again, all at once, on a new
// connection, where the same happens; after five refusals a download fails. So once a server
// needs a second connection, the downloads for it that have no reply head yet are taken back
// and made again one at a time until a reply shows the settings; from then on libcurl holds
// the streams to the server's limit. Every connection is noted, whatever the mode, so that a
// connection opened while the run waited for such a reply is not taken for yet another one.
// Returns whether downloads were taken back.
bool Client::Impl::watchConnection(std::uint64_t id) {
  if (!replacesConnection(id) || mode != Mode::Multiplexed) return false;
  takeBack(fetch(id).peer());
  return true;
}

// Whether the exchange of download id opened a connection to a peer that had one before in
// this run; the first one it opens is noted.
bool Client::Impl::replacesConnection(std::uint64_t id) {
  const Fetch& f = fetch(id);
  if (f.transfer().sockets.empty()) return false;
  const std::uint64_t exchange = downloads.at(id).exchange;
  const auto [it, first] = carriers.try_emplace(f.peer(), exchange);
  if (first || it->second == exchange) return false;
  it->second = exchange;
  return true;
}

// Puts the downloads for peer that have no reply head back in the queue, in their order. Their
// state can't be trusted: libcurl may be sending them again on its own.
void Client::Impl::takeBack(const std::string& peer) {
  std::vector<EasyHandle*> handles;
  for (const auto& [handle, id] : running) {
    const Fetch& f = fetch(id);
    if (f.peer() == peer && !f.transfer().head.complete) handles.push_back(handle);
  }
  std::vector<std::uint64_t> ids;
  for (EasyHandle* handle : handles) {
    ids.push_back(running.at(handle));
    stop(handle);
  }
  // The download waited for first, then the others in the order they were started.
  std::sort(ids.begin(), ids.end(), [&](std::uint64_t a, std::uint64_t b) {
    const bool ua = fetch(a).transfer().urgent;
    const bool ub = fetch(b).transfer().urgent;
    return ua != ub ? ua : a < b;
  });
  const Transfer::Clock::time_point now = Transfer::Clock::now();
  queued.insert(queued.begin(), ids.begin(), ids.end());
  for (std::uint64_t id : ids) downloads.at(id).takenBackAt = now;
  cautiousAfter = lastExchange;
  setMode(Mode::Unknown);
}

// A download that waits for its turn on a connection another download has up has not started
// connecting: its connection limit only runs once it opens a connection of its own, and the
// wait does not count against its deadline.
void Client::Impl::holdWaitingClocks() {
  std::set<std::string> up;
  for (const auto& [handle, id] : running) {
    const Fetch& f = fetch(id);
    if (f.transfer().ready) up.insert(f.peer());
  }
  if (up.empty()) return;
  const Transfer::Clock::time_point now = Transfer::Clock::now();
  for (const auto& [handle, id] : running) {
    Fetch& f = fetch(id);
    Transfer& t = f.transfer();
    if (t.ready || !t.sockets.empty() || !up.count(f.peer())) continue;
    f.holdDeadline(now - t.start);
    t.start = now;
  }
}

void Client::Impl::pump() {
  admit();
  if (!pool || running.empty()) return;
  const bool multiplexed = mode == Mode::Multiplexed && running.size() > 1;
  std::vector<Finished> done = pool->perform();
  for (const Finished& finished : done) onFinished(finished, multiplexed);
  for (const auto& [handle, id] : running) {
    if (watchConnection(id)) break;  // running has changed
  }
  learnMode();
  holdWaitingClocks();
  admit();
  if (done.empty() && !running.empty()) pool->wait(kTickMs);
}

Client::Client(Limits limits, int window, std::size_t bodyBudget)
    : impl_(std::make_unique<Impl>(limits, window, bodyBudget)) {}

Client::~Client() {
  // The pool's connections close first: their sockets belong to the session's handles.
  impl_->pool.reset();
}

Download Client::start(std::string_view urlText) {
  Impl& m = *impl_;
  const std::uint64_t id = ++m.lastId;
  auto fetch = std::make_unique<Fetch>(urlText, m.limits, m.budget);
  const bool ended = fetch->done();
  m.downloads[id].fetch = std::move(fetch);
  if (!ended) m.queued.push_back(id);
  return Download{id};
}

base::Expected<Response> Client::wait(Download download) {
  Impl& m = *impl_;
  auto it = m.downloads.find(download.id);
  if (it == m.downloads.end()) return base::Error{"no such download"};
  Fetch& f = *it->second.fetch;
  // The download waited for goes first when it has not started yet, or was put off.
  if (auto q = std::find(m.queued.begin(), m.queued.end(), download.id); q != m.queued.end()) {
    m.queued.erase(q);
    m.queued.push_front(download.id);
  }
  if (auto d = std::find(m.deferred.begin(), m.deferred.end(), download.id);
      d != m.deferred.end()) {
    m.deferred.erase(d);
    m.queued.push_front(download.id);
  }
  f.makeUrgent();
  while (!f.done()) m.pump();
  base::Expected<Response> result = std::move(f.result());
  m.downloads.erase(download.id);
  return result;
}

void Client::cancel(Download download) {
  Impl& m = *impl_;
  for (const auto& [handle, id] : m.running) {
    if (id == download.id) {
      m.stop(handle);
      break;
    }
  }
  m.queued.erase(std::remove(m.queued.begin(), m.queued.end(), download.id), m.queued.end());
  m.deferred.erase(std::remove(m.deferred.begin(), m.deferred.end(), download.id),
                   m.deferred.end());
  m.downloads.erase(download.id);
}

base::Expected<Response> Client::get(std::string_view urlText) {
  return wait(start(urlText));
}

std::size_t Client::pending() const {
  return impl_->downloads.size();
}

std::size_t Client::bytesHeld() const {
  return impl_->budget.held;
}

std::size_t Client::bodyBudget() const {
  return impl_->budget.limit;
}

}  // namespace gvo::http
