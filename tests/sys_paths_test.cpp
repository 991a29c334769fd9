#include "sys/paths.h"

#include <gtest/gtest.h>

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
      {"/a/..", "/"},
      {"/a/b/../..", "/"},
      {"/../a", "/a"},
      {"a/b/../../..", ".."},
      {"..a/b", "..a/b"},
      {"a/.b/..c", "a/.b/..c"},
      {"/a/b/c/../../d", "/a/d"},
      {"ov/../../x/a", "../x/a"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(gvo::sys::paths::clean(c.in), c.out) << "clean(" << c.in << ")";
    // Cleaning is idempotent.
    EXPECT_EQ(gvo::sys::paths::clean(gvo::sys::paths::clean(c.in)), c.out) << c.in;
  }
}

TEST(PathsJoin, SkipsEmptyPartsAndCleans) {
  EXPECT_EQ(gvo::sys::paths::join({}), "");
  EXPECT_EQ(gvo::sys::paths::join({"", "", ""}), "");
  EXPECT_EQ(gvo::sys::paths::join({"", "a"}), "a");
  EXPECT_EQ(gvo::sys::paths::join({"/", "a"}), "/a");
  EXPECT_EQ(gvo::sys::paths::join({"a/", "/b/"}), "a/b");
}

TEST(PathsDir, Table) {
  const CleanCase cases[] = {
      {"a.yaml", "."}, {"c/a.yaml", "c"}, {"/a.yaml", "/"},   {"/srv//ov/c/a.yaml", "/srv/ov/c"},
      {"", "."},       {"a/", "a"},       {"../x/y", "../x"},
  };
  for (const auto& c : cases) EXPECT_EQ(gvo::sys::paths::dir(c.in), c.out) << c.in;
}

}  // namespace
