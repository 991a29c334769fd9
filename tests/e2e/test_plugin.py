"""End-to-end tests of the Helm plugin with the real Helm 3 and Helm 4: install from a checkout
(the hook builds), list, run, template, completion through Helm in bash and zsh, uninstall,
and the install hook's checks of the build tools. test_plugin_update covers git installs and
updates, test_packaging the packaged plugin."""

import os
import re
import shutil
import subprocess
import tempfile
import time
import unittest

import yaml

from bash_complete import complete_line
from gvo_e2e import E2ECase, b, error_stderr, help_text, run_report
from helm_support import BUILD_TIMEOUT, NAME, SOURCE, cache_key, clean_copy, helms, hook_lines
from needs import need_tool

CHECKOUT = "gvo-checkout"   # the folder name Helm gives a plugin installed from a directory
EXAMPLES = os.path.join(SOURCE, "examples")
ZSH_DRIVER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "zsh_complete.zsh")
HELM_ERROR = b'Error: plugin "%s" exited with error\n' % NAME.encode()


def read_manifest():
    with open(os.path.join(SOURCE, "plugin.yaml"), encoding="utf-8") as f:
        return yaml.safe_load(f)


def without_debug(err):
    """Standard error without the debug lines of Helm itself (--debug)."""
    return b"".join(line for line in err.splitlines(keepends=True)
                    if not re.match(rb"level=DEBUG |helm\.go:\d+: ", line))


_module = {}


def setUpModule():
    # One build per Helm serves the whole module: it is the slow part.
    root = tempfile.TemporaryDirectory(prefix="gvo-plugin-")
    unittest.addModuleCleanup(root.cleanup)
    path = os.path.realpath(root.name)
    installed = []
    try:
        both = helms(path)
    except unittest.SkipTest as skip:
        # The tests without Helm still run.
        _module.update(skip=str(skip))
        return
    for helm in both:
        checkout = os.path.join(helm.root, "src", CHECKOUT)
        clean_copy(checkout)
        installed.append((helm, checkout, helm.run(["plugin", "install", checkout])))
    _module.update(root=path, installed=installed)


class ManifestTest(unittest.TestCase):

    def test_fields(self):
        manifest = read_manifest()
        self.assertEqual(manifest["name"], NAME)
        self.assertTrue(manifest["usage"])
        self.assertTrue(manifest["description"])
        self.assertEqual({e["os"] for e in manifest["platformCommand"]}, {"linux", "darwin"})
        for entry in manifest["platformCommand"]:
            self.assertEqual(entry["command"], "$HELM_PLUGIN_DIR/bin/" + NAME)
        # Helm 4 refuses a manifest that has both forms of either.
        self.assertNotIn("command", manifest)
        self.assertNotIn("platformHooks", manifest)
        self.assertEqual(manifest["hooks"], {
            hook: 'sh "$HELM_PLUGIN_DIR/scripts/install-plugin" ' + hook
            for hook in ("install", "update")})

    def test_version_is_a_plain_quoted_semver(self):
        with open(os.path.join(SOURCE, "plugin.yaml"), encoding="utf-8") as f:
            lines = [line for line in f.read().splitlines() if line.startswith("version:")]
        self.assertEqual(len(lines), 1)
        self.assertRegex(lines[0], r'^version: "\d+\.\d+\.\d+"$')


class InstalledCase(E2ECase):
    """The plugin as "helm plugin install DIR" left it, for each Helm."""

    def setUp(self):
        super().setUp()
        if "skip" in _module:
            self.skipTest(_module["skip"])

    def installed(self):
        """(helm, checkout, plugin dir) for each Helm; fails when an install failed."""
        for helm, checkout, (rc, out, err) in _module["installed"]:
            if rc != 0:
                self.fail("%r: install failed (%d):\n%s\n%s" % (
                    helm, rc, out.decode(errors="replace"), err.decode(errors="replace")))
            yield helm, checkout, os.path.join(helm.plugins, CHECKOUT)

    def each_helm(self):
        for helm, checkout, plugin_dir in self.installed():
            with self.subTest(helm=helm.version):
                yield helm, checkout, plugin_dir


