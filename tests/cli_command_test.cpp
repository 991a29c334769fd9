/*
 * Checks how a command line becomes option values, positional arguments, errors and help text. The
 * parse tests take a fresh command from testCommand for each case, because parse stores option
 * values in the command and returns only the positional arguments. Later tests run a handler
 * through execute and compare the help output.
 */
#include "cli/command.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace {

// A command shaped like the tool's own: the same options, with a handler that does nothing.
gvo::cli::Command testCommand() {
  gvo::cli::Command c("tool <a> ...", "Long.",
                      [](const gvo::cli::Command&, std::vector<std::string>) { return 0; });
  c.addBool("download", 'd', false, "Download");
  c.addText("url", 'u', "https://x", "Base url");
  c.addText("path", 'p', "/cwd", "Path");
  c.addText("subchart", 's', "", "Subchart");
  c.addText("chart", 'c', "", "Chart");
  // parse doesn't check this, execute does, so the parse tests can leave --chart out.
  c.markRequired("chart");
  return c;
}

struct ParseCase {
  std::vector<std::string> args;
  // Only the options listed are compared; booleans are read as the text "true" or "false".
  std::map<std::string, std::string> values;  // option values expected after the parse
  std::vector<std::string> positional;
};

TEST(CliParse, Rules) {
  // A text option's letter takes the rest of its word, or else the next word: -cd sets chart to
  // "d". The next word is taken even if it looks like an option, as in --chart -d. A boolean
  // doesn't take it, so in --download false the second word is positional. After a letter, =
  // separates a value only if something follows: -c=x gives "x", but -c= gives "=". Words starting
  // with -test. are dropped, and so is test.v after -d.
  const ParseCase cases[] = {
      {{"-c", "x", "a", "b"}, {{"chart", "x"}}, {"a", "b"}},
      {{"a", "--chart", "x", "b"}, {{"chart", "x"}}, {"a", "b"}},
      {{"--chart=x=y"}, {{"chart", "x=y"}}, {}},
      {{"--chart", "-d"}, {{"chart", "-d"}, {"download", "false"}}, {}},
      {{"-cd", "x"}, {{"chart", "d"}, {"download", "false"}}, {"x"}},
      {{"-dc", "m"}, {{"chart", "m"}, {"download", "true"}}, {}},
      {{"-c="}, {{"chart", "="}}, {}},
      {{"-c=x"}, {{"chart", "x"}}, {}},
      {{"-cx"}, {{"chart", "x"}}, {}},
      {{"--chart="}, {{"chart", ""}}, {}},
      {{"-c", ""}, {{"chart", ""}}, {}},
      {{"-c", "a", "-c", "b"}, {{"chart", "b"}}, {}},
      {{"-d", "--download=false"}, {{"download", "false"}}, {}},
      {{"--download", "false"}, {{"download", "true"}}, {"false"}},
      {{"-d=0"}, {{"download", "false"}}, {}},
      {{"--", "-d", "--help"}, {{"download", "false"}, {"help", "false"}}, {"-d", "--help"}},
      {{"", "-", "help"}, {}, {"", "-", "help"}},
      {{"-test.v", "-test.", "x"}, {}, {"x"}},
      {{"-dtest.v"}, {{"download", "true"}}, {}},
      {{"-ctest.v"}, {{"chart", "test.v"}}, {}},
      {{"-h", "-c", "x"}, {{"help", "true"}}, {}},
      {{"-h=false"}, {{"help", "false"}}, {}},
  };
  for (const auto& c : cases) {
    gvo::cli::Command cmd = testCommand();
    gvo::base::Expected<gvo::cli::ParseResult> r = cmd.parse(c.args);
    ASSERT_TRUE(r.ok()) << c.args.size() << " " << (r.ok() ? "" : r.error().text);
    EXPECT_EQ(r->positional, c.positional);
    for (const auto& [name, value] : c.values) EXPECT_EQ(cmd.text(name), value) << name;
  }
}

TEST(CliParse, BooleanSpellings) {
  for (const char* t : {"1", "t", "T", "TRUE", "true", "True"}) {
    gvo::cli::Command cmd = testCommand();
    ASSERT_TRUE(cmd.parse({std::string("--download=") + t}).ok()) << t;
    EXPECT_TRUE(cmd.boolean("download")) << t;
  }
  for (const char* f : {"0", "f", "F", "FALSE", "false", "False"}) {
    gvo::cli::Command cmd = testCommand();
    // -d comes first to turn the option on; false is also the default and would hide a spelling
    // that had no effect.
    ASSERT_TRUE(cmd.parse({"-d", std::string("-d=") + f}).ok()) << f;
    EXPECT_FALSE(cmd.boolean("download")) << f;
  }
}

struct ErrorCase {
  std::vector<std::string> args;
  std::string message;
};

