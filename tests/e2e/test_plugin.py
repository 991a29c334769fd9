"""End-to-end tests of the Helm plugin. Helm itself is not needed: the tests play its part from
its documented contract. "helm plugin install DIR" links the plugin directory to the checkout and
runs the install hook through "sh -c" with HELM_PLUGIN_DIR set; "helm get-values-overrides ARGS"
splits the platform command on blanks, expands $VARS in it, appends the user's arguments and sets
HELM_* variables for Helm's own global flags."""

import os
import platform
import re
import shutil
import subprocess
import tempfile
import time
import unittest

import yaml

from gvo_e2e import E2ECase, b, error_stderr, help_text, make_env, run_report

SOURCE = os.path.realpath(os.environ.get("GVO_SOURCE_DIR",
                                         os.path.join(os.path.dirname(__file__), "..", "..")))
NAME = "get-values-overrides"
SH = shutil.which("sh") or "/bin/sh"
# A first build on a small machine takes a while; a hanging one must still end.
BUILD_TIMEOUT = 1800

GOARCH = {"x86_64": "amd64", "amd64": "amd64", "aarch64": "arm64", "arm64": "arm64"}


def clean_copy(dest):
    """Copies the checkout without build trees, version control and caches."""
    def ignore(directory, names):
        skipped = {n for n in names if n in (".git", "__pycache__", "corpus-work")
                   or n.endswith(".pyc")}
        if os.path.realpath(directory) == SOURCE:
            skipped |= {n for n in names if n.startswith("build")}
        return skipped
    shutil.copytree(SOURCE, dest, symlinks=True, ignore=ignore)


def read_manifest():
    with open(os.path.join(SOURCE, "plugin.yaml"), encoding="utf-8") as f:
        return yaml.safe_load(f)


def expand(text, env):
    """$VAR and ${VAR} replaced by their values, unset ones by nothing, as Helm expands them."""
    return re.sub(r"\$\{(\w+)\}|\$(\w+)", lambda m: env.get(m.group(1) or m.group(2), ""), text)


def platform_command(manifest):
    """The command of the entry for this OS, preferring one that also names this architecture."""
    system = platform.system().lower()
    arch = GOARCH.get(platform.machine().lower(), platform.machine().lower())
    chosen = None
    for entry in manifest.get("platformCommand") or []:
        if entry.get("os", "").lower() != system:
            continue
        if entry.get("arch", "").lower() == arch:
            return entry
        chosen = chosen or entry
    return chosen


def helm_argv(env, user_args):
    entry = platform_command(read_manifest())
    parts = [expand(part, env) for part in entry["command"].split(" ")]
    return parts + [expand(a, env) for a in entry.get("args") or []] + [b(a) for a in user_args]


def install_plugin(root, env_extra=None, hook="install", path=None):
    """Links root/plugins/NAME to root/checkout and runs the hook; returns (rc, out, err)."""
    plugin_dir = os.path.join(root, "plugins", NAME)
    if not os.path.lexists(plugin_dir):
        os.makedirs(os.path.dirname(plugin_dir))
        os.symlink(os.path.join(root, "checkout"), plugin_dir)
    env = helm_env(plugin_dir, cwd=root, **(env_extra or {}))
    if path is not None:
        env["PATH"] = path
    proc = subprocess.run([SH, "-c", read_manifest()["hooks"][hook]], cwd=root, env=env,
                          stdin=subprocess.DEVNULL, capture_output=True, check=False,
                          timeout=BUILD_TIMEOUT)
    return proc.returncode, proc.stdout, proc.stderr


def helm_env(plugin_dir, cwd, **extra):
    """The variables Helm sets for a plugin, plus PATH and PWD."""
    env = make_env(pwd=cwd, HELM_PLUGIN_NAME=NAME, HELM_PLUGIN_DIR=plugin_dir,
                   HELM_PLUGINS=os.path.dirname(plugin_dir), HELM_BIN="helm")
    env.update(extra)
    return env


_installed = {}


