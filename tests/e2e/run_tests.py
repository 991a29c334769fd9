"""Runs one unittest module for ctest and says plainly what did not run.

    python3 tests/e2e/run_tests.py MODULE      # e.g. test_download, servers.selftest_servers
    python3 tests/e2e/run_tests.py test_download.TLSTest ...      # or any unittest names

The tests run verbosely; then every skip is listed with its reason, and a closing line counts
what passed, failed and was skipped. The exit status is 0 when everything ran and passed;
SKIPPED_EXIT (ctest's SKIP_RETURN_CODE for these entries) when something was skipped and nothing
failed, so that the ctest summary shows the entry as skipped rather than passed; 1 when anything
failed, when no test ran at all, or when something was skipped while needs.strict() holds
(CI or GVO_REQUIRE_ALL=1), where a skip is a failure, unless the skip was for something the
set-up could not fetch (needs.not_fetched, which its own variable makes a failure).
"""

import os
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.environ.get("GVO_SOURCE_DIR") or os.path.dirname(os.path.dirname(HERE))
# the loopback servers' package (tests/servers) and the e2e helpers
for _path in (os.path.join(SOURCE, "tests"), HERE):
    if _path not in sys.path:
        sys.path.insert(0, _path)

from needs import NOT_FETCHED, strict  # noqa: E402

SKIPPED_EXIT = 77


def _owner(test):
    """The id of the test a sub-test (or the test itself) belongs to."""
    return getattr(test, "test_case", test).id()


class _Result(unittest.TextTestResult):
    def __init__(self, *args, **kwargs):
        super().__init__(*args, **kwargs)
        self.ran = set()

    def startTest(self, test):
        self.ran.add(test.id())
        super().startTest(test)


def main(argv):
    if len(argv) < 2:
        print("usage: run_tests.py MODULE [MORE NAMES...]", file=sys.stderr)
        return 2
    module = " ".join(argv[1:])
    suite = unittest.defaultTestLoader.loadTestsFromNames(argv[1:])
    runner = unittest.TextTestRunner(stream=sys.stderr, verbosity=2, resultclass=_Result)
    result = runner.run(suite)

    failed = {_owner(t) for t, _ in result.failures + result.errors}
    failed |= {_owner(t) for t in result.unexpectedSuccesses}
    skipped = {_owner(t) for t, _ in result.skipped} - failed
    passed = result.ran - failed - skipped

    out = sys.stderr
    if result.skipped:
        out.write("\nSkipped in %s:\n" % module)
        for test, reason in result.skipped:
            out.write("  SKIPPED %s: %s\n" % (test.id(), reason))
    verdict = None
    if failed:
        verdict = "FAILED"
    elif strict() and any(not reason.startswith(NOT_FETCHED) for _, reason in result.skipped):
        verdict = "FAILED: tests were skipped while CI or GVO_REQUIRE_ALL=1 is set"
    elif skipped:
        verdict = "SKIPPED: not everything ran (see the reasons above)"
    elif not result.ran:
        verdict = "FAILED: no test ran"
    if verdict:
        out.write("%s: %s\n" % (module, verdict))
    out.write("%d passed, %d failed, %d skipped\n" % (len(passed), len(failed), len(skipped)))
    out.flush()
    if verdict is None:
        return 0
    return SKIPPED_EXIT if verdict.startswith("SKIPPED") else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv))
