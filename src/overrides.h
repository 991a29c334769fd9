#pragma once
// Override resolution: the ordered candidate names derived from the features, the local lookup
// that turns present files into --values arguments, and the download of missing candidates.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/expected.h"
#include "http/client.h"

namespace gvo {

/// Reverses list in place.
template <class T>
void sliceReverse(std::vector<T>& list) {
  for (std::size_t i = 0, j = list.size(); i + 1 < j; ++i, --j) std::swap(list[i], list[j - 1]);
}

/// Stores in out the positions i in 0..count-1 whose bit is set in number, highest first.
void num2items(std::uint32_t number, std::size_t count, std::vector<std::size_t>& out);

/// Returns the positions i in 0..count-1 whose bit is set in number, highest first.
std::vector<std::size_t> num2items(std::uint32_t number, std::size_t count);

/// The candidate names of a feature list, produced one at a time in lookup order so that memory
/// stays small for any number of features.
class OverrideCandidates {
 public:
  /// Takes the features already reversed (the last feature given first).
  explicit OverrideCandidates(std::vector<std::string> reversed);

  /// Writes the next candidate name into name and returns true, or returns false at the end.
  bool next(std::string& name);

  /// The number of names in all: 2^n - 1 below 32 features, none from 32 on.
  std::uint32_t size() const { return bound_ == 0 ? 0 : bound_ - 1; }

  /// Whether a name may hold "/": some feature does.
  bool namesMayHoldSlash() const { return slash_; }

 private:
  std::vector<std::string> reversed_;
  bool slash_;
  std::uint32_t bound_;
  std::uint32_t number_ = 0;
  // The name of number_ without ".yaml", and where the segment of each of its set bits ends.
  struct Segment {
    std::size_t bit;
    std::size_t end;
  };
  std::string stem_;
  std::vector<Segment> segments_;
};

/// Returns the candidates of features in lookup order: for features a, b, c the names c.yaml,
/// b.yaml, b-c.yaml, a.yaml, a-c.yaml, a-b.yaml, a-b-c.yaml. Reverses features in place.
OverrideCandidates generateOverrideCandidates(std::vector<std::string>& features);

/// The override directory of a run, cleaned once, so that forming each candidate's local path
/// costs no more than an append.
class OverrideDirectory {
 public:
  /// Prepares the directory of base, chart and subchart (when not empty), for candidate names
  /// that hold "/" only when namesMayHoldSlash.
  OverrideDirectory(const std::string& base, const std::string& chart, const std::string& subchart,
                    bool namesMayHoldSlash = true);

  /// Writes into out the local path of the candidate name: the directory and name joined and
  /// cleaned lexically; reuses out's storage.
  void localPath(const std::string& name, std::string& out) const;

 private:
  std::string dir_;     // the cleaned directory; "" when base, chart and subchart are all empty
  std::string prefix_;  // dir_ with its trailing "/", or "" for the current directory
  bool slash_;          // names may hold "/"
};

/// The local path of a candidate: base, chart, subchart (when not empty) and name joined and
/// cleaned lexically.
std::string overrideFile(const std::string& base, const std::string& chart,
                         const std::string& subchart, const std::string& name);

/// The download URL of a candidate: base, chart, subchart (when not empty) and name joined with
/// "/" as text, the last three with "%", "#" and "?" percent-encoded so that the server is asked
/// for exactly these names; the base URL is taken as it is.
std::string overrideUrl(const std::string& base, const std::string& chart,
                        const std::string& subchart, const std::string& name);

/// Gives the reply for a download URL.
using Fetcher = std::function<base::Expected<http::Response>(const std::string& downloadUrl)>;

/// Downloads the candidate name from the base url with fetch and stores it at target, its local
/// path; the error is the first failure met, in the text the user sees.
base::Status downloadOverride(const Fetcher& fetch, const std::string& url,
                              const std::string& target, const std::string& chart,
                              const std::string& subchart, const std::string& name);

/// The number of downloads a run keeps going at once: $GET_VALUES_OVERRIDES_PARALLEL when it is
/// a number from 1 to 256 (1: one after another), else 64.
int downloadWindow();

/// Looks up every candidate in order, reporting each check on standard error, downloading absent
/// ones when download is set, and returns a "--values PATH" argument for each present file.
std::vector<std::string> getOverrideArgs(const std::string& url, const std::string& path,
                                         const std::string& chart, const std::string& subchart,
                                         bool download, OverrideCandidates& candidates);

}  // namespace gvo
