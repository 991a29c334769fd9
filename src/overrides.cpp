#include "overrides.h"

#include <algorithm>
#include <bit>
#include <optional>

#include "http/client.h"
#include "http/redact.h"
#include "http/url_syntax.h"
#include "prefetch.h"
#include "sys/environment.h"
#include "sys/file_system.h"
#include "sys/files.h"
#include "sys/output.h"
#include "sys/paths.h"

namespace gvo {

void num2items(std::uint32_t number, std::size_t count, std::vector<std::size_t>& out) {
  out.clear();
  for (std::size_t i = 0; i < count; ++i) {
    std::uint32_t mask = i < 32 ? std::uint32_t{1} << i : 0;
    if (number & mask) out.push_back(i);
  }
  sliceReverse(out);
}

std::vector<std::size_t> num2items(std::uint32_t number, std::size_t count) {
  std::vector<std::size_t> out;
  num2items(number, count, out);
  return out;
}

OverrideCandidates::OverrideCandidates(std::vector<std::string> reversed)
    : reversed_(std::move(reversed)),
      slash_(std::any_of(reversed_.begin(), reversed_.end(),
                         [](const std::string& f) { return f.find('/') != std::string::npos; })),
      // The counter is 32 bits wide: from 32 features on the bound wraps to 0 and there is no
      // candidate at all.
      bound_(reversed_.size() < 32 ? std::uint32_t{1} << reversed_.size() : 0) {}

bool OverrideCandidates::next(std::string& name) {
  if (number_ + 1 >= bound_) return false;
  // Counting up clears the trailing ones and sets the lowest zero bit p. The name lists the set
  // bits from the highest down, so the segments of the bits above p stay as they are: only the
  // ones of the cleared bits go, and p's feature comes after what is left.
  ++number_;
  const auto p = static_cast<std::size_t>(std::countr_zero(number_));
  while (!segments_.empty() && segments_.back().bit < p) segments_.pop_back();
  stem_.resize(segments_.empty() ? 0 : segments_.back().end);
  if (!segments_.empty()) stem_.push_back('-');
  stem_ += reversed_[p];
  segments_.push_back({p, stem_.size()});
  name.assign(stem_).append(".yaml");
  return true;
}

OverrideCandidates generateOverrideCandidates(std::vector<std::string>& features) {
  sliceReverse(features);
  return OverrideCandidates(features);
}

OverrideDirectory::OverrideDirectory(const std::string& base, const std::string& chart,
                                     const std::string& subchart, bool namesMayHoldSlash)
    : slash_(namesMayHoldSlash) {
  dir_ = subchart.empty() ? sys::paths::join({base, chart})
                          : sys::paths::join({base, chart, subchart});
  if (dir_.empty() || dir_ == ".") {
    prefix_.clear();
  } else if (dir_ == "/") {
    prefix_ = dir_;
  } else {
    prefix_ = dir_ + "/";
  }
}

void OverrideDirectory::localPath(const std::string& name, std::string& out) const {
  // A name without "/" is one path element that is neither "." nor ".." (it ends in ".yaml"), so
  // after the cleaned directory it is clean already. A name with "/" may hold empty, "." or ".."
  // elements of its own; cleaning the cleaned directory joined with it gives what cleaning the
  // whole join once would.
  if ((!slash_ || name.find('/') == std::string::npos) && name != "." && name != ".." &&
      !name.empty()) {
    out.assign(prefix_).append(name);
    return;
  }
  out = dir_.empty() ? sys::paths::join({name}) : sys::paths::join({dir_, name});
}

std::string overrideFile(const std::string& base, const std::string& chart,
                         const std::string& subchart, const std::string& name) {
  std::string out;
  OverrideDirectory(base, chart, subchart).localPath(name, out);
  return out;
}

std::string overrideUrl(const std::string& base, const std::string& chart,
                        const std::string& subchart, const std::string& name) {
  // A "#", "?" or "%" in a name would end the path or start an escape, and the reply for
  // another name would be stored under this one; escaped, the server is asked for this name.
  std::string out = base;
  out.append("/").append(http::url::escapeNameInPath(chart));
  if (!subchart.empty()) out.append("/").append(http::url::escapeNameInPath(subchart));
  out.append("/").append(http::url::escapeNameInPath(name));
  return out;
}

base::Status downloadOverride(const Fetcher& fetch, const std::string& url,
                              const std::string& target, const std::string& chart,
                              const std::string& subchart, const std::string& name) {
  const std::string downloadUrl = overrideUrl(url, chart, subchart, name);
  // Only the base URL can hold a password; redacted on its own, an "@" in a name can't be taken
  // for the end of one.
  const std::string shownUrl = overrideUrl(http::redactText(url), chart, subchart, name);
  sys::writeErr("Trying to download " + shownUrl + "\n");

  base::Expected<http::Response> response = fetch(downloadUrl);
  if (!response) return response.error();
  if (response->status != 200) {
    return base::Error{"failed to download " + shownUrl + ": " + response->statusText};
  }
  if (base::Status st = sys::makeDirectories(sys::paths::dir(target)); !st) return st;
  return sys::writeFileAtomically(target, response->body);
}

int downloadWindow() {
  const std::string_view text = sys::environmentValue("GET_VALUES_OVERRIDES_PARALLEL");
  int n = 0;
  for (char c : text) {
    if (c < '0' || c > '9' || n > 256) return 64;
    n = n * 10 + (c - '0');
  }
  return n >= 1 && n <= 256 ? n : 64;
}

std::vector<std::string> getOverrideArgs(const std::string& url, const std::string& path,
                                         const std::string& chart, const std::string& subchart,
                                         bool download, OverrideCandidates& candidates) {
  std::vector<std::string> args;
  // Whether any name holds "/" is known once for the run.
  const OverrideDirectory directory(path, chart, subchart, candidates.namesMayHoldSlash());
  // Made on the first download only, so that a run without downloads loads no library.
  std::optional<http::Client> client;
  std::optional<Prefetch> prefetch;
  const int window = download ? downloadWindow() : 1;
  std::string name;
  std::string local;
  std::string line;
  while (candidates.next(name)) {
    if (prefetch) prefetch->fill();
    directory.localPath(name, local);
    line.assign("Override candidate: ").append(local).push_back('\n');
    sys::writeErr(line);
    if (sys::exists(local)) {
      line.assign("File found: ").append(local).push_back('\n');
      sys::writeErr(line);
      args.push_back("--values " + local);
      if (prefetch) prefetch->next();
      continue;
    }
    line.assign("File not found: ").append(local).push_back('\n');
    sys::writeErr(line);
    if (!download) continue;
    if (!client) {
      client.emplace(http::Limits{}, window);
      // The look-ahead is this loop's twin, from this candidate on.
      prefetch.emplace(*client, candidates, directory, url, chart, subchart, window);
      prefetch->fill();
    }
    const Fetcher fetch = [&](const std::string& downloadUrl) {
      return prefetch->take(downloadUrl);
    };
    base::Status st = downloadOverride(fetch, url, local, chart, subchart, name);
    prefetch->next();
    if (!st) {
      sys::writeErr(st.error().text + "\n");
      continue;
    }
    sys::writeErr("Successfully downloaded " + name + "\n");
    args.push_back("--values " + local);
  }
  return args;
}

}  // namespace gvo