class DirectoryInstallTest(InstalledCase):

    def test_install_builds_outside_the_plugin_directory(self):
        for (helm, checkout, plugin_dir), (_, _, (rc, out, err)) in zip(
                self.each_helm(), _module["installed"]):
            build_dir = os.path.join(helm.build_cache, cache_key(plugin_dir), "build")
            binary = os.path.join(plugin_dir, "bin", NAME)
            self.assertEqual(hook_lines(out), [NAME + ": building in " + build_dir,
                                               NAME + ": installed " + binary])
            self.assertEqual(out.splitlines()[-1], b"Installed plugin: " + NAME.encode())
            # Helm links the plugin directory, named as the checkout, to the checkout itself.
            self.assertEqual(os.readlink(plugin_dir), checkout)
            self.assertTrue(os.access(binary, os.X_OK))
            self.assertFalse([n for n in os.listdir(checkout) if n.startswith("build")])
            with open(os.path.join(build_dir, "CMakeCache.txt"), encoding="utf-8") as f:
                self.assertIn("\nCMAKE_PROJECT_VERSION:STATIC=%s\n" % read_manifest()["version"],
                              f.read())

    def test_list(self):
        for helm, _, _ in self.each_helm():
            row = helm.plugin_list_row()
            self.assertEqual((row["NAME"], row["VERSION"]), (NAME, read_manifest()["version"]))


class HelmRunTest(InstalledCase):
    """"helm get-values-overrides ARGS" after the install."""

    # Helm takes its global flags for itself wherever they stand; the tool sees none of them.
    GLOBAL_FLAGS = [
        ([], []),
        (["--debug", "-n", "prod"], []),
        (["--kube-context", "kind-kind"], ["--namespace=-c", "--kubeconfig", "/nonexistent"]),
    ]

    def helm_run(self, helm, before, args, after, cwd):
        rc, out, err = helm.run(before + [NAME] + args + after, cwd=cwd)
        return rc, out, without_debug(err)

    def test_values_line(self):
        database = os.path.join(EXAMPLES, "database")
        web = os.path.join(EXAMPLES, "web")
        cases = [
            (["-c", "database", "postgres", "ha"], EXAMPLES, dict(
                base=EXAMPLES, chart="database", features=["postgres", "ha"],
                checks=[(os.path.join(database, "ha.yaml"), True),
                        (os.path.join(database, "postgres.yaml"), True),
                        (os.path.join(database, "postgres-ha.yaml"), True)])),
            (["--path", EXAMPLES, "-c", "web", "-s", "frontend", "2025.1", "tls"], None, dict(
                base=EXAMPLES, chart="web", subchart="frontend", features=["2025.1", "tls"],
                checks=[(os.path.join(web, "frontend", "tls.yaml"), True),
                        (os.path.join(web, "frontend", "2025.1.yaml"), False),
                        (os.path.join(web, "frontend", "2025.1-tls.yaml"), True)])),
        ]
        for helm, _, _ in self.each_helm():
            for args, cwd, report in cases:
                err, out = run_report(**report)
                for before, after in self.GLOBAL_FLAGS:
                    with self.subTest(args=args, before=before, after=after):
                        self.assertOutcome(self.helm_run(helm, before, args, after,
                                                         cwd or self.tmp), 0, out, err)

    def test_help_and_errors(self):
        for helm, _, _ in self.each_helm():
            for before, after in self.GLOBAL_FLAGS:
                with self.subTest(before=before, after=after):
                    run = lambda *args: self.helm_run(helm, before, list(args), after, EXAMPLES)
                    self.assertOutcome(run("-h"), 0, help_text(EXAMPLES), b"")
                    # The version lives in plugin.yaml only; the command has no option for it.
                    self.assertOutcome(run("--version"), 1, b"",
                                       error_stderr("unknown flag: --version", EXAMPLES)
                                       + HELM_ERROR)
                    self.assertOutcome(run("postgres"), 1, b"",
                                       error_stderr('required flag(s) "chart" not set', EXAMPLES)
                                       + HELM_ERROR)
                    # What "$(...)" cannot tell from a run that found files: status 0, no line.
                    self.assertOutcome(run("-c", "nothing-here"), 0, b"",
                                       b"No features provided\n")


