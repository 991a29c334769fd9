"""The packaged plugin (scripts/package): what the archive holds, its signature, and installs on
the real Helm 3 and Helm 4 from a loopback HTTP server or an unpacked folder, with a PATH that
has no compiler, CMake or Ninja."""

import hashlib
import os
import shutil
import subprocess
import tarfile
import tempfile
import unittest

import yaml

from gvo_e2e import BIN, E2ECase, b, make_env
from helm_support import (NAME, RUN_TOOLS, SOURCE, ArchiveServer, ThrowawayKey, helms,
                          hook_lines, tool_path)

EXAMPLES = os.path.join(SOURCE, "examples")
GOARCH = {"x86_64": "amd64", "aarch64": "arm64"}


def version():
    with open(os.path.join(SOURCE, "plugin.yaml"), encoding="utf-8") as f:
        return yaml.safe_load(f)["version"]


def archive_name():
    return "%s-%s-linux-%s.tgz" % (NAME, version(), GOARCH.get(os.uname().machine,
                                                               os.uname().machine))


def package(out, binary=BIN, key=None, epoch="1700000000"):
    """Runs scripts/package; returns the paths it printed."""
    args = [os.path.join(SOURCE, "scripts", "package"), "--binary", binary, "--out", out]
    env = make_env(SOURCE_DATE_EPOCH=epoch, HOME=out)
    if key:
        args += ["--sign", key.USER]
        env["GNUPGHOME"] = key.home
    proc = subprocess.run(args, env=env, stdin=subprocess.DEVNULL, capture_output=True,
                          check=False)
    if proc.returncode != 0:
        raise AssertionError("scripts/package failed: %s" % proc.stderr.decode())
    return proc.stdout.decode().split()


_module = {}


def setUpModule():
    root = tempfile.TemporaryDirectory(prefix="gvo-archive-")
    unittest.addModuleCleanup(root.cleanup)
    path = os.path.realpath(root.name)
    key = ThrowawayKey(os.path.join(path, "gnupg"))
    unittest.addModuleCleanup(key.close)
    served = os.path.join(path, "served")
    written = package(served, key=key)
    server = ArchiveServer(served)
    unittest.addModuleCleanup(server.close)
    _module.update(root=path, key=key, served=served, written=written, server=server,
                   archive=os.path.join(served, archive_name()))


class ArchiveTest(E2ECase):

    def test_written_files(self):
        archive = _module["archive"]
        self.assertEqual(_module["written"], [archive, archive + ".prov"])

    def test_contents(self):
        with tarfile.open(_module["archive"]) as tar:
            members = {m.name: m for m in tar.getmembers()}
            self.assertEqual(sorted(members), sorted([
                "plugin.yaml", "bin", "bin/" + NAME, "plugin.complete", "completions",
                "completions/%s.bash" % NAME, "completions/_" + NAME, "scripts",
                "scripts/install-plugin", "README.md", "LICENSE"]))
            # No leading folder, which Helm 3 refuses over HTTP.
            self.assertEqual(tar.getmembers()[0].name, "plugin.yaml")
            for name, member in members.items():
                with self.subTest(member=name):
                    self.assertEqual((member.uid, member.gid, member.mtime), (0, 0, 1700000000))
                    executable = name in ("bin/" + NAME, "plugin.complete",
                                          "scripts/install-plugin") or member.isdir()
                    self.assertEqual(member.mode, 0o755 if executable else 0o644)
                    if member.isfile():
                        origin = BIN if name == "bin/" + NAME else os.path.join(SOURCE, name)
                        with open(origin, "rb") as f:
                            self.assertEqual(tar.extractfile(member).read(), f.read())

    def test_same_inputs_same_archive(self):
        again = package(self.path("again"))
        with open(again[0], "rb") as f, open(_module["archive"], "rb") as g:
            self.assertEqual(f.read(), g.read())

    def test_provenance(self):
        archive = _module["archive"]
        with open(archive, "rb") as f:
            digest = hashlib.sha256(f.read()).hexdigest()
        key = _module["key"]
        signed = key.gpg(["--decrypt", archive + ".prov"]).decode()
        with open(os.path.join(SOURCE, "plugin.yaml"), encoding="utf-8") as f:
            manifest = f.read()
        # Under both names: the one it is served by, and the one Helm 4 keeps it as.
        self.assertEqual(signed, manifest + "\n...\nfiles:\n  %s: sha256:%s\n  %s-%s.tgz: "
                         "sha256:%s\n" % (archive_name(), digest, NAME, version(), digest))


class HelmInstallCase(E2ECase):

    def setUp(self):
        super().setUp()
        # What a machine without build tools has: no compiler, CMake, Ninja or make.
        self.bare_path = tool_path(self.path("bare-path"), RUN_TOOLS)
        self.helms = helms(self.tmp)
        self.url = _module["server"].url + "/" + archive_name()

    def assertInstalledRuns(self, helm, outcome):
        rc, out, err = outcome
        self.assertEqual(rc, 0, out + err)
        binary = os.path.join(helm.plugins, NAME, "bin", NAME)
        self.assertEqual(hook_lines(out), [NAME + ": using the bundled " + binary])
        self.assertEqual(helm.plugin_list_row()["VERSION"], version())
        rc, out, err = helm.run([NAME, "-p", EXAMPLES, "-c", "database", "postgres", "ha"],
                                path=self.bare_path)
        database = os.path.join(EXAMPLES, "database")
        self.assertEqual((rc, out), (0, b" ".join(
            b"--values " + b(os.path.join(database, n))
            for n in ["ha.yaml", "postgres.yaml", "postgres-ha.yaml"]) + b"\n"))
        rc, out, err = helm.run(["__complete", NAME, "--chart=d"], cwd=EXAMPLES,
                                path=self.bare_path)
        self.assertEqual((rc, out), (0, b"database\tchart\n:4\n"))

    def install(self, helm, source, *flags):
        return helm.run(["plugin", "install", source, *flags], path=self.bare_path)


