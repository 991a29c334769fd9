#include "platform/paths.h"

#include <gtest/gtest.h>

#include "overrides.h"

namespace {

struct CleanCase {
  const char* in;
  const char* out;
};

TEST(PathsClean, Table) {
  const CleanCase cases[] = {
      {"", "."},
      {".", "."},
      {"/", "/"},
      {"//", "/"},
      {"a", "a"},
      {"a/", "a"},
      {"a//b", "a/b"},
      {"./a/./b/.", "a/b"},
      {"a/..", "."},
      {"a/../..", ".."},
      {"../../x", "../../x"},
      {"/..", "/"},
      {"/../a", "/a"},
      {"a/b/../../..", ".."},
      {"..a/b", "..a/b"},
      {"a/.b/..c", "a/.b/..c"},
      {"/a/b/c/../../d", "/a/d"},
      {"ov/../../x/a", "../x/a"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(gvo::paths::clean(c.in), c.out) << "clean(" << c.in << ")";
    // Cleaning is idempotent.
    EXPECT_EQ(gvo::paths::clean(gvo::paths::clean(c.in)), c.out) << c.in;
  }
}

TEST(PathsJoin, SkipsEmptyPartsAndCleans) {
  EXPECT_EQ(gvo::paths::join({}), "");
  EXPECT_EQ(gvo::paths::join({"", "", ""}), "");
  EXPECT_EQ(gvo::paths::join({"", "a"}), "a");
  EXPECT_EQ(gvo::paths::join({"/", "a"}), "/a");
  EXPECT_EQ(gvo::paths::join({"a/", "/b/"}), "a/b");
}

TEST(PathsDir, Table) {
  const CleanCase cases[] = {
      {"a.yaml", "."}, {"c/a.yaml", "c"}, {"/a.yaml", "/"},   {"/srv//ov/c/a.yaml", "/srv/ov/c"},
      {"", "."},       {"a/", "a"},       {"../x/y", "../x"},
  };
  for (const auto& c : cases) EXPECT_EQ(gvo::paths::dir(c.in), c.out) << c.in;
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

TEST(OverrideDirectory, SamePathsAsOverrideFile) {
  const char* bases[] = {"", "/", ".", "./", "..", "/srv//ov/", "ov", "a/../.."};
  const char* charts[] = {"", "c", "../x", "/abs/", "."};
  const char* subcharts[] = {"", "s", "../../..", "/s/"};
  const char* names[] = {"a.yaml", "...yaml", ".yaml", "x/y.yaml", "../a.yaml", "a-b.yaml"};
  std::string local;
  for (const char* base : bases)
    for (const char* chart : charts)
      for (const char* subchart : subcharts) {
        const gvo::OverrideDirectory directory(base, chart, subchart);
        for (const char* name : names) {
          directory.localPath(name, local);
          EXPECT_EQ(local, gvo::overrideFile(base, chart, subchart, name))
              << base << " | " << chart << " | " << subchart << " | " << name;
        }
      }
}

TEST(OverrideUrl, JoinsAsPlainText) {
  EXPECT_EQ(gvo::overrideUrl("https://h/ov", "c", "", "a.yaml"), "https://h/ov/c/a.yaml");
  EXPECT_EQ(gvo::overrideUrl("https://h/ov/", "c", "s", "a.yaml"), "https://h/ov//c/s/a.yaml");
  EXPECT_EQ(gvo::overrideUrl("", "../c", "", "a b.yaml"), "/../c/a b.yaml");
}

}  // namespace
