"""End-to-end tests of shell completion: the hidden __complete request of the binary, Helm's
plugin.complete, and the bash and zsh scripts in completions/, all run as real processes on the
example tree and on small trees made in temporary directories."""

import os
import shutil
import subprocess
import unittest

from gvo_e2e import BIN, REFUSED_URL, E2ECase, b, make_env, run, run_report
from needs import need_tool

SOURCE = os.path.realpath(os.environ.get("GVO_SOURCE_DIR",
                                         os.path.join(os.path.dirname(__file__), "..", "..")))
EXAMPLES = os.path.join(SOURCE, "examples")
PLUGIN_COMPLETE = os.path.join(SOURCE, "plugin.complete")
BASH_SCRIPT = os.path.join(SOURCE, "completions", "get-values-overrides.bash")
ZSH_SCRIPT = os.path.join(SOURCE, "completions", "_get-values-overrides")

NO_FILE_COMP, FILTER_DIRS = 4, 16
DIRECTIVE_NAMES = {NO_FILE_COMP: b"ShellCompDirectiveNoFileComp",
                   FILTER_DIRS: b"ShellCompDirectiveFilterDirs"}

USAGE = {
    "chart": "Chart to get the overrides for",
    "download": "Download the overrides from the internet if not found in the path"
                " (default: false)",
    "help": "help for get-values-overrides",
    "path": "Path to the overrides",
    "subchart": "Subchart to get the overrides for",
    "url": "Base url to download overrides",
}
SHORT = {"chart": "c", "download": "d", "help": "h", "path": "p", "subchart": "s", "url": "u"}


def options(*names, long_only=False):
    """Option candidates in the order given, each long form followed by its short one."""
    out = []
    for name in names:
        out.append(("--" + name, USAGE[name]))
        if not long_only:
            out.append(("-" + SHORT[name], USAGE[name]))
    return out


ALL_OPTIONS = ["chart", "download", "help", "path", "subchart", "url"]


def tagged(description, *values):
    return [(v, description) for v in values]


def answer(candidates, directive=NO_FILE_COMP, descriptions=True):
    """Standard output of a completion request."""
    lines = []
    for value, description in candidates:
        line = b(value)
        if descriptions and description:
            line += b"\t" + b(description)
        lines.append(line + b"\n")
    return b"".join(lines) + b":%d\n" % directive


def ended(directive=NO_FILE_COMP):
    return b"Completion ended with directive: " + DIRECTIVE_NAMES[directive] + b"\n"


def request(words, cwd, descriptions=True, env=None):
    word = "__complete" if descriptions else "__completeNoDesc"
    return run([word] + list(words), cwd=cwd, env=env)