class TemplateTest(InstalledCase):
    """The printed --values given to "helm template": the file that comes last wins."""

    def write(self, path, text):
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w", encoding="utf-8") as f:
            f.write(text)

    def chart(self, directory, name, values, data):
        """A chart whose one ConfigMap, named after it, shows the given values."""
        self.write(os.path.join(directory, "Chart.yaml"),
                   "apiVersion: v2\nname: %s\nversion: 0.1.0\n" % name)
        self.write(os.path.join(directory, "values.yaml"), yaml.safe_dump(values))
        lines = "".join("  %s: {{ %s | toString | quote }}\n" % (key, expr)
                        for key, expr in data.items())
        self.write(os.path.join(directory, "templates", "configmap.yaml"),
                   "apiVersion: v1\nkind: ConfigMap\nmetadata:\n  name: %s\ndata:\n%s"
                   % (name, lines))

    def template(self, helm, chart, args):
        rc, out, err = helm.run(["template", "release", chart] + args, cwd=self.tmp)
        self.assertEqual((rc, err), (0, b""))
        return {doc["metadata"]["name"]: doc["data"] for doc in yaml.safe_load_all(out) if doc}

    def values_args(self, helm, args):
        rc, out, err = helm.run([NAME] + args, cwd=self.tmp)
        self.assertEqual(rc, 0, err)
        return out.decode().split()

    def test_the_last_file_wins(self):
        chart = self.path("chart")
        self.chart(chart, "database", {"winner": "chart"}, {"winner": ".Values.winner"})
        # Features a b c: c, b, b-c, a, a-c, a-b, a-b-c. The order counts in binary, so a.yaml
        # comes after b-c.yaml although it names fewer features.
        cases = [
            (["b-c", "a"], "a"),
            (["b", "b-c"], "b-c"),
            (["a-b-c", "a", "c"], "a-b-c"),
            (["c"], "c"),
            ([], "chart"),
        ]
        for helm, _, _ in self.each_helm():
            for files, winner in cases:
                with self.subTest(files=files):
                    tree = self.path("tree-%s-%s" % (helm.major, "-".join(files) or "none"))
                    os.makedirs(os.path.join(tree, "database"))
                    for name in files:
                        self.write(os.path.join(tree, "database", name + ".yaml"),
                                   "winner: %s\n" % name)
                    args = self.values_args(helm, ["-p", tree, "-c", "database", "a", "b", "c"])
                    self.assertEqual(self.template(helm, chart, args),
                                     {"database": {"winner": winner}})

    def test_subchart_overrides_sit_under_its_name(self):
        # The example tree's web chart with its frontend subchart: -s frontend prints files of
        # web/frontend/, which Helm applies to web, so their keys sit under "frontend:".
        chart = self.path("web")
        self.chart(chart, "web", {"image": {"tag": "latest"}, "ingress": {"tls": False}},
                   {"tag": ".Values.image.tag", "tls": ".Values.ingress.tls",
                    "redirectToHttps": '.Values.redirectToHttps | default "unset"'})
        self.chart(os.path.join(chart, "charts", "frontend"), "frontend",
                   {"redirectToHttps": False, "http2": False},
                   {"redirectToHttps": ".Values.redirectToHttps", "http2": ".Values.http2"})
        for helm, _, _ in self.each_helm():
            parent = self.values_args(helm, ["-p", EXAMPLES, "-c", "web", "2025.1", "tls"])
            sub = self.values_args(helm, ["-p", EXAMPLES, "-c", "web", "-s", "frontend",
                                          "2025.1", "tls"])
            self.assertEqual(sub, ["--values", os.path.join(EXAMPLES, "web", "frontend",
                                                            "tls.yaml"),
                                   "--values", os.path.join(EXAMPLES, "web", "frontend",
                                                            "2025.1-tls.yaml")])
            self.assertEqual(self.template(helm, chart, parent + sub), {
                "web": {"tag": "2025.1", "tls": "true", "redirectToHttps": "unset"},
                "frontend": {"redirectToHttps": "true", "http2": "true"},
            })