class InstallFromURLTest(HelmInstallCase):

    def test_without_build_tools(self):
        for helm in self.helms:
            with self.subTest(helm=helm.version):
                flags = ["--keyring", _module["key"].public_ring] if helm.major >= 4 else []
                outcome = self.install(helm, self.url, *flags)
                self.assertInstalledRuns(helm, outcome)
                if helm.major >= 4:
                    self.assertIn(b"Signed by: " + _module["key"].USER.encode(), outcome[1])
                    self.assertEqual(helm.plugin_list_row()["PROVENANCE"], "signed")
                self.assertEqual(helm.run(["plugin", "uninstall", NAME])[0], 0)

    def test_helm4_verifies_the_archive(self):
        helm = self.helms[-1]
        self.assertGreaterEqual(helm.major, 4)
        other = ThrowawayKey(self.path("other-gnupg"))
        self.addCleanup(other.close)
        unsigned = self.mkdir("unsigned")
        shutil.copy(_module["archive"], unsigned)
        tampered = self.mkdir("tampered")
        shutil.copy(_module["archive"] + ".prov", tampered)
        with open(_module["archive"], "rb") as f:
            data = bytearray(f.read())
        data[-10] ^= 1
        with open(os.path.join(tampered, archive_name()), "wb") as f:
            f.write(data)
        servers = {name: ArchiveServer(directory)
                   for name, directory in [("unsigned", unsigned), ("tampered", tampered)]}
        for server in servers.values():
            self.addCleanup(server.close)
        cases = [
            ("no .prov", servers["unsigned"].url, ["--keyring", _module["key"].public_ring],
             b"no provenance file (.prov) found"),
            ("another key", _module["server"].url, ["--keyring", other.public_ring],
             b"openpgp: signature made by unknown entity"),
            ("changed archive", servers["tampered"].url,
             ["--keyring", _module["key"].public_ring],
             b"sha256 sum does not match for " + archive_name().encode()),
        ]
        for name, base, flags, reason in cases:
            with self.subTest(case=name):
                rc, out, err = self.install(helm, base + "/" + archive_name(), *flags)
                self.assertEqual(rc, 1)
                self.assertTrue(err.startswith(b"Error: plugin verification failed: " + reason),
                                err)
                self.assertEqual(hook_lines(out), [])
                self.assertEqual(helm.plugin_names(), [])
        # Without verification the unsigned archive installs.
        self.assertInstalledRuns(helm, self.install(
            helm, servers["unsigned"].url + "/" + archive_name(), "--verify=false"))


class InstallFromFolderTest(HelmInstallCase):

    def test_unpacked_archive(self):
        folder = self.mkdir("unpacked", NAME)
        with tarfile.open(_module["archive"]) as tar:
            tar.extractall(folder, **({"filter": "data"} if hasattr(tarfile, "data_filter")
                                      else {}))
        for helm in self.helms:
            with self.subTest(helm=helm.version):
                self.assertInstalledRuns(helm, self.install(helm, folder))
                self.assertEqual(helm.run(["plugin", "uninstall", NAME])[0], 0)

    def test_helm3_cannot_install_a_local_archive(self):
        helm = self.helms[0]
        self.assertEqual(helm.major, 3)
        rc, out, err = self.install(helm, _module["archive"])
        self.assertNotEqual(rc, 0)
        self.assertEqual(helm.plugin_names(), [])

    def test_binary_for_another_machine(self):
        # The same binary marked as built for another architecture: the kernel will not run it.
        with open(BIN, "rb") as f:
            elf = bytearray(f.read())
        self.assertEqual(elf[:4], b"\x7fELF")
        aarch64, x86_64 = 183, 62
        machine = int.from_bytes(elf[18:20], "little")
        elf[18:20] = (x86_64 if machine == aarch64 else aarch64).to_bytes(2, "little")
        foreign = self.path("foreign", NAME)
        os.makedirs(os.path.dirname(foreign))
        with open(foreign, "wb") as f:
            f.write(elf)
        os.chmod(foreign, 0o755)
        archive = package(self.path("foreign-dist"), binary=foreign)[0]
        server = ArchiveServer(os.path.dirname(archive))
        self.addCleanup(server.close)
        machine = b"(%s %s)" % (b(os.uname().sysname), b(os.uname().machine))
        for helm in self.helms:
            with self.subTest(helm=helm.version):
                binary = os.path.join(helm.plugins, NAME, "bin", NAME)
                rc, out, err = self.install(helm, server.url + "/" + archive_name(),
                                            *helm.verify_flags())
                self.assertEqual(rc, 1)
                self.assertIn(
                    b"%s: the bundled %s does not run on this machine %s, and this package has"
                    b" no source to build from\n" % (NAME.encode(), b(binary), machine), err)
                self.assertIn(b'run "helm plugin uninstall %s" first, then install it again.\n'
                              % NAME.encode(), err)
                # Helm keeps it registered all the same, as the hint says.
                self.assertEqual(helm.plugin_names(), [NAME])
                self.assertEqual(helm.run(["plugin", "uninstall", NAME])[0], 0)


if __name__ == "__main__":
    unittest.main()