class RequestTest(E2ECase):
    """The binary's own answer, with the exact protocol on both streams."""

    def assertAnswers(self, cases, cwd=EXAMPLES):
        for words, candidates, *directive in cases:
            directive = directive[0] if directive else NO_FILE_COMP
            with self.subTest(words=words):
                self.assertOutcome(request(words, cwd), 0, answer(candidates, directive),
                                   ended(directive))

    def test_option_names(self):
        rest = [n for n in ALL_OPTIONS if n != "chart"]
        self.assertAnswers([
            (["-"], options(*ALL_OPTIONS)),
            (["--"], options(*ALL_OPTIONS, long_only=True)),
            (["--c"], options("chart", long_only=True)),
            (["-c"], [("-c", USAGE["chart"])]),
            (["--s"], options("subchart", long_only=True)),
            (["--x"], []),
            (["-x"], []),
            (["-dc"], []),
            # Once given, an option is not offered again; the chart no longer comes first.
            (["-c", "web", "-"], options(*rest)),
            (["--chart=web", "-d", "--"], options("help", "path", "subchart", "url",
                                                  long_only=True)),
            (["-dcweb", "-"], options("help", "path", "subchart", "url")),
            # The path is not given yet, so it stays among the candidates.
            (["-c", "web", "-p"], [("-p", USAGE["path"])]),
        ])

    def test_required_option_first(self):
        # The chart is required: while it is missing it leads the list, before the sorted rest.
        rest = [n for n in ALL_OPTIONS if n != "chart"]
        self.assertAnswers([
            (["-d", "-"], options("chart", "help", "path", "subchart", "url")),
            (["-p", "x", "--"], options("chart", "download", "help", "subchart", "url",
                                        long_only=True)),
            (["-c", "", "-"], options(*rest)),
        ])

    def test_chart_directories(self):
        charts = tagged("chart", "database", "web")
        self.assertAnswers([
            (["-c", ""], charts),
            (["--chart", ""], charts),
            (["-c", "w"], tagged("chart", "web")),
            (["-c", "x"], []),
            # After "=" the shells replace only the value, so the answer is the value alone;
            # a value glued to the letter is part of one word that is replaced whole.
            (["--chart="], charts),
            (["--chart=w"], tagged("chart", "web")),
            (["-c="], charts),
            (["-c=w"], tagged("chart", "web")),
            (["-dc=d"], tagged("chart", "database")),
            (["-cw"], tagged("chart", "-cweb")),
            (["-dcd"], tagged("chart", "-dcdatabase")),
            (["-d", "-c", "d"], tagged("chart", "database")),
            # The value of a text option is the next word, even when it looks like an option.
            (["-c", "-"], []),
        ])

    def test_chart_directories_under_the_path(self):
        parent = os.path.dirname(EXAMPLES)
        charts = tagged("chart", "database", "web")
        cases = [
            (["-p", EXAMPLES, "-c", ""], charts),
            (["--path", EXAMPLES, "--chart", ""], charts),
            (["--path=" + EXAMPLES, "-c", ""], charts),
            (["-p" + EXAMPLES, "-c", ""], charts),
            (["-p=" + EXAMPLES, "-c", ""], charts),
            (["-dp", EXAMPLES, "-c", ""], charts),
            (["-p", "examples", "-c", ""], charts),         # relative to the working directory
            (["-p", "/nonexistent", "-c", ""], []),
            (["-p", EXAMPLES, "-p", "/nonexistent", "-c", ""], []),  # the last one counts
        ]
        for words, candidates in cases:
            with self.subTest(words=words):
                self.assertOutcome(request(words, parent), 0, answer(candidates), ended())

    def test_default_path_is_the_working_directory(self):
        web = os.path.join(EXAMPLES, "web")
        self.assertOutcome(request(["--chart="], web), 0,
                           answer(tagged("chart", "frontend")), ended())

    def test_subchart_directories(self):
        self.assertAnswers([
            (["-c", "web", "-s", ""], tagged("subchart", "frontend")),
            (["-c", "web", "--subchart", "f"], tagged("subchart", "frontend")),
            (["-s", "", "-c", "web", "--subchart="], tagged("subchart", "frontend")),
            (["-c", "web", "-s=f"], tagged("subchart", "frontend")),
            (["-cweb", "-sf"], tagged("subchart", "-sfrontend")),
            (["-c", "database", "-s", ""], []),
            (["-c", "web", "-s", "x"], []),
            # Without a chart there is no chart directory to look in.
            (["-s", ""], []),
        ])

    def test_features(self):
        database = ["ha", "postgres", "tls"]
        self.assertAnswers([
            (["-c", "database", ""], tagged("feature", *database)),
            (["-c", "database", "p"], tagged("feature", "postgres")),
            (["-c", "database", "x"], []),
            (["-c", "database", "postgres", ""], tagged("feature", "ha", "tls")),
            (["postgres", "-c", "database", "tls", ""], tagged("feature", "ha")),
            (["-c", "database", "postgres", "ha", "tls", ""], []),
            (["-c", "web", ""], tagged("feature", "2025.1", "tls")),
            (["-c", "web", "-s", "frontend", "2025.1", ""], tagged("feature", "tls")),
            (["--chart=web", "--subchart=frontend", "t"], tagged("feature", "tls")),
            (["-c", "nothing-here", ""], []),
            # After "--" every word is a feature, even one that starts with "-".
            (["-c", "database", "--", ""], tagged("feature", *database)),
            (["-c", "database", "--", "-"], []),
            (["-c", "database", "--", "-d", "ha", ""], tagged("feature", "postgres", "tls")),
        ])

    def test_chart_missing_points_at_the_option(self):
        self.assertAnswers([
            ([""], options("chart", long_only=True)),
            (["postgres", ""], options("chart", long_only=True)),
            (["--", ""], []),
            (["ha"], []),
            ([], options("chart", long_only=True)),  # no word at all: an empty one
        ])

    def test_other_values(self):
        self.assertAnswers([
            (["-p", ""], [], FILTER_DIRS),
            (["--path", "ex"], [], FILTER_DIRS),
            (["--path=ex"], [], FILTER_DIRS),
            (["-pex"], [], FILTER_DIRS),
            (["-u", ""], []),
            (["--url=http"], []),
            (["--download="], []),
            (["-d="], []),
            (["--help=t"], []),
        ])

    def test_earlier_words_that_do_not_parse(self):
        database = tagged("feature", "ha", "postgres", "tls")
        self.assertAnswers([
            (["--bogus", "-c", "database", ""], database),
            (["-x", "-c", "database", ""], database),
            (["-cdatabase", "-xyz", ""], database),
            (["---x", "--=y", "-c", "database", ""], database),
            (["--download=maybe", "-c", "database", ""], database),
            (["-test.v", "-c", "database", ""], database),
            (["--version", "-c", "database", "-"], options("download", "help", "path",
                                                          "subchart", "url")),
        ])

    def test_without_descriptions(self):
        cases = [
            (["-"], options(*ALL_OPTIONS), NO_FILE_COMP),
            (["-c", ""], tagged("chart", "database", "web"), NO_FILE_COMP),
            (["-c", "database", ""], tagged("feature", "ha", "postgres", "tls"), NO_FILE_COMP),
            (["-p", ""], [], FILTER_DIRS),
        ]
        for words, candidates, directive in cases:
            with self.subTest(words=words):
                self.assertOutcome(request(words, EXAMPLES, descriptions=False), 0,
                                   answer(candidates, directive, descriptions=False),
                                   ended(directive))

    def test_tree_entries(self):
        # Hidden entries, files and links among the charts; odd names among the features.
        self.mkdir("tree", "chart", "sub")
        self.mkdir("tree", ".hidden")
        self.mkdir("tree", "chart", ".hidden-sub")
        self.mkdir("tree", "tab\tname")
        self.mkdir("tree", "line\nend")
        self.mkdir("tree", "blank name")
        self.mkdir("tree", "dir.yaml")
        self.touch("tree", "file")
        os.symlink("chart", self.path("tree", "link-to-dir"))
        os.symlink("file", self.path("tree", "link-to-file"))
        os.symlink("missing", self.path("tree", "dangling"))
        for name in ["a--b.yaml", "-lead.yaml", "trail-.yaml", "x.yml", "y.yaml.bak",
                     ".hidden-feature.yaml", "v1.2-blank name.yaml"]:
            self.touch("tree", "chart", name)
        self.mkdir("tree", "chart", "sub-dir.yaml")    # listed by the lookup like a file
        tree = self.path("tree")
        charts = tagged("chart", "blank name", "chart", "dir.yaml", "link-to-dir")
        features = tagged("feature", "a", "b", "blank name", "dir", "lead", "sub", "trail",
                          "v1.2")
        cases = [
            (["-p", tree, "-c", ""], charts),
            (["-p", tree, "-c", "chart", "-s", ""], tagged("subchart", "sub", "sub-dir.yaml")),
            (["-p", tree, "-c", "chart", ""], features),
            (["-p", tree, "-c", "chart", "b", ""], [f for f in features if f[0] != "b"]),
        ]
        for words, candidates in cases:
            with self.subTest(words=words):
                self.assertOutcome(request(words, self.tmp), 0, answer(candidates), ended())

    def test_never_runs_downloads_or_writes(self):
        self.touch("ov", "c", "a.yaml")
        before = sorted(os.walk(self.tmp))
        cases = [
            ["-d", "-u", REFUSED_URL, "-p", self.path("ov"), "-c", "c", "missing", ""],
            ["-d", "-u", REFUSED_URL, "-p", self.path("ov"), "-c", "c", "b", "a"],
            ["-h", "-c", "c", ""],
            ["--bogus", ""],
        ]
        for words in cases:
            with self.subTest(words=words):
                rc, out, err = request(words, self.tmp)
                self.assertEqual(rc, 0)
                self.assertEqual(err, ended())
                self.assertTrue(out.endswith(b":4\n"), out)
        self.assertEqual(sorted(os.walk(self.tmp)), before)

    def test_request_word_counts_only_first(self):
        # Anywhere else the word is an ordinary feature of a normal run.
        err, out = run_report(base=self.tmp, chart="c", features=["__complete"],
                              checks=[(self.path("c", "__complete.yaml"), False)])
        self.assertOutcome(run(["-c", "c", "__complete"], cwd=self.tmp), 0, out, err)
        # As the first word it never takes the error path, whatever follows.
        self.assertOutcome(run(["__completeNoDesc", "-c"], cwd=self.tmp), 0,
                           answer([("-c", "")], descriptions=False), ended())