def setUpModule():
    # One build serves the whole module: it is the slow part.
    root = tempfile.TemporaryDirectory(prefix="gvo-plugin-")
    unittest.addModuleCleanup(root.cleanup)
    path = os.path.realpath(root.name)
    clean_copy(os.path.join(path, "checkout"))
    _installed.update(root=path, outcome=install_plugin(path))


class PluginCase(E2ECase):
    """The plugin installed from a clean copy of the checkout by the module's set-up."""

    def setUp(self):
        super().setUp()
        self.root = _installed["root"]
        self.install = _installed["outcome"]
        self.plugin_dir = os.path.join(self.root, "plugins", NAME)
        self.binary = os.path.join(self.plugin_dir, "bin", NAME)
        self.build_dir = os.path.join(self.plugin_dir, "build-helm")
        rc, out, err = self.install
        if rc != 0:
            self.fail("install hook failed (%d):\n%s\n%s" % (rc, out.decode(errors="replace"),
                                                              err.decode(errors="replace")))

    def helm(self, args, cwd, **helm_vars):
        env = helm_env(self.plugin_dir, cwd, **helm_vars)
        proc = subprocess.run(helm_argv(env, args), cwd=cwd, env=env, stdin=subprocess.DEVNULL,
                              capture_output=True, check=False)
        return proc.returncode, proc.stdout, proc.stderr


class ManifestTest(unittest.TestCase):

    def test_fields(self):
        manifest = read_manifest()
        self.assertEqual(manifest["name"], NAME)
        self.assertTrue(manifest["usage"])
        self.assertTrue(manifest["description"])
        self.assertEqual({e["os"] for e in manifest["platformCommand"]}, {"linux", "darwin"})
        for entry in manifest["platformCommand"]:
            self.assertEqual(entry["command"], "$HELM_PLUGIN_DIR/bin/" + NAME)
        # Newer Helm refuses a manifest that has both forms of either.
        self.assertNotIn("command", manifest)
        self.assertNotIn("platformHooks", manifest)
        self.assertEqual(set(manifest["hooks"]), {"install", "update"})
        self.assertEqual(manifest["hooks"]["install"], manifest["hooks"]["update"])

    def test_version_is_a_plain_quoted_semver(self):
        with open(os.path.join(SOURCE, "plugin.yaml"), encoding="utf-8") as f:
            lines = [line for line in f.read().splitlines() if line.startswith("version:")]
        self.assertEqual(len(lines), 1)
        self.assertRegex(lines[0], r'^version: "\d+\.\d+\.\d+"$')


