#!/usr/bin/env python3
"""The source tree tracks no build output: no tracked file matches the ignore rules (a ctest or
cmake run in a source folder leaves Testing/, CMakeFiles/ and the like there).

Needs git and a git checkout; without them the test is skipped, or fails under
VARDO_REQUIRE_TOOLS=1.
"""
import os
import shutil
import subprocess
import unittest

ROOT = os.path.abspath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))


def require_tools():
    return os.environ.get("VARDO_REQUIRE_TOOLS", "") not in ("", "0")


class TrackedBuildOutput(unittest.TestCase):
    def test_no_tracked_file_is_ignored(self):
        missing = None
        if not shutil.which("git"):
            missing = "git is not installed"
        elif not os.path.exists(os.path.join(ROOT, ".git")):
            missing = ROOT + " is not a git checkout"
        if missing:
            if require_tools():
                self.fail(missing)
            self.skipTest(missing)
        listed = subprocess.run(["git", "-C", ROOT, "ls-files", "--cached", "--ignored", "--exclude-standard"],
                                capture_output=True, text=True, timeout=120)
        self.assertEqual(listed.returncode, 0, listed.stderr)
        self.assertEqual(listed.stdout.split("\n")[:-1], [], "build output is tracked")


if __name__ == "__main__":
    unittest.main()