class PluginCompleteTest(E2ECase):
    """plugin.complete as Helm runs it: from the plugin directory, with Helm's variables."""

    def setUp(self):
        super().setUp()
        # The layout "helm plugin install" leaves: the plugin directory holds plugin.complete and
        # the binary in bin/.
        self.plugin_dir = self.mkdir("plugins", "get-values-overrides")
        shutil.copy2(PLUGIN_COMPLETE, self.plugin_dir)
        os.mkdir(os.path.join(self.plugin_dir, "bin"))
        os.symlink(os.path.realpath(BIN),
                   os.path.join(self.plugin_dir, "bin", "get-values-overrides"))

    def helm_env(self, cwd, **extra):
        helm = {"HELM_PLUGIN_DIR": self.plugin_dir, "HELM_PLUGIN_NAME": "get-values-overrides",
                "HELM_PLUGINS": os.path.dirname(self.plugin_dir), "HELM_BIN": "helm",
                "HELM_NAMESPACE": "default", "HELM_DEBUG": "false"}
        helm.update(extra)
        return make_env(pwd=cwd, **helm)

    def complete(self, words, cwd=EXAMPLES, env=None, program=None):
        program = program or [os.path.join(self.plugin_dir, "plugin.complete")]
        proc = subprocess.run(program + [b(w) for w in words], cwd=cwd,
                              env=env if env is not None else self.helm_env(cwd),
                              stdin=subprocess.DEVNULL, capture_output=True, check=False)
        return proc.returncode, proc.stdout, proc.stderr

    def test_each_rule(self):
        cases = [
            (["-"], options(*ALL_OPTIONS)),
            (["--p"], options("path", long_only=True)),
            (["-c", ""], tagged("chart", "database", "web")),
            (["--chart=w"], tagged("chart", "web")),
            (["-c", "web", "-s", ""], tagged("subchart", "frontend")),
            (["-c", "database", ""], tagged("feature", "ha", "postgres", "tls")),
            (["-c", "database", "postgres", ""], tagged("feature", "ha", "tls")),
            (["-c", "web", "-s", "frontend", ""], tagged("feature", "2025.1", "tls")),
            ([""], options("chart", long_only=True)),
        ]
        for words, candidates in cases:
            with self.subTest(words=words):
                # Helm 4 would mix standard error into the candidates: it must stay silent.
                self.assertOutcome(self.complete(words), 0, answer(candidates), b"")

    def test_helm_variables_change_nothing(self):
        extra = {"HELM_KUBECONTEXT": "prod", "HELM_NAMESPACE": "-c", "HELM_DEBUG": "true",
                 "HELM_REGISTRY_CONFIG": "/nonexistent/registry.json"}
        words = ["-c", "database", ""]
        expected = answer(tagged("feature", "ha", "postgres", "tls"))
        self.assertOutcome(self.complete(words, env=self.helm_env(EXAMPLES, **extra)), 0,
                           expected, b"")

    def test_without_helm_plugin_dir(self):
        # Run by hand, by its path or by its bare name, it finds the binary beside itself.
        expected = answer(tagged("chart", "database", "web"))
        self.assertOutcome(self.complete(["-c", ""], env=make_env(pwd=EXAMPLES)), 0, expected,
                           b"")
        outcome = self.complete(["-p", EXAMPLES, "-c", ""], cwd=self.plugin_dir,
                                env=make_env(pwd=self.plugin_dir),
                                program=["sh", "plugin.complete"])
        self.assertOutcome(outcome, 0, expected, b"")

    def test_missing_binary_stays_silent(self):
        os.unlink(os.path.join(self.plugin_dir, "bin", "get-values-overrides"))
        rc, out, err = self.complete(["-c", ""])
        self.assertEqual((out, err), (b"", b""))
        self.assertNotEqual(rc, 0)