class CompletionThroughHelmTest(InstalledCase):
    """Helm's own completion asking the plugin through plugin.complete."""

    def test_complete_request(self):
        cases = [
            (["-c", ""], [b"database\tchart", b"web\tchart"]),
            (["-c", "w"], [b"web\tchart"]),
            # After "=" the value alone, as for Helm's own "--output=j".
            (["--chart=w"], [b"web\tchart"]),
            (["-c", "web", "--subchart="], [b"frontend\tsubchart"]),
            (["-c", "database", "postgres", ""], [b"ha\tfeature", b"tls\tfeature"]),
            (["--p"], [b"--path\tPath to the overrides"]),
        ]
        for helm, _, _ in self.each_helm():
            for words, candidates in cases:
                with self.subTest(words=words):
                    rc, out, err = helm.run(["__complete", NAME] + words, cwd=EXAMPLES)
                    self.assertEqual((rc, out), (0, b"\n".join(candidates) + b"\n:4\n"))
                    self.assertEqual(err, b"Completion ended with directive: "
                                          b"ShellCompDirectiveNoFileComp\n")

    LINES = [
        ("helm get-values-overrides -c w", "helm get-values-overrides -c web "),
        ("helm get-values-overrides --chart=w", "helm get-values-overrides --chart=web "),
        ("helm get-values-overrides -c web --subchart=f",
         "helm get-values-overrides -c web --subchart=frontend "),
        ("helm get-values-overrides -c database po",
         "helm get-values-overrides -c database postgres "),
    ]

    def shell_env(self, helm):
        helm_dir = self.mkdir("helm-on-path-%d" % helm.major)
        if not os.path.lexists(os.path.join(helm_dir, "helm")):
            os.symlink(helm.binary, os.path.join(helm_dir, "helm"))
        env = helm.env(EXAMPLES, TERM="dumb", HOME=self.tmp)
        env["PATH"] = helm_dir + ":" + env["PATH"]
        return env

    def test_bash(self):
        # Helm's bash completion needs the bash-completion package.
        setup = "source /usr/share/bash-completion/bash_completion; source <(helm completion bash)"
        for helm, _, _ in self.each_helm():
            for line, expected in self.LINES:
                with self.subTest(line=line):
                    self.assertEqual(complete_line(setup, line, EXAMPLES, self.shell_env(helm)),
                                     expected)

    def test_zsh(self):
        need_tool("zsh", "zsh")
        setup = "autoload -U compinit && compinit -u -D; source <(helm completion zsh)"
        for helm, _, _ in self.each_helm():
            for line, expected in self.LINES:
                with self.subTest(line=line):
                    proc = subprocess.run(["zsh", "-f", ZSH_DRIVER, setup, line], cwd=EXAMPLES,
                                          env=self.shell_env(helm), stdin=subprocess.DEVNULL,
                                          capture_output=True, timeout=120, check=False)
                    self.assertEqual((proc.returncode, proc.stdout.decode().splitlines()[-1:]),
                                     (0, ["<<" + expected + ">>"]), proc.stderr)


