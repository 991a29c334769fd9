#include "completion.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "cli/command.h"

namespace {

using gvo::cli::Completions;

TEST(CompletionFeatures, FromFileNames) {
  const struct {
    std::string_view name;
    std::vector<std::string_view> features;
  } cases[] = {
      {"tls.yaml", {"tls"}},
      {"postgres-ha.yaml", {"postgres", "ha"}},
      {"2025.1-tls.yaml", {"2025.1", "tls"}},
      {"a--b.yaml", {"a", "b"}},
      {"-lead-.yaml", {"lead"}},
      {"-.yaml", {}},
      {".yaml", {}},
      {"x.yml", {}},
      {"x.yaml.bak", {}},
      {"x.YAML", {}},
      {"yaml", {}},
      {"blank name-x.yaml", {"blank name", "x"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(gvo::completion::featuresOfFileName(c.name), c.features) << c.name;
  }
}

TEST(CompletionProtocol, DirectiveNames) {
  const struct {
    unsigned directive;
    std::string text;
  } cases[] = {
      {0, "ShellCompDirectiveDefault"},
      {1, "ShellCompDirectiveError"},
      {4, "ShellCompDirectiveNoFileComp"},
      {16, "ShellCompDirectiveFilterDirs"},
      {6, "ShellCompDirectiveNoSpace, ShellCompDirectiveNoFileComp"},
      {63,
       "ShellCompDirectiveError, ShellCompDirectiveNoSpace, ShellCompDirectiveNoFileComp, "
       "ShellCompDirectiveFilterFileExt, ShellCompDirectiveFilterDirs, "
       "ShellCompDirectiveKeepOrder"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(gvo::cli::completionDirectiveText(c.directive), c.text) << c.directive;
  }
}

TEST(CompletionProtocol, Lines) {
  Completions completions;
  completions.directive = 4;
  completions.candidates = {
      {"web", "chart"},       {"no-description", ""}, {"tab\tname", "chart"},
      {"line\nend", "chart"}, {"cr\rname", "chart"},  {"blank name", "multi\nline\tdesc"},
  };
  EXPECT_EQ(gvo::cli::formatCompletions(completions, true),
            "web\tchart\nno-description\nblank name\tmulti line desc\n:4\n");
  EXPECT_EQ(gvo::cli::formatCompletions(completions, false),
            "web\nno-description\nblank name\n:4\n");
  EXPECT_EQ(gvo::cli::formatCompletions(Completions{}, true), ":0\n");
}

// Required options lead while they are missing, whatever their names; the rest follow by name.
TEST(CompletionOptions, RequiredFirst) {
  gvo::cli::Command command("tool <a> ...", "Long.",
                            [](const gvo::cli::Command&, std::vector<std::string>) { return 0; });
  command.addBool("beta", 'b', false, "Beta");
  command.addText("alpha", 'a', "", "Alpha");
  command.addText("zeta", 'z', "", "Zeta");
  command.markRequired("zeta");
  auto values = [&](std::vector<std::string> words) {
    std::vector<std::string> out;
    for (const auto& c : gvo::completion::complete(command, words).candidates) {
      out.push_back(c.value);
    }
    return out;
  };
  using Words = std::vector<std::string>;
  EXPECT_EQ(values({"-"}), (Words{"--zeta", "-z", "--alpha", "-a", "--beta", "-b"}));
  EXPECT_EQ(values({"--"}), (Words{"--zeta", "--alpha", "--beta"}));
  EXPECT_EQ(values({"-z", "x", "-"}), (Words{"--alpha", "-a", "--beta", "-b"}));
  EXPECT_EQ(values({""}), (Words{"--zeta"}));
}

// The request word means completion only for a command that serves it; elsewhere it stays an
// ordinary positional argument.
TEST(CompletionProtocol, RequestNeedsAHandler) {
  std::vector<std::string> seen;
  gvo::cli::Command command("tool <a> ...", "Long.",
                            [&](const gvo::cli::Command&, std::vector<std::string> positional) {
                              seen = std::move(positional);
                              return 7;
                            });
  command.addText("chart", 'c', "", "Chart");
  gvo::base::Expected<int> status = command.execute({"__complete", "-c", "x"});
  ASSERT_TRUE(status.ok());
  EXPECT_EQ(*status, 7);
  EXPECT_EQ(seen, std::vector<std::string>{"__complete"});
}

}  // namespace