class ShellScriptCase(E2ECase):
    """Runs a completion script in a real shell, with the binary on PATH."""

    def setUp(self):
        super().setUp()
        bin_dir = self.mkdir("bin")
        os.symlink(os.path.realpath(BIN), os.path.join(bin_dir, "get-values-overrides"))
        self.env_path = bin_dir + ":" + os.environ.get("PATH", "/usr/bin:/bin")

    def shell(self, argv, cwd):
        """(status, stdout, stderr) of argv run in cwd."""
        env = make_env(pwd=cwd, PATH=self.env_path, HOME=self.tmp)
        proc = subprocess.run(argv, cwd=cwd, env=env, stdin=subprocess.DEVNULL,
                              capture_output=True, check=False)
        return proc.returncode, proc.stdout, proc.stderr

    def output_lines(self, argv, cwd):
        """The lines a shell run prints, which must succeed and keep standard error empty."""
        rc, out, err = self.shell(argv, cwd)
        self.assertEqual(err, b"")
        self.assertEqual(rc, 0)
        return out.decode().splitlines()


class BashScriptTest(ShellScriptCase):

    def complete(self, line, comp_words, cwd=EXAMPLES):
        """COMPREPLY for the line with the cursor at its end; comp_words as bash splits it."""
        words = " ".join("'" + w.replace("'", "'\\''") + "'" for w in comp_words)
        script = (
            'source "$1" || exit 9\n'
            "COMP_WORDS=(%s)\n"
            "COMP_CWORD=$((${#COMP_WORDS[@]} - 1))\n"
            "COMP_LINE=$2\n"
            "COMP_POINT=${#COMP_LINE}\n"
            "_get_values_overrides\n"
            '((${#COMPREPLY[@]} == 0)) || printf "%%s\\n" "${COMPREPLY[@]}"\n' % words)
        return self.output_lines(["bash", "--norc", "--noprofile", "-c", script, "bash",
                                  BASH_SCRIPT, line], cwd)

    def test_candidates(self):
        g = "get-values-overrides"
        cases = [
            (g + " --c", [g, "--c"], ["--chart"]),
            (g + " -", [g, "-"], ["--chart", "-c", "--download", "-d", "--help", "-h", "--path",
                                  "-p", "--subchart", "-s", "--url", "-u"]),
            (g + " -c ", [g, "-c", ""], ["database", "web"]),
            (g + " -c w", [g, "-c", "w"], ["web"]),
            # Bash splits at "=" and replaces only what follows it.
            (g + " --chart=", [g, "--chart", "="], ["database", "web"]),
            (g + " --chart=we", [g, "--chart", "=", "we"], ["web"]),
            (g + " --chart=web -s ", [g, "--chart", "=", "web", "-s", ""], ["frontend"]),
            (g + " -c database ", [g, "-c", "database", ""], ["ha", "postgres", "tls"]),
            (g + " -c database ha ", [g, "-c", "database", "ha", ""], ["postgres", "tls"]),
            (g + " -p ", [g, "-p", ""], ["database", "web"]),   # directories of the cwd
            (g + " -p da", [g, "-p", "da"], ["database"]),
            (g + " -u ", [g, "-u", ""], []),
            (g + " -c nothing ", [g, "-c", "nothing", ""], []),
        ]
        for line, comp_words, expected in cases:
            with self.subTest(line=line):
                self.assertEqual(self.complete(line, comp_words), expected)

    def test_values_after_equals_or_a_colon(self):
        # Bash splits the word at "=" and ":" and replaces only its last part.
        self.mkdir("tree", "team:web", "front:end")
        tree = self.path("tree")
        g = "get-values-overrides"
        cases = [
            (g + " -c=w", [g, "-c", "=", "w"], ["web"]),
            (g + " -dc=d", [g, "-dc", "=", "d"], ["database"]),
            (g + " -cw", [g, "-cw"], ["-cweb"]),
            (g + " -c web -s=", [g, "-c", "web", "-s", "="], ["frontend"]),
            (g + " -c web --subchart=f", [g, "-c", "web", "--subchart", "=", "f"], ["frontend"]),
            (g + " --path=da", [g, "--path", "=", "da"], ["database"]),
        ]
        for line, comp_words, expected in cases:
            with self.subTest(line=line):
                self.assertEqual(self.complete(line, comp_words), expected)
        cases = [
            (g + " -p " + tree + " --chart=team:w",
             [g, "-p", tree, "--chart", "=", "team", ":", "w"], ["web"]),
            (g + " -p " + tree + " -cteam:w", [g, "-p", tree, "-cteam", ":", "w"], ["web"]),
            (g + " -p " + tree + " -c team:web -s front:",
             [g, "-p", tree, "-c", "team", ":", "web", "-s", "front", ":"], ["end"]),
        ]
        for line, comp_words, expected in cases:
            with self.subTest(line=line):
                self.assertEqual(self.complete(line, comp_words, cwd=self.tmp), expected)

    def test_names_are_quoted_not_expanded(self):
        for name in ["blank name", "$(touch pwned)", "`touch pwned`", "star*", "semi;colon"]:
            self.mkdir("tree", name)
        tree = self.path("tree")
        g = "get-values-overrides"
        got = self.complete(g + " -p " + tree + " -c ", [g, "-p", tree, "-c", ""], cwd=self.tmp)
        self.assertEqual(got, ["\\$\\(touch\\ pwned\\)", "\\`touch\\ pwned\\`", "blank\\ name",
                               "semi\\;colon", "star\\*"])
        self.assertFalse(os.path.exists(self.path("pwned")))

    def test_registration(self):
        rc, out, err = self.shell(["bash", "--norc", "--noprofile", "-c",
                                   'source "$0" && complete -p get-values-overrides',
                                   BASH_SCRIPT], self.tmp)
        self.assertEqual((rc, out, err),
                         (0, b"complete -F _get_values_overrides get-values-overrides\n", b""))


