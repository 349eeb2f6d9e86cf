#!/usr/bin/env python3
"""The layering check on small planted trees: each rule fails on the include that breaks it and
passes on the same tree written as the rule wants."""
import os
import subprocess
import sys
import tempfile
import unittest

CHECKER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "check-layering")

# A tree every case starts from: a platform area or two, a program with an engine and a ui.
BASE = {
    "platform/toolbox/MacTypes.h": "",
    "platform/files/Files.h": '#include "toolbox/MacTypes.h"\n',
    "cineloom/engine/model/Model.h": '#include "toolbox/MacTypes.h"\n',
    "cineloom/engine/model/Model.cpp": '#include "cineloom/engine/model/Model.h"\n',
    "cineloom/ui/app/Window.h": '#include "cineloom/engine/model/Model.h"\n',
}


def check(extra):
    with tempfile.TemporaryDirectory() as root:
        for rel, text in {**BASE, **extra}.items():
            path = os.path.join(root, rel)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "w") as f:
                f.write(text)
        run = subprocess.run([sys.executable, CHECKER, root], capture_output=True, text=True)
        return run.returncode, run.stdout


class IncludeRule(unittest.TestCase):
    def test_the_planted_tree_passes(self):
        self.assertEqual(check({}), (0, ""))

    def test_an_include_not_named_from_the_root_or_platform_fails(self):
        cases = [
            # (includer, include, the file it means)
            ("cineloom/engine/model/Other.cpp", "Model.h", "cineloom/engine/model/Model.h"),
            ("cineloom/ui/app/Window.cpp", "engine/model/Model.h", "cineloom/engine/model/Model.h"),
            ("cineloom/ui/app/Window.cpp", "../../engine/model/Model.h", "cineloom/engine/model/Model.h"),
            ("platform/files/Files.cpp", "Files.h", "platform/files/Files.h"),
            ("platform/files/Files.cpp", "platform/files/Files.h", "platform/files/Files.h"),
        ]
        for includer, inc, meant in cases:
            with self.subTest(inc=inc):
                rc, out = check({includer: f'#include "{inc}"\n'})
                self.assertEqual(rc, 1)
                self.assertIn(f'{includer}:1: includes {meant} as "{inc}": not named from the root', out)

    def test_generated_and_system_headers_are_left_alone(self):
        self.assertEqual(check({"cineloom/engine/model/Other.cpp":
                                '#include "ui_Generated.h"\n#include <vector>\n'}), (0, ""))


if __name__ == "__main__":
    unittest.main()