class InstallTest(PluginCase):

    def test_install_hook(self):
        rc, out, err = self.install
        lines = out.splitlines()
        self.assertEqual(lines[0], b"%s: building in %s" % (NAME.encode(), b(self.build_dir)))
        self.assertEqual(lines[-1], b"%s: installed %s" % (NAME.encode(), b(self.binary)))
        self.assertEqual((rc, err), (0, b""))
        self.assertTrue(os.access(self.binary, os.X_OK))

    def test_version_comes_from_the_manifest(self):
        with open(os.path.join(self.build_dir, "CMakeCache.txt"), encoding="utf-8") as f:
            cache = f.read()
        self.assertIn("\nCMAKE_PROJECT_VERSION:STATIC=%s\n" % read_manifest()["version"], cache)

    def test_rerun_rebuilds_only_what_changed(self):
        objects = {name: os.path.join(self.build_dir, "src", "CMakeFiles", target, name + ".o")
                   for name, target in [("main.cpp", NAME + ".dir"),
                                        ("overrides.cpp", "gvo_tool.dir")]}
        built = os.path.join(self.build_dir, NAME)

        def stamps():
            return {p: os.stat(p).st_mtime_ns for p in [self.binary, built, *objects.values()]}

        before = stamps()
        rc, out, err = install_plugin(self.root, hook="update")
        self.assertEqual((rc, err), (0, b""))
        self.assertEqual(stamps(), before, "a rerun without changes rebuilt something")

        source = os.path.join(self.root, "checkout", "src", "overrides.cpp")
        # Newer than the object, which the copy's preserved source times need not be.
        later = max(time.time_ns(), before[objects["overrides.cpp"]] + 1)
        os.utime(source, ns=(later, later))
        rc, out, err = install_plugin(self.root, hook="update")
        self.assertEqual((rc, err), (0, b""))
        after = stamps()
        self.assertNotEqual(after[objects["overrides.cpp"]], before[objects["overrides.cpp"]])
        self.assertNotEqual(after[built], before[built])
        self.assertEqual(after[objects["main.cpp"]], before[objects["main.cpp"]])
        with open(built, "rb") as f, open(self.binary, "rb") as g:
            self.assertEqual(f.read(), g.read())

    def test_install_without_helm(self):
        prefix = self.path("prefix")
        proc = subprocess.run(["cmake", "--install", self.build_dir, "--prefix", prefix],
                              stdin=subprocess.DEVNULL, capture_output=True, check=False)
        self.assertEqual((proc.returncode, proc.stderr), (0, b""))
        installed = [
            ("bin/" + NAME, os.path.join(self.build_dir, NAME)),
            ("share/bash-completion/completions/" + NAME,
             os.path.join(SOURCE, "completions", NAME + ".bash")),
            ("share/zsh/site-functions/_" + NAME, os.path.join(SOURCE, "completions", "_" + NAME)),
        ]
        for relative, origin in installed:
            with self.subTest(file=relative):
                with open(os.path.join(prefix, relative), "rb") as f, open(origin, "rb") as g:
                    self.assertEqual(f.read(), g.read())
        self.assertTrue(os.access(os.path.join(prefix, "bin", NAME), os.X_OK))


class HelmRunTest(PluginCase):
    """"helm get-values-overrides ARGS" after the install."""

    HELM_VARIABLE_SETS = [
        {},
        {"HELM_DEBUG": "true", "HELM_NAMESPACE": "prod", "HELM_KUBECONTEXT": "kind-kind"},
        {"HELM_DEBUG": "false", "HELM_NAMESPACE": "-c", "HELM_KUBECONFIG": "/nonexistent",
         "HELM_REGISTRY_CONFIG": "/x/registry/config.json", "HELM_REPOSITORY_CACHE": "/x/cache",
         "HELM_REPOSITORY_CONFIG": "/x/repositories.yaml", "HELM_MAX_HISTORY": "10"},
    ]

    def examples(self, *parts):
        return os.path.join(self.plugin_dir, "examples", *parts)

    def test_values_line(self):
        database = self.examples("database")
        web = self.examples("web")
        cases = [
            (["-c", "database", "postgres", "ha"], self.examples(), dict(
                base=self.examples(), chart="database", features=["postgres", "ha"],
                checks=[(os.path.join(database, "ha.yaml"), True),
                        (os.path.join(database, "postgres.yaml"), True),
                        (os.path.join(database, "postgres-ha.yaml"), True)])),
            (["--path", self.examples(), "-c", "web", "-s", "frontend", "2025.1", "tls"],
             self.tmp, dict(
                 base=self.examples(), chart="web", subchart="frontend",
                 features=["2025.1", "tls"],
                 checks=[(os.path.join(web, "frontend", "tls.yaml"), True),
                         (os.path.join(web, "frontend", "2025.1.yaml"), False),
                         (os.path.join(web, "frontend", "2025.1-tls.yaml"), True)])),
        ]
        for args, cwd, report in cases:
            err, out = run_report(**report)
            for helm_vars in self.HELM_VARIABLE_SETS:
                with self.subTest(args=args, helm_vars=helm_vars):
                    self.assertOutcome(self.helm(args, cwd, **helm_vars), 0, out, err)

    def test_help_and_errors(self):
        cwd = self.examples()
        for helm_vars in self.HELM_VARIABLE_SETS:
            with self.subTest(helm_vars=helm_vars):
                self.assertOutcome(self.helm(["-h"], cwd, **helm_vars), 0, help_text(cwd), b"")
                # The version lives in plugin.yaml only; the command has no option for it.
                self.assertOutcome(self.helm(["--version"], cwd, **helm_vars), 1, b"",
                                   error_stderr("unknown flag: --version", cwd))
                self.assertOutcome(self.helm(["postgres"], cwd, **helm_vars), 1, b"",
                                   error_stderr('required flag(s) "chart" not set', cwd))

    def test_plugin_complete(self):
        env = helm_env(self.plugin_dir, self.examples())
        proc = subprocess.run([os.path.join(self.plugin_dir, "plugin.complete"), "-c", ""],
                              cwd=self.examples(), env=env, stdin=subprocess.DEVNULL,
                              capture_output=True, check=False)
        self.assertEqual((proc.returncode, proc.stdout, proc.stderr),
                         (0, b"database\tchart\nweb\tchart\n:4\n", b""))


