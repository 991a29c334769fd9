"""HTTP/2 (TLS, ALPN h2) loopback server: Debian's nghttpd serving a directory.

    from servers.nghttpd import Nghttpd
    with Nghttpd(htdocs, cert, key) as h2:      # cert/key e.g. from certs.make_certs
        h2.url                # "https://127.0.0.1:PORT"
        ...run the binary...
        h2.requests           # [{"connection": 1, "stream": 1, "method": "GET",
                              #   "path": "/c/a.yaml", "headers": Headers(...)}, ...]
        h2.paths
        h2.alpn               # protocols nghttpd reported as negotiated, e.g. ["h2"]

nghttpd is told to listen on port 0 and the port is then read from the kernel:
the listening socket of the nghttpd process is looked up by inode in
/proc/net/tcp(6), so there is no window in which another process could take a
port picked in advance. nghttpd runs under `timeout`, so it ends by itself
after max_lifetime seconds even if the test process dies without stop().
Missing files get nghttpd's own 404 page; nghttpd offers no scripted replies.
Requests are taken from its verbose (-v) output, kept in log_path (a temporary
file by default).
"""

from __future__ import annotations

import os
import re
import shutil
import signal
import subprocess
import tempfile
import time

from servers.loopback import Headers

START_TIMEOUT = 10.0

_HEADER_RE = re.compile(r"^\[id=(\d+)\] \[\s*[\d.]+\] recv \(stream_id=(\d+)\) (\S+?): ?(.*)$")
_ALPN_RE = re.compile(r"^The negotiated protocol: (\S+)")


def nghttpd_path():
    """nghttpd on PATH, or None: a tool that is not on PATH counts as missing."""
    return shutil.which("nghttpd")


def _children(pid):
    kids = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry, encoding="ascii", errors="replace") as f:
                stat = f.read()
        except OSError:
            continue
        # Field 4 (ppid) follows the parenthesised command name.
        fields = stat.rsplit(")", 1)[-1].split()
        if len(fields) > 1 and fields[1] == str(pid):
            kids.append(int(entry))
    return kids


def _socket_inodes(pid):
    inodes = set()
    try:
        for fd in os.listdir("/proc/%d/fd" % pid):
            try:
                target = os.readlink("/proc/%d/fd/%s" % (pid, fd))
            except OSError:
                continue
            if target.startswith("socket:["):
                inodes.add(target[8:-1])
    except OSError:
        pass
    return inodes


def _listening_ports(inodes):
    ports = []
    for table in ("/proc/net/tcp", "/proc/net/tcp6"):
        try:
            with open(table, encoding="ascii") as f:
                next(f)
                for line in f:
                    cols = line.split()
                    # cols: sl local rem st ... inode(9); state 0A is LISTEN
                    if len(cols) > 9 and cols[3] == "0A" and cols[9] in inodes:
                        ports.append(int(cols[1].rsplit(":", 1)[1], 16))
        except OSError:
            continue
    return ports


class Nghttpd:
    """nghttpd on loopback with a given document root and certificate."""

    scheme = "https"

    def __init__(self, htdocs, cert, key, *, host="127.0.0.1", port=0, max_lifetime=600.0,
                 log_path=None, extra_args=()):
        self.htdocs = os.path.abspath(htdocs)
        self.cert, self.key = cert, key
        self.host = host
        self._requested_port = int(port)
        self.max_lifetime = max_lifetime
        self.extra_args = list(extra_args)
        self._own_log = log_path is None
        self.log_path = log_path
        self.port = None
        self._proc = None

    def start(self):
        exe = nghttpd_path()
        if exe is None:
            raise RuntimeError("nghttpd not found (Debian package nghttp2-server)")
        if self._own_log:
            fd, self.log_path = tempfile.mkstemp(prefix="nghttpd-", suffix=".log")
            os.close(fd)
        cmd = ["timeout", "-k", "5", str(int(self.max_lifetime)), exe, "-v",
               "-a", self.host, "-d", self.htdocs, *self.extra_args,
               str(self._requested_port), self.key, self.cert]
        with open(self.log_path, "ab") as log:
            self._proc = subprocess.Popen(cmd, stdin=subprocess.DEVNULL, stdout=log,
                                          stderr=subprocess.STDOUT, start_new_session=True)
        try:
            self.port = self._wait_listening()
        except Exception:
            self.stop()
            raise
        return self

    def _wait_listening(self):
        deadline = time.monotonic() + START_TIMEOUT
        while time.monotonic() < deadline:
            if self._proc.poll() is not None:
                raise RuntimeError("nghttpd exited with %s: %s" % (
                    self._proc.returncode, self._log_text()[-2000:]))
            for pid in _children(self._proc.pid):
                ports = _listening_ports(_socket_inodes(pid))
                if ports:  # in LISTEN state: connections queue from now on
                    return ports[0]
            time.sleep(0.02)
        raise RuntimeError("nghttpd did not start listening: " + self._log_text()[-2000:])

    def stop(self):
        p, self._proc = self._proc, None
        if p is None:
            return
        if p.poll() is None:
            p.send_signal(signal.SIGTERM)  # timeout passes it on to nghttpd
            try:
                p.wait(timeout=5)
            except subprocess.TimeoutExpired:
                try:
                    os.killpg(p.pid, signal.SIGKILL)  # the session started above
                except OSError:
                    pass
                p.wait(timeout=5)

    def close(self):
        """stop() and remove the temporary log file."""
        self.stop()
        if self._own_log and self.log_path and os.path.exists(self.log_path):
            os.remove(self.log_path)

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.close()

    def url_for(self, path="", host=None):
        h = host or self.host
        if ":" in h:
            h = "[%s]" % h
        return "https://%s:%d%s" % (h, self.port, path)

    @property
    def url(self):
        return self.url_for()

    def _log_text(self):
        try:
            with open(self.log_path, encoding="utf-8", errors="replace") as f:
                return f.read()
        except (OSError, TypeError):
            return ""

    @property
    def requests(self):
        """Requests parsed from nghttpd's verbose output, in arrival order."""
        streams = {}
        order = []
        for line in self._log_text().splitlines():
            m = _HEADER_RE.match(line)
            if not m:
                continue
            key = (int(m.group(1)), int(m.group(2)))
            if key not in streams:
                streams[key] = {"connection": key[0], "stream": key[1], "headers": []}
                order.append(key)
            name, value = m.group(3), m.group(4)
            rec = streams[key]
            if name.startswith(":"):
                rec[name[1:]] = value  # method, path, scheme, authority
            else:
                rec["headers"].append((name, value))
        found = [streams[k] for k in order if "path" in streams[k]]
        for rec in found:
            rec["headers"] = Headers(rec["headers"])  # names in any letter case, as elsewhere
        return found

    @property
    def paths(self):
        return [r["path"] for r in self.requests]

    @property
    def alpn(self):
        return [m.group(1) for line in self._log_text().splitlines()
                if (m := _ALPN_RE.match(line))]

    @property
    def connections(self):
        """Connections nghttpd logged (each gets an [id=N] of its own)."""
        return len(set(re.findall(r"^\[id=(\d+)\]", self._log_text(), re.M)))