class HookByHandTest(InstalledCase):
    """The hook run again by hand, as the Troubleshooting section shows."""

    def test_rerun_rebuilds_only_what_changed(self):
        helm, checkout, plugin_dir = list(self.installed())[-1]
        build_dir = os.path.join(helm.build_cache, cache_key(plugin_dir), "build")
        binary = os.path.join(plugin_dir, "bin", NAME)
        kept = os.path.join(helm.build_cache, cache_key(plugin_dir), "installed", NAME)
        built = os.path.join(build_dir, NAME)
        objects = {}
        for directory, _, names in os.walk(build_dir):
            for name in names:
                if name in ("main.cpp.o", "overrides.cpp.o") and "CMakeFiles" in directory:
                    objects[name] = os.path.join(directory, name)
        self.assertEqual(sorted(objects), ["main.cpp.o", "overrides.cpp.o"])
        hook = os.path.join(plugin_dir, "scripts", "install-plugin")
        env = helm.env(self.tmp, HELM_PLUGIN_DIR=plugin_dir)

        def rerun():
            return subprocess.run(["sh", hook, "update"], cwd=self.tmp, env=env,
                                  stdin=subprocess.DEVNULL, capture_output=True,
                                  timeout=BUILD_TIMEOUT, check=False)

        def stamps():
            return {p: os.stat(p).st_mtime_ns for p in [binary, kept, built, *objects.values()]}

        before = stamps()
        proc = rerun()
        self.assertEqual((proc.returncode, proc.stderr), (0, b""))
        self.assertEqual(stamps(), before, "a rerun without changes rebuilt something")

        sources = [os.path.join(d, "overrides.cpp") for d, _, names in os.walk(checkout)
                   if "overrides.cpp" in names]
        self.assertEqual(len(sources), 1)
        # Newer than the object, which the copy's preserved source times need not be.
        later = max(time.time_ns(), before[objects["overrides.cpp.o"]] + 1)
        os.utime(sources[0], ns=(later, later))
        proc = rerun()
        self.assertEqual((proc.returncode, proc.stderr), (0, b""))
        after = stamps()
        self.assertNotEqual(after[objects["overrides.cpp.o"]], before[objects["overrides.cpp.o"]])
        self.assertNotEqual(after[built], before[built])
        self.assertEqual(after[objects["main.cpp.o"]], before[objects["main.cpp.o"]])
        for copy in (binary, kept):
            with open(built, "rb") as f, open(copy, "rb") as g:
                self.assertEqual(f.read(), g.read())

    def test_cmake_install_without_helm(self):
        helm, _, plugin_dir = list(self.installed())[-1]
        build_dir = os.path.join(helm.build_cache, cache_key(plugin_dir), "build")
        prefix = self.path("prefix")
        proc = subprocess.run(["cmake", "--install", build_dir, "--prefix", prefix],
                              stdin=subprocess.DEVNULL, capture_output=True, check=False)
        self.assertEqual((proc.returncode, proc.stderr), (0, b""))
        installed = [
            ("bin/" + NAME, os.path.join(build_dir, NAME)),
            ("share/bash-completion/completions/" + NAME,
             os.path.join(SOURCE, "completions", NAME + ".bash")),
            ("share/zsh/site-functions/_" + NAME, os.path.join(SOURCE, "completions", "_" + NAME)),
        ]
        for relative, origin in installed:
            with self.subTest(file=relative):
                with open(os.path.join(prefix, relative), "rb") as f, open(origin, "rb") as g:
                    self.assertEqual(f.read(), g.read())
        self.assertTrue(os.access(os.path.join(prefix, "bin", NAME), os.X_OK))


class LifecycleTest(InstalledCase):
    """Install, list, run and uninstall in Helm homes of their own, reusing a built checkout."""

    def test_install_list_run_uninstall(self):
        for helm, checkout, _ in self.each_helm():
            fresh = type(helm)(helm.major, self.mkdir("fresh-%d" % helm.major))
            plugin_dir = os.path.join(fresh.plugins, CHECKOUT)
            binary = os.path.join(plugin_dir, "bin", NAME)
            rc, out, err = fresh.run(["plugin", "install", checkout], SKIP_BIN_INSTALL="1")
            self.assertEqual((rc, err), (0, b""))
            self.assertEqual(hook_lines(out), [
                NAME + ": SKIP_BIN_INSTALL=1: not building; the plugin runs " + binary])
            self.assertEqual(fresh.plugin_names(), [NAME])
            rc, out, err = fresh.run([NAME, "-p", EXAMPLES, "-c", "database", "ha"])
            self.assertEqual((rc, out), (0, b"--values %s\n" % b(os.path.join(
                EXAMPLES, "database", "ha.yaml"))))
            rc, out, err = fresh.run(["plugin", "uninstall", NAME])
            self.assertEqual((rc, out, err), (0, b"Uninstalled plugin: %s\n" % NAME.encode(), b""))
            self.assertEqual(fresh.plugin_names(), [])
            self.assertFalse(os.path.lexists(plugin_dir))
            # The checkout and its binary stay: Helm removed only its link.
            self.assertTrue(os.access(os.path.join(checkout, "bin", NAME), os.X_OK))