class HookRequirementsTest(E2ECase):
    """The hook on a fresh copy whose PATH lacks some of what the build needs."""

    TOOLS = {"cmake": "cmake", "c++": "g++", "g++": "g++", "cc": "gcc", "gcc": "gcc",
             "ninja": "ninja", "make": "make"}

    def setUp(self):
        super().setUp()
        clean_copy(self.path("checkout"))
        self.plugin_dir = os.path.join(self.tmp, "plugins", NAME)
        self.bin_dir = os.path.join(self.plugin_dir, "bin")

    def tool_path(self, name, without=()):
        """A PATH of one directory linking sh and the build tools except those in without."""
        directory = self.mkdir("path-" + name)
        for tool, program in [("sh", "sh"), *self.TOOLS.items()]:
            real = shutil.which(program)
            if tool not in without and real:
                os.symlink(real, os.path.join(directory, tool))
        return directory

    def missing(self, *items):
        lines = [b"%s: cannot build the plugin; missing:" % NAME.encode()]
        lines += [b"  - %s (Debian/Ubuntu package: %s)" % (b(text), b(package))
                  for text, package in items]
        lines.append(b"Install them, for example: sudo apt-get install "
                     + b" ".join(b(p) for _, p in items))
        lines.append(b"Or put a %s binary into %s and install again with SKIP_BIN_INSTALL=1."
                     % (NAME.encode(), b(self.bin_dir)))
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
        for name, without, variables, items in cases:
            with self.subTest(case=name):
                outcome = install_plugin(self.tmp, env_extra=variables,
                                         path=self.tool_path(name, without))
                self.assertOutcome(outcome, 1, b"", self.missing(*items))
                self.assertFalse(os.path.exists(os.path.join(self.plugin_dir, "build-helm")))
                self.assertFalse(os.path.exists(self.bin_dir))

    def test_skip_bin_install(self):
        # Nothing is checked or built, so a PATH with nothing but sh will do.
        path = self.tool_path("sh-only", without=set(self.TOOLS))
        skipping = b"%s: SKIP_BIN_INSTALL=1: not building; the plugin runs %s\n" % (
            NAME.encode(), b(os.path.join(self.bin_dir, NAME)))
        warning = b"%s: warning: %s is not there yet; put an executable there\n" % (
            NAME.encode(), b(os.path.join(self.bin_dir, NAME)))
        outcome = install_plugin(self.tmp, env_extra={"SKIP_BIN_INSTALL": "1"}, path=path)
        self.assertOutcome(outcome, 0, skipping, warning)

        os.makedirs(self.bin_dir)
        shutil.copy2(SH, os.path.join(self.bin_dir, NAME))
        outcome = install_plugin(self.tmp, env_extra={"SKIP_BIN_INSTALL": "1"}, path=path,
                                 hook="update")
        self.assertOutcome(outcome, 0, skipping, b"")
        self.assertFalse(os.path.exists(os.path.join(self.plugin_dir, "build-helm")))


if __name__ == "__main__":
    unittest.main()
