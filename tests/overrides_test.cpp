#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "overrides.h"

namespace {

std::vector<std::string> allNames(std::vector<std::string> features) {
  gvo::OverrideCandidates candidates = gvo::generateOverrideCandidates(features);
  std::vector<std::string> names;
  std::string name;
  while (candidates.next(name)) names.push_back(name);
  return names;
}

struct CandidateCase {
  std::vector<std::string> features;
  std::vector<std::string> names;
};

TEST(Candidates, Order) {
  const CandidateCase cases[] = {
      {{"x"}, {"x.yaml"}},
      {{"a", "b"}, {"b.yaml", "a.yaml", "a-b.yaml"}},
      {{"a", "b", "c"},
       {"c.yaml", "b.yaml", "b-c.yaml", "a.yaml", "a-c.yaml", "a-b.yaml", "a-b-c.yaml"}},
      {{"x", "x"}, {"x.yaml", "x.yaml", "x-x.yaml"}},
      {{""}, {".yaml"}},
      {{"a", ""}, {".yaml", "a.yaml", "a-.yaml"}},
      {{"", "a"}, {"a.yaml", ".yaml", "-a.yaml"}},
      {{"a-b", "c"}, {"c.yaml", "a-b.yaml", "a-b-c.yaml"}},
      {{"x/y", ".."}, {"...yaml", "x/y.yaml", "x/y-...yaml"}},
  };
  for (const auto& c : cases) EXPECT_EQ(allNames(c.features), c.names);
}

// The names as the counting rule defines them: for each number, the features of its set bits
// from the highest down (num2items), joined with "-".
std::vector<std::string> namesByNumber(const std::vector<std::string>& features) {
  const std::vector<std::string> reversed(features.rbegin(), features.rend());
  std::vector<std::string> names;
  for (std::uint32_t k = 1; k < (std::uint32_t{1} << features.size()); ++k) {
    std::string name;
    bool first = true;
    for (std::size_t i : gvo::num2items(k, features.size())) {
      if (!first) name += '-';
      first = false;
      name += reversed[i];
    }
    names.push_back(name + ".yaml");
  }
  return names;
}

TEST(Candidates, EveryNameOfALongListFollowsTheCountingRule) {
  // Repeats, empty features, hyphens, slashes and dots, in 4095 names.
  const std::vector<std::string> features = {"a", "", "b-c", "a", "x/y", "..",
                                             "d", "", "e",   "f", "g",   "h"};
  EXPECT_EQ(allNames(features), namesByNumber(features));
}

TEST(Candidates, ReversesTheCallersList) {
  std::vector<std::string> features = {"a", "b", "c"};
  gvo::generateOverrideCandidates(features);
  EXPECT_EQ(features, (std::vector<std::string>{"c", "b", "a"}));
}

TEST(Candidates, CountsAndWideLists) {
  std::vector<std::string> features;
  for (int i = 0; i < 31; ++i) features.push_back("f" + std::to_string(i));
  {
    std::vector<std::string> copy = features;
    gvo::OverrideCandidates candidates = gvo::generateOverrideCandidates(copy);
    EXPECT_EQ(candidates.size(), 0x7fffffffu);
    std::string name;
    ASSERT_TRUE(candidates.next(name));
    EXPECT_EQ(name, "f30.yaml");
    ASSERT_TRUE(candidates.next(name));
    EXPECT_EQ(name, "f29.yaml");
    ASSERT_TRUE(candidates.next(name));
    EXPECT_EQ(name, "f29-f30.yaml");
  }
  // From 32 features on, the 32-bit bound wraps to zero and nothing is produced.
  for (int n : {32, 33, 40}) {
    std::vector<std::string> many;
    for (int i = 0; i < n; ++i) many.push_back("f");
    EXPECT_TRUE(allNames(many).empty()) << n;
  }
}

TEST(Candidates, NamesMatchCountingOrder) {
  // Candidate k selects feature j when bit (n-1-j) of k is set.
  std::vector<std::string> features = {"a", "b", "c", "d", "e"};
  std::vector<std::string> names = allNames(features);
  ASSERT_EQ(names.size(), 31u);
  for (std::uint32_t k = 1; k < 32; ++k) {
    std::string expected;
    for (std::size_t j = 0; j < features.size(); ++j) {
      if (k & (1u << (features.size() - 1 - j))) {
        if (!expected.empty()) expected += '-';
        expected += features[j];
      }
    }
    EXPECT_EQ(names[k - 1], expected + ".yaml") << k;
  }
}

TEST(Num2Items, HighestPositionFirst) {
  EXPECT_EQ(gvo::num2items(0, 3), std::vector<std::size_t>{});
  EXPECT_EQ(gvo::num2items(5, 3), (std::vector<std::size_t>{2, 0}));
  EXPECT_EQ(gvo::num2items(7, 2), (std::vector<std::size_t>{1, 0}));
  EXPECT_EQ(gvo::num2items(0x80000000u, 40), std::vector<std::size_t>{31});
  EXPECT_EQ(gvo::num2items(0xffffffffu, 33).size(), 32u);
}

TEST(SliceReverse, InPlace) {
  std::vector<int> empty;
  gvo::sliceReverse(empty);
  EXPECT_TRUE(empty.empty());
  std::vector<int> odd = {1, 2, 3};
  gvo::sliceReverse(odd);
  EXPECT_EQ(odd, (std::vector<int>{3, 2, 1}));
  std::vector<std::string> even = {"a", "b"};
  gvo::sliceReverse(even);
  EXPECT_EQ(even, (std::vector<std::string>{"b", "a"}));
}

struct LocalPathCase {
  const char* base;
  const char* chart;
  const char* subchart;
  const char* name;
  const char* local;
};

TEST(OverrideFile, LocalPaths) {
  const LocalPathCase cases[] = {
      {"/srv/ov", "c", "", "a.yaml", "/srv/ov/c/a.yaml"},
      {"/srv//ov//", "c", "", "a.yaml", "/srv/ov/c/a.yaml"},
      {"", "c", "", "a.yaml", "c/a.yaml"},
      {"", "c", "s", "a.yaml", "c/s/a.yaml"},
      {"./ov/", "c", "", "a.yaml", "ov/c/a.yaml"},
      {"/srv/ov", "../other", "", "a.yaml", "/srv/other/a.yaml"},
      {"/srv/ov", "c", "../../..", "a.yaml", "/a.yaml"},
      {"ov", "../../x", "", "a.yaml", "../x/a.yaml"},
      {"/srv/ov", "", "", "a.yaml", "/srv/ov/a.yaml"},
      {"/srv/ov", "/abs", "", "a.yaml", "/srv/ov/abs/a.yaml"},
      {"/srv/ov", "c/", "/s/", "a.yaml", "/srv/ov/c/s/a.yaml"},
      {"/srv/ov", "c", "", "x/y.yaml", "/srv/ov/c/x/y.yaml"},
      {"", "", "", "a.yaml", "a.yaml"},
      {"/srv/ov", "c", "", "../../../../a.yaml", "/a.yaml"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(gvo::overrideFile(c.base, c.chart, c.subchart, c.name), c.local)
        << c.base << " | " << c.chart << " | " << c.subchart;
  }
}

// The lexical join and clean of a path, written the textbook way (split on "/", a stack of
// elements), as a model independent of the library's in-place cleaning.
std::string modelLocalPath(const std::vector<std::string>& parts) {
  std::string joined;
  for (const std::string& p : parts) {
    if (p.empty()) continue;
    if (!joined.empty()) joined += '/';
    joined += p;
  }
  if (joined.empty()) return "";
  const bool rooted = joined[0] == '/';
  std::vector<std::string> stack;
  std::size_t start = 0;
  while (start <= joined.size()) {
    std::size_t end = joined.find('/', start);
    if (end == std::string::npos) end = joined.size();
    const std::string element = joined.substr(start, end - start);
    start = end + 1;
    if (element.empty() || element == ".") continue;
    if (element == ".." && !stack.empty() && stack.back() != "..") {
      stack.pop_back();
    } else if (element != ".." || !rooted) {
      stack.push_back(element);
    }
  }
  std::string out = rooted ? "/" : "";
  for (std::size_t i = 0; i < stack.size(); ++i) out += (i ? "/" : "") + stack[i];
  return out.empty() ? "." : out;
}

TEST(OverrideDirectory, LocalPathsMatchTheModel) {
  const char* bases[] = {"", "/", ".", "./", "..", "/srv//ov/", "ov", "a/../.."};
  const char* charts[] = {"", "c", "../x", "/abs/", "."};
  const char* subcharts[] = {"", "s", "../../..", "/s/"};
  const char* names[] = {"a.yaml",    "...yaml",   ".yaml",   "x/y.yaml",
                         "../a.yaml", "/abs.yaml", "a-b.yaml"};
  std::string local;
  for (const char* base : bases)
    for (const char* chart : charts)
      for (const char* subchart : subcharts) {
        const gvo::OverrideDirectory directory(base, chart, subchart);
        // Told that no name holds "/", it takes the short way for every name.
        const gvo::OverrideDirectory plain(base, chart, subchart, false);
        for (const char* name : names) {
          const std::string expected = modelLocalPath({base, chart, subchart, name});
          directory.localPath(name, local);
          EXPECT_EQ(local, expected)
              << base << " | " << chart << " | " << subchart << " | " << name;
          EXPECT_EQ(gvo::overrideFile(base, chart, subchart, name), expected);
          if (std::string_view(name).find('/') != std::string_view::npos) continue;
          plain.localPath(name, local);
          EXPECT_EQ(local, expected) << "plain: " << name;
        }
      }
}

TEST(OverrideUrl, JoinsAsPlainText) {
  EXPECT_EQ(gvo::overrideUrl("https://h/ov", "c", "", "a.yaml"), "https://h/ov/c/a.yaml");
  EXPECT_EQ(gvo::overrideUrl("https://h/ov/", "c", "s", "a.yaml"), "https://h/ov//c/s/a.yaml");
  EXPECT_EQ(gvo::overrideUrl("", "../c", "", "a b.yaml"), "/../c/a b.yaml");
  // Names that would end the path or start an escape are sent as the names they are; the base
  // URL is taken as it is.
  EXPECT_EQ(gvo::overrideUrl("https://h/ov?v=%41#f", "c#1/x?", "s%", "a#b-%41-c?d.yaml"),
            "https://h/ov?v=%41#f/c%231/x%3F/s%25/a%23b-%2541-c%3Fd.yaml");
}

}  // namespace
