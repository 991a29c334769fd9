"""End-to-end tests of "helm plugin install GIT-URL" and "helm plugin update" with the real
Helm 3 and Helm 4, from a repository served by git daemon on loopback. Helm replaces the plugin
directory, bin/ included, when it updates; the hook keeps the old binary working meanwhile."""

import os
import unittest

import yaml

from gvo_e2e import E2ECase, b
from helm_support import (NAME, SOURCE, GitServer, cache_key, clean_copy, git, helms, hook_lines,
                          stop_group)

EXAMPLES = os.path.join(SOURCE, "examples")


class GitInstallTest(E2ECase):
    """Install from a git repository, then "helm plugin update", once cut short."""

    def setUp(self):
        super().setUp()
        work = self.path("work")
        clean_copy(work)
        git(["init", "-q", "-b", "main"], work)
        git(["add", "-A"], work)
        git(["commit", "-q", "-m", "plugin"], work)
        git(["clone", "-q", "--bare", work, self.path("repos", "gvo.git")], self.tmp)
        git(["remote", "add", "origin", self.path("repos", "gvo.git")], work)
        self.work = work
        self.server = GitServer(self.path("repos"))
        self.addCleanup(self.server.close)
        self.url = self.server.url + "/gvo.git"

    def push_change(self):
        """Commits a change to a source file, so that the update has something to build."""
        sources = [os.path.join(d, "main.cpp") for d, _, names in os.walk(self.work)
                   if "main.cpp" in names]
        with open(sources[0], "a", encoding="utf-8") as f:
            f.write("// changed\n")
        git(["commit", "-q", "-am", "change"], self.work)
        git(["push", "-q", "origin", "main"], self.work)

    def assertRuns(self, helm):
        rc, out, err = helm.run([NAME, "-p", EXAMPLES, "-c", "database", "ha"])
        self.assertEqual((rc, out), (0, b"--values %s\n" % b(os.path.join(
            EXAMPLES, "database", "ha.yaml"))), err)

    def test_update_cut_short_keeps_a_working_plugin(self):
        for helm in helms(self.tmp):
            with self.subTest(helm=helm.version):
                if helm.major >= 4:
                    rc, out, err = helm.run(["plugin", "install", self.url])
                    self.assertEqual(rc, 1)
                    self.assertIn(b"plugin source does not support verification", err)
                rc, out, err = helm.run(["plugin", "install", self.url] + helm.verify_flags())
                self.assertEqual(rc, 0, out + err)
                # The folder is named after the URL's last part.
                plugin_dir = os.path.join(helm.plugins, "gvo.git")
                binary = os.path.join(plugin_dir, "bin", NAME)
                key_dir = os.path.join(helm.build_cache, cache_key(plugin_dir))
                self.assertEqual(hook_lines(out), [
                    NAME + ": building in " + os.path.join(key_dir, "build"),
                    NAME + ": installed " + binary])
                self.assertRuns(helm)

                # Helm replaces the plugin directory, bin/ included, before the hook runs; the
                # whole update is then killed while it builds.
                self.push_change()
                proc = helm.start(["plugin", "update", NAME])
                seen = b""
                try:
                    for line in proc.stdout:
                        seen += line
                        if line.startswith(b"%s: building in " % NAME.encode()):
                            break
                finally:
                    stop_group(proc)
                self.assertEqual(hook_lines(seen), [
                    NAME + ": put back the last installed %s until the new one is built" % binary,
                    NAME + ": building in " + os.path.join(key_dir, "build")])
                self.assertRuns(helm)

                rc, out, err = helm.run(["plugin", "update", NAME])
                self.assertEqual(rc, 0, out + err)
                self.assertEqual(hook_lines(out)[-1], NAME + ": installed " + binary)
                self.assertEqual(out.splitlines()[-1], b"Updated plugin: " + NAME.encode())
                with open(binary, "rb") as f, open(os.path.join(key_dir, "build", NAME),
                                                   "rb") as g:
                    self.assertEqual(f.read(), g.read())
                self.assertRuns(helm)
                with open(os.path.join(plugin_dir, "plugin.yaml"), encoding="utf-8") as f:
                    self.assertEqual(yaml.safe_load(f)["name"], NAME)


if __name__ == "__main__":
    unittest.main()
