"""The Debian package made by cpack from the build tree of the binary under test, and the manual
page it carries: what the package holds, its fields, and the tool run from its unpacked files."""

import os
import re
import subprocess
import tempfile
import unittest

import yaml

from gvo_e2e import BIN, E2ECase, b, make_env
from helm_support import NAME, SOURCE
from needs import need_tool

MAN_PAGE = os.path.join(SOURCE, "doc", NAME + ".1")


def build_tree():
    """The build directory of the binary under test: the nearest one up with a CPack config."""
    directory = os.path.dirname(os.path.realpath(BIN))
    while not os.path.exists(os.path.join(directory, "CPackConfig.cmake")):
        parent = os.path.dirname(directory)
        if parent == directory:
            raise AssertionError("no CPackConfig.cmake above " + BIN)
        directory = parent
    return directory


def run(argv, **kwargs):
    proc = subprocess.run(argv, stdin=subprocess.DEVNULL, capture_output=True, check=False,
                          **kwargs)
    if proc.returncode != 0:
        raise AssertionError("%s failed (%d): %s" % (argv, proc.returncode,
                                                       proc.stderr.decode(errors="replace")))
    return proc.stdout


class DebianPackageTest(E2ECase):

    @classmethod
    def setUpClass(cls):
        need_tool("dpkg-deb", "dpkg")
        cls._out = tempfile.TemporaryDirectory(prefix="gvo-deb-")
        cls.out = os.path.realpath(cls._out.name)
        run(["cpack", "--config", os.path.join(build_tree(), "CPackConfig.cmake"), "-G", "DEB",
             "-B", cls.out])
        debs = [n for n in os.listdir(cls.out) if n.endswith(".deb")]
        if len(debs) != 1:
            raise AssertionError("cpack made %r" % debs)
        cls.deb = os.path.join(cls.out, debs[0])

    @classmethod
    def tearDownClass(cls):
        cls._out.cleanup()

    def test_name_and_fields(self):
        with open(os.path.join(SOURCE, "plugin.yaml"), encoding="utf-8") as f:
            version = yaml.safe_load(f)["version"]
        arch = run(["dpkg", "--print-architecture"]).decode().strip()
        self.assertEqual(os.path.basename(self.deb), "%s_%s_%s.deb" % (NAME, version, arch))
        fields = dict(line.split(": ", 1) for line in run(
            ["dpkg-deb", "--field", self.deb, "Package", "Version", "Architecture", "Depends",
             "Recommends"]).decode().splitlines())
        self.assertEqual((fields["Package"], fields["Version"], fields["Architecture"]),
                         (NAME, version, arch))
        # The C library at least; a sanitizer build links its run-time libraries too.
        self.assertRegex(fields["Depends"], r"(^|, )libc6( \(>= [0-9.]+\))?(, |$)")
        self.assertEqual(fields["Recommends"], "libcurl4")

    def test_contents(self):
        listing = run(["dpkg-deb", "--contents", self.deb]).decode().splitlines()
        files = {line.split()[-1]: line.split()[0] for line in listing
                 if not line.startswith("d")}
        self.assertEqual(files, {
            "./usr/bin/" + NAME: "-rwxr-xr-x",
            "./usr/share/man/man1/%s.1" % NAME: "-rw-r--r--",
            "./usr/share/bash-completion/completions/" + NAME: "-rw-r--r--",
            "./usr/share/zsh/site-functions/_" + NAME: "-rw-r--r--",
            "./usr/share/doc/%s/copyright" % NAME: "-rw-r--r--",
        })
        self.assertTrue(all(" root/root " in line for line in listing))

    def test_unpacked_files(self):
        root = self.path("root")
        run(["dpkg-deb", "--extract", self.deb, root])
        same = [("usr/share/man/man1/%s.1" % NAME, MAN_PAGE),
                ("usr/share/bash-completion/completions/" + NAME,
                 os.path.join(SOURCE, "completions", NAME + ".bash")),
                ("usr/share/zsh/site-functions/_" + NAME,
                 os.path.join(SOURCE, "completions", "_" + NAME)),
                ("usr/share/doc/%s/copyright" % NAME, os.path.join(SOURCE, "LICENSE"))]
        for relative, origin in same:
            with self.subTest(file=relative):
                with open(os.path.join(root, relative), "rb") as f, open(origin, "rb") as g:
                    self.assertEqual(f.read(), g.read())
        examples = os.path.join(SOURCE, "examples")
        proc = subprocess.run([os.path.join(root, "usr", "bin", NAME), "-p", examples, "-c",
                               "database", "ha"], cwd=self.tmp, env=make_env(pwd=self.tmp),
                              stdin=subprocess.DEVNULL, capture_output=True, check=False)
        self.assertEqual((proc.returncode, proc.stdout),
                         (0, b"--values %s\n" % b(os.path.join(examples, "database", "ha.yaml"))))


class ManPageTest(E2ECase):

    def setUp(self):
        super().setUp()
        need_tool("groff", "groff-base")

    def render(self, *options):
        proc = subprocess.run(["groff", "-man", "-ww", *options, MAN_PAGE],
                              stdin=subprocess.DEVNULL, capture_output=True, check=False,
                              env=make_env(LC_ALL="C.UTF-8"))
        self.assertEqual((proc.returncode, proc.stderr), (0, b""))
        return proc.stdout.decode()

    def test_renders_without_warnings(self):
        self.render("-z")

    def test_lists_the_options_of_the_help(self):
        help_text = run([BIN, "--help"], cwd=self.tmp).decode()
        flags = re.findall(r"^  (-\w), (--\w+)( string)? +(.*?)(?: \(default \".*\"\))?$",
                           help_text, re.M)
        self.assertEqual(len(flags), 6)
        page = re.sub(r".\x08", "", self.render("-Tascii", "-P-c"))
        words = " ".join(page.replace("-\n", "").split())
        for short, long, value, description in flags:
            with self.subTest(option=long):
                self.assertRegex(page, r"\n +%s, %s%s\n" % (short, long, value))
                self.assertIn(description, words)
        self.assertIn("get-values-overrides - print the Helm values override files", words)


if __name__ == "__main__":
    unittest.main()
