// Microbenchmarks of the per-candidate work: name generation, path forming and %q quoting.
// The whole-process figures are in bench/run; these show where the time of one candidate goes.

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "base/quote.h"
#include "overrides.h"
#include "sys/paths.h"

namespace {

// Names run from "feature0" to "feature" + (n - 1), so n = 3 gives feature0, feature1, feature2,
// and n = 0 gives an empty list.
std::vector<std::string> features(int n) {
  std::vector<std::string> out;
  for (int i = 0; i < n; ++i) out.push_back("feature" + std::to_string(i));
  return out;
}

// The whole walk for n features, reported per name: the set-up of the generator is paid once
// per walk, as in a run.
void BM_CandidateWalk(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  std::string name;
  std::int64_t names = 0;
  for (auto _ : state) {
    // A walk runs until next() returns false, so each pass needs a fresh list and generator; both
    // are built inside the timed region.
    std::vector<std::string> list = features(n);
    gvo::OverrideCandidates candidates = gvo::generateOverrideCandidates(list);
    while (candidates.next(name)) {
      benchmark::DoNotOptimize(name.data());
      ++names;
    }
  }
  state.SetItemsProcessed(names);
  // kIsRate divides the count by the elapsed time and kInvert turns that over, giving seconds per
  // name: 1000 names in 0.002 s show as 2 microseconds.
  state.counters["time_per_name"] = benchmark::Counter(
      static_cast<double>(names), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
// n features give 2^n - 1 names, from 1 through 7 and 1023 up to 1048575, so the set-up's share of
// the time per name shrinks along the row.
BENCHMARK(BM_CandidateWalk)->Arg(1)->Arg(3)->Arg(10)->Arg(16)->Arg(20);

void BM_Num2items(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  std::vector<std::size_t> positions;
  std::uint32_t k = 1;
  // Shifting a 32-bit value by 32 is undefined, hence the separate all-ones case; n = 3 gives the
  // mask 7.
  const std::uint32_t mask = n < 32 ? (std::uint32_t{1} << n) - 1 : ~std::uint32_t{0};
  for (auto _ : state) {
    gvo::num2items(k, n, positions);
    benchmark::DoNotOptimize(positions.data());
    // For n = 3, k runs 1 to 7, then 0, then 1 again, so inputs with few and many set bits are
    // averaged, the empty set included.
    k = (k + 1) & mask;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Num2items)->Arg(3)->Arg(20);

// The local path of one candidate, as the walk forms it for every name.
void BM_OverrideFile(benchmark::State& state) {
  const std::string base = "/home/user/deployments/values_overrides";
  const std::string name = "postgres-ha-tls.yaml";
  for (auto _ : state) {
    std::string path = gvo::overrideFile(base, "database", "", name);
    benchmark::DoNotOptimize(path.data());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_OverrideFile);

// Unlike the case above, the base has a doubled and a trailing separator and the chart climbs with
// "..", so there is something to clean.
void BM_OverrideFileSubchart(benchmark::State& state) {
  const std::string base = "/srv//ov/";
  const std::string name = "a-b.yaml";
  for (auto _ : state) {
    std::string path = gvo::overrideFile(base, "../chart", "sub/", name);
    benchmark::DoNotOptimize(path.data());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_OverrideFileSubchart);

void BM_JoinClean(benchmark::State& state) {
  for (auto _ : state) {
    std::string path = gvo::sys::paths::join({"/srv/ov", "mychart", "sub", "a-b-c.yaml"});
    benchmark::DoNotOptimize(path.data());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_JoinClean);

// A path that exercises every rule of cleaning: repeated separators, ".", "..", a trailing "/".
const std::string kMessyPath = "/srv//ov/./charts/../mychart/sub/../sub//x/./a-b.yaml/";

// By the element rules the result is /srv/ov/mychart/sub/x/a-b.yaml. Throughput counts the bytes
// read, not the shorter result.
void BM_Clean(benchmark::State& state) {
  for (auto _ : state) {
    std::string path = gvo::sys::paths::clean(kMessyPath);
    benchmark::DoNotOptimize(path.data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(kMessyPath.size()));
}
BENCHMARK(BM_Clean);

// cleanInto reuses the caller's buffer, so this is the cost without the allocation.
void BM_CleanInto(benchmark::State& state) {
  std::string out;
  for (auto _ : state) {
    gvo::sys::paths::cleanInto(kMessyPath, out);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(kMessyPath.size()));
}
BENCHMARK(BM_CleanInto);

// Nothing has to be dropped from this input; rates per byte keep it comparable with BM_CleanInto
// although the lengths differ.
void BM_CleanClean(benchmark::State& state) {
  const std::string clean = "/srv/ov/mychart/sub/a-b-c.yaml";
  std::string out;
  for (auto _ : state) {
    gvo::sys::paths::cleanInto(clean, out);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(clean.size()));
}
BENCHMARK(BM_CleanClean);

void quoteBench(benchmark::State& state, const std::string& text) {
  for (auto _ : state) {
    std::string q = gvo::base::quote(text);
    benchmark::DoNotOptimize(q.data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}

void BM_QuoteAscii(benchmark::State& state) {
  quoteBench(state, "--download-everything=not-a-boolean");
}
BENCHMARK(BM_QuoteAscii);

void BM_QuoteEscapes(benchmark::State& state) {
  // The NUL is appended as a char because a conversion from a literal would stop at it.
  quoteBench(state, std::string("tab\there \"quoted\" back\\slash bell\a nul") + '\0' + "\x7f\x1b");
}
BENCHMARK(BM_QuoteEscapes);

void BM_QuoteUnicode(benchmark::State& state) {
  // Mixes printable letters, invisible code points, an emoji, two bytes that are never valid UTF-8
  // and a three-byte sequence lacking its last byte.
  quoteBench(state, "Größe-日本語-\u00ad-\u200b-\U0001F600-\xff\xfe-\xe2\x82");
}
BENCHMARK(BM_QuoteUnicode);

void BM_QuoteChar(benchmark::State& state) {
  char32_t c = U'a';
  for (auto _ : state) {
    std::string q = gvo::base::quoteChar(c);
    benchmark::DoNotOptimize(q.data());
    // After the first a to z, c cycles through the 84 characters from the single quote to z, which
    // takes in the quote mark and the backslash.
    c = c == U'z' ? U'\'' : c + 1;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_QuoteChar);

}  // namespace

BENCHMARK_MAIN();