TEST(CliParse, Errors) {
  // Grouped letters are reported from the failing one on: -dxy fails at x and is shown as -xy,
  // since d was already taken. An = with nothing after it is read as a letter itself, so -d= fails
  // on '='. --help doesn't end the parse, so an unknown option after it is still an error.
  const ErrorCase cases[] = {
      {{"--foo"}, "unknown flag: --foo"},
      {{"--foo=bar"}, "unknown flag: --foo"},
      {{"--Chart=x"}, "unknown flag: --Chart"},
      {{"--version"}, "unknown flag: --version"},
      {{"-v"}, "unknown shorthand flag: 'v' in -v"},
      {{"-x"}, "unknown shorthand flag: 'x' in -x"},
      {{"-dxy"}, "unknown shorthand flag: 'x' in -xy"},
      {{"-C"}, "unknown shorthand flag: 'C' in -C"},
      {{"-d="}, "unknown shorthand flag: '=' in -="},
      {{"-h="}, "unknown shorthand flag: '=' in -="},
      {{"-\x01"}, "unknown shorthand flag: '\\x01' in -\x01"},
      {{"-'"}, "unknown shorthand flag: '\\'' in -'"},
      {{"--url"}, "flag needs an argument: --url"},
      {{"-u"}, "flag needs an argument: 'u' in -u"},
      {{"-du"}, "flag needs an argument: 'u' in -u"},
      {{"--download=maybe"},
       "invalid argument \"maybe\" for \"-d, --download\" flag: invalid boolean value: parsing "
       "\"maybe\": invalid syntax"},
      {{"-d=maybe"},
       "invalid argument \"maybe\" for \"-d, --download\" flag: invalid boolean value: parsing "
       "\"maybe\": invalid syntax"},
      {{"--help=\t"},
       "invalid argument \"\\t\" for \"-h, --help\" flag: invalid boolean value: parsing "
       "\"\\t\": invalid syntax"},
      {{"---x"}, "bad flag syntax: ---x"},
      {{"--=x"}, "bad flag syntax: --=x"},
      {{"--help", "--foo"}, "unknown flag: --foo"},
      {{"--foo", "--help"}, "unknown flag: --foo"},
  };
  for (const auto& c : cases) {
    gvo::cli::Command cmd = testCommand();
    gvo::base::Expected<gvo::cli::ParseResult> r = cmd.parse(c.args);
    ASSERT_FALSE(r.ok()) << c.message;
    EXPECT_EQ(r.error().text, c.message);
  }
}

TEST(CliExecute, RequiredCheckAndHandler) {
  std::vector<std::string> seen;
  gvo::cli::Command cmd("tool <a>", "Long.",
                        [&](const gvo::cli::Command& c, std::vector<std::string> pos) {
                          seen = pos;
                          seen.push_back(c.text("chart"));
                          return 7;
                        });
  cmd.addText("chart", 'c', "", "Chart");
  cmd.markRequired("chart");
  gvo::base::Expected<int> missing = cmd.execute({"a"});
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().text, "required flag(s) \"chart\" not set");
  EXPECT_TRUE(seen.empty());

  // The check asks whether the option was given, not whether it has text: the empty value passes,
  // and the handler records "a" and then "" in seen.
  gvo::base::Expected<int> ran = cmd.execute({"a", "--chart="});
  ASSERT_TRUE(ran.ok());
  EXPECT_EQ(*ran, 7);
  EXPECT_EQ(seen, (std::vector<std::string>{"a", ""}));
}

TEST(CliHelp, LayoutSortedAndAligned) {
  gvo::cli::Command cmd = testCommand();
  ASSERT_TRUE(cmd.parse({}).ok());  // adds the help option
  // Options come out in alphabetical order, not in the order testCommand adds them, and empty or
  // false defaults are not shown.
  EXPECT_EQ(cmd.usageText(),
            "Usage:\n"
            "  tool <a> ... [flags]\n"
            "\n"
            "Flags:\n"
            "  -c, --chart string      Chart\n"
            "  -d, --download          Download\n"
            "  -h, --help              help for tool\n"
            "  -p, --path string       Path (default \"/cwd\")\n"
            "  -s, --subchart string   Subchart\n"
            "  -u, --url string        Base url (default \"https://x\")\n");
  EXPECT_EQ(cmd.helpText(), "Long.\n\n" + cmd.usageText());
}

TEST(CliHelp, DefaultsAreQuoted) {
  gvo::cli::Command cmd("t", "", nullptr);
  cmd.addText("path", 'p', "/a \"b\"\\c\n", "Path");
  // This literal escapes the text once more: what is printed is /a \"b\"\\c\n, with the newline
  // shown as two characters.
  EXPECT_NE(cmd.usageText().find("(default \"/a \\\"b\\\"\\\\c\\n\")"), std::string::npos);
}

}  // namespace
