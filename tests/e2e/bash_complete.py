"""Tab completion in a real interactive bash on a pseudo-terminal: readline splits the line,
runs the completion function and edits the line, as for a person at a terminal."""

import os
import re
import select
import subprocess
import time

TIMEOUT = 60


def complete_line(setup, line, cwd, env):
    """The command line after typing line and one Tab, once the shell has run setup."""
    master, slave = os.openpty()
    proc = subprocess.Popen(["bash", "--norc", "--noprofile", "-i"], cwd=cwd, env=env,
                            stdin=slave, stdout=slave, stderr=slave, start_new_session=True)
    os.close(slave)
    try:
        # Ctrl-X prints the line being edited between "<<" and ">>". The markers are split by
        # quotes where typed, so that the terminal's echo never looks like the answer.
        prelude = ("PS1='' PS2=''; bind 'set bell-style none'; "
                   "bind -x '\"\\C-x\": printf \"<\"\"<%s>\"\">\\n\" \"$READLINE_LINE\"'; ")
        os.write(master, (prelude + setup + "; echo SETUP-''DONE\n").encode())
        _read_until(master, rb"SETUP-DONE")
        os.write(master, line.encode() + b"\t\x18")
        return re.findall(rb"<<(.*)>>", _read_until(master, rb"<<.*>>"))[-1].decode()
    finally:
        proc.kill()
        proc.wait()
        os.close(master)


def _read_until(fd, pattern):
    """What the terminal shows until the pattern has appeared."""
    data = b""
    deadline = time.monotonic() + TIMEOUT
    while not re.search(pattern, data):
        left = deadline - time.monotonic()
        if left <= 0 or not select.select([fd], [], [], left)[0]:
            raise AssertionError("no answer from bash; the terminal showed %r" % data[-2000:])
        try:
            chunk = os.read(fd, 4096)
        except OSError:
            chunk = b""
        if not chunk:
            raise AssertionError("bash ended; the terminal showed %r" % data[-2000:])
        data += chunk
    return data