class HookRequirementsTest(E2ECase):
    """"helm plugin install" of a fresh checkout whose PATH lacks some of what the build needs."""

    TOOLS = {"cmake": "cmake", "c++": "g++", "g++": "g++", "cc": "gcc", "gcc": "gcc",
             "ninja": "ninja", "make": "make"}

    def setUp(self):
        super().setUp()
        self.checkout = self.path("src", CHECKOUT)
        clean_copy(self.checkout)
        self.helms = helms(self.tmp)

    def tool_path(self, name, without=()):
        """A PATH of one directory linking sh and the build tools except those in without."""
        directory = self.mkdir("path-" + name)
        if os.listdir(directory):
            return directory
        for tool, program in [("sh", "sh"), *self.TOOLS.items()]:
            real = shutil.which(program)
            if tool not in without and real:
                os.symlink(real, os.path.join(directory, tool))
        return directory

    def missing(self, bin_dir, *items):
        lines = [b"%s: cannot build the plugin; missing:" % NAME.encode()]
        lines += [b"  - %s (Debian/Ubuntu package: %s)" % (b(text), b(package))
                  for text, package in items]
        lines.append(b"Install them, for example: sudo apt-get install "
                     + b" ".join(b(p) for _, p in items))
        lines.append(b"Or put a %s binary into %s and install again with SKIP_BIN_INSTALL=1."
                     % (NAME.encode(), b(bin_dir)))
        lines.append(b'Helm keeps the plugin registered after a failed install: run "helm plugin'
                     b' uninstall %s" first, then install it again.' % NAME.encode())
        return b"".join(line + b"\n" for line in lines)

    def test_missing_requirements(self):
        cmake = ("cmake, version 3.20 or later", "cmake")
        cxx = ("a C++20 compiler: c++, g++ or clang++", "g++")
        cc = ("a C compiler: cc, gcc or clang", "gcc")
        build_tool = ("a build tool: ninja or make", "ninja-build")
        no_headers = self.path("nostdinc-c++")
        with open(no_headers, "w", encoding="utf-8") as f:
            f.write('#!/bin/sh\nexec "%s" -nostdinc "$@"\n' % shutil.which("g++"))
        os.chmod(no_headers, 0o755)
        headers = [("the header curl/curl.h", "libcurl4-openssl-dev"),
                   ("the header zlib.h", "zlib1g-dev"), ("the header openssl/ssl.h", "libssl-dev")]
        everything = set(self.TOOLS)
        cases = [
            ("cmake", {"cmake"}, {}, [cmake]),
            ("c++", {"c++", "g++"}, {}, [cxx]),
            ("cc", {"cc", "gcc"}, {}, [cc]),
            ("ninja-make", {"ninja", "make"}, {}, [build_tool]),
            ("all", everything, {}, [cmake, cxx, cc, build_tool]),
            ("cxx-var", set(), {"CXX": "/nonexistent/g++ -O2"},
             [("the C++ compiler /nonexistent/g++ named by CXX", "g++")]),
            ("cc-var", set(), {"CC": "/nonexistent/cc"},
             [("the C compiler /nonexistent/cc named by CC", "gcc")]),
            ("headers", set(), {"CXX": no_headers}, headers),
        ]
        for helm in self.helms:
            plugin_dir = os.path.join(helm.plugins, CHECKOUT)
            bin_dir = os.path.join(plugin_dir, "bin")
            for name, without, variables, items in cases:
                with self.subTest(helm=helm.version, case=name):
                    rc, out, err = helm.run(["plugin", "install", self.checkout],
                                            path=self.tool_path(name, without), **variables)
                    self.assertEqual(rc, 1)
                    self.assertEqual(hook_lines(out), [])
                    self.assertIn(self.missing(bin_dir, *items), err)
                    self.assertFalse(os.path.exists(os.path.join(self.checkout, "bin")))
                    self.assertFalse(os.path.exists(helm.build_cache))
                    # Helm keeps the plugin whose hook failed, as the hint says.
                    self.assertEqual(helm.plugin_names(), [NAME])
                    self.assertEqual(helm.run(["plugin", "uninstall", NAME])[0], 0)

    def test_skip_bin_install(self):
        # Nothing is checked or built, so a PATH with nothing but sh will do.
        path = self.tool_path("sh-only", without=set(self.TOOLS))
        for helm in self.helms:
            with self.subTest(helm=helm.version):
                binary = os.path.join(helm.plugins, CHECKOUT, "bin", NAME)
                skipping = NAME + ": SKIP_BIN_INSTALL=1: not building; the plugin runs " + binary
                warning = (b"%s: warning: %s is not there yet; put an executable there\n"
                           % (NAME.encode(), b(binary)))
                rc, out, err = helm.run(["plugin", "install", self.checkout], path=path,
                                        SKIP_BIN_INSTALL="1")
                self.assertEqual((rc, hook_lines(out), err), (0, [skipping], warning))
                self.assertEqual(helm.run(["plugin", "uninstall", NAME])[0], 0)
                self.assertFalse(os.path.exists(helm.build_cache))


if __name__ == "__main__":
    unittest.main()