class ZshScriptTest(ShellScriptCase):

    def setUp(self):
        need_tool("zsh", "zsh")
        super().setUp()

    def request(self, words, current, cwd=EXAMPLES):
        """The candidates the zsh script reads from the program for words[current] (1-based)."""
        script = (
            'source "$0" || exit 9\n'
            "words=(\"${(@)argv[2,-1]}\")\n"
            "CURRENT=$1\n"
            "__get-values-overrides_request || { print failed; exit 0 }\n"
            'print -r -- "directive $__gvo_directive"\n'
            'for v d in "${(@)__gvo_values:^__gvo_descriptions}"; do print -r -- "$v|$d"; done\n')
        return self.output_lines(["zsh", "-f", "-c", script, ZSH_SCRIPT, str(current)] + words,
                                 cwd)

    def test_candidates(self):
        g = "get-values-overrides"
        cases = [
            ([g, "--c"], 2, ["directive 4", "--chart|" + USAGE["chart"]]),
            ([g, "-c", ""], 3, ["directive 4", "database|chart", "web|chart"]),
            ([g, "--chart=w"], 2, ["directive 4", "web|chart"]),
            ([g, "-c", "web", "-s", ""], 5, ["directive 4", "frontend|subchart"]),
            ([g, "-c", "database", "tls", ""], 5,
             ["directive 4", "ha|feature", "postgres|feature"]),
            # Words after the current one are not sent.
            ([g, "-c", "", "-p", "/nonexistent"], 3, ["directive 4", "database|chart",
                                                      "web|chart"]),
            ([g, "-p", ""], 3, ["directive 16"]),
            # The quoting typed on the line is removed before the program sees the words.
            ([g, "-c", "'web'", "-s", ""], 5, ["directive 4", "frontend|subchart"]),
            (["./missing-program", "-c", ""], 3, ["failed"]),
        ]
        for words, current, expected in cases:
            with self.subTest(words=words):
                self.assertEqual(self.request(words, current), expected)

    def test_completes_the_line(self):
        """Real completion on a pseudo-terminal: what Tab makes of the line."""
        driver = os.path.join(os.path.dirname(os.path.abspath(__file__)), "zsh_complete.zsh")
        setup = ('fpath=(%s $fpath); autoload -U compinit && compinit -u -D'
                 % os.path.dirname(ZSH_SCRIPT))
        g = "get-values-overrides"
        cases = [
            (g + " -c w", g + " -c web "),
            (g + " --chart=w", g + " --chart=web "),
            (g + " -c=w", g + " -c=web "),
            (g + " -dc=d", g + " -dc=database "),
            (g + " -cw", g + " -cweb "),
            (g + " -c web --subchart=f", g + " -c web --subchart=frontend "),
            (g + " -c web -s=f", g + " -c web -s=frontend "),
            (g + " -c database po", g + " -c database postgres "),
            (g + " --path=da", g + " --path=database/"),
            (g + " --c", g + " --chart "),
        ]
        for line, expected in cases:
            with self.subTest(line=line):
                proc = subprocess.run(["zsh", "-f", driver, setup, line], cwd=EXAMPLES,
                                      env=make_env(pwd=EXAMPLES, PATH=self.env_path,
                                                   HOME=self.tmp, TERM="dumb"),
                                      stdin=subprocess.DEVNULL, capture_output=True,
                                      timeout=60, check=False)
                self.assertEqual((proc.returncode, proc.stdout.decode().splitlines()[-1:]),
                                 (0, ["<<" + expected + ">>"]), proc.stderr)

    def test_registration_with_compinit(self):
        # Found through $fpath, as installed, or sourced after compinit.
        cases = [
            'fpath=("${0:h}" $fpath); autoload -U compinit && compinit -u -D',
            'autoload -U compinit && compinit -u -D; source "$0"',
        ]
        for setup in cases:
            with self.subTest(setup=setup):
                script = setup + '\nprint -r -- "$_comps[get-values-overrides]"\n'
                self.assertEqual(self.shell(["zsh", "-f", "-c", script, ZSH_SCRIPT], self.tmp),
                                 (0, b"_get-values-overrides\n", b""))

    def test_sourcing_without_compinit_is_quiet(self):
        rc, out, err = self.shell(["zsh", "-f", "-c", 'source "$0"', ZSH_SCRIPT], self.tmp)
        self.assertEqual((rc, out, err), (0, b"", b""))


if __name__ == "__main__":
    unittest.main()
