"""What a test does when a tool, file or privilege it needs is missing.

Outside CI it skips, and the runner (run_tests.py) lists the skip and its reason in the summary.
When CI is set (CI=true, as .ci/run runs) or GVO_REQUIRE_ALL=1, it fails instead: a CI run that
tested nothing must not go green.

    from needs import missing, need_tool
    zsh = need_tool("zsh", "zsh")        # its path, or skip/fail
    missing("no IPv6 loopback: ...")     # skip/fail now
"""

import os
import shutil
import unittest

_OFF = ("", "0", "false", "no")


def strict():
    """Whether a missing requirement fails the test: CI is set, or GVO_REQUIRE_ALL=1."""
    return (os.environ.get("CI", "").strip().lower() not in _OFF
            or os.environ.get("GVO_REQUIRE_ALL", "") == "1")


class MissingRequirement(AssertionError):
    """A requirement of the test is missing while missing ones must fail (see strict())."""


def missing(what):
    """Ends the running test (or setUp, setUpClass, setUpModule) because what is missing."""
    if strict():
        raise MissingRequirement("%s (CI or GVO_REQUIRE_ALL=1 is set: nothing may be skipped)"
                                 % what)
    raise unittest.SkipTest(what)


# A skip whose reason starts so is allowed even when missing requirements fail: what must be
# fetched from a package registry at set-up can't be had where that registry is out of reach.
NOT_FETCHED = "not fetched: "


def not_fetched(what, required_by):
    """Ends the running test because what, which the set-up fetches, is not there: a failure
    when the environment variable required_by is 1 (as .ci/run sets it), else a skip that is
    listed even under CI."""
    if os.environ.get(required_by) == "1":
        raise MissingRequirement("%s (%s=1 is set)" % (what, required_by))
    raise unittest.SkipTest(NOT_FETCHED + what)


def need_tool(name, package):
    """The path of the program name on PATH; missing() when it is not there."""
    path = shutil.which(name)
    if path is None:
        missing("%s is not on PATH (Debian package %s; scripts/setup test installs it)"
                % (name, package))
    return path
