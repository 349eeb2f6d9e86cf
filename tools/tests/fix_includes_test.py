#!/usr/bin/env python3
"""tools/fix-includes on a small planted tree: each include is named from the root or platform/
as the compiler resolved it, what cannot be rewritten safely is left and said, and a second run
changes nothing."""
import os
import subprocess
import sys
import tempfile
import unittest

TOOL = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fix-includes")

TREE = {
    "platform/toolbox/MacTypes.h": "",
    "platform/quicktime/Movies.h": "",
    "platform/quicktime/movies/Movies.cpp": '#include "../Movies.h"\n#include "MacTypes.h"\n',
    "prog/engine/Model.h": "",
    "prog/engine/Model.cpp": '#include "Model.h"\n#include "quicktime/Movies.h"\n#include <vector>\n',
    # Two headers of one name: the CMake list's include folder decides, not nearness.
    "shared/inc/Dup.h": "",
    "prog/Dup.h": "",
    "prog/CMakeLists.txt": "vardo_library(prog DIRS engine ui\n  INCLUDES ${PROJECT_SOURCE_DIR}/shared/inc)\n",
    "prog/ui/View.cpp": '#include "Dup.h"\n#include "engine/Model.h"\n',
    # No include folder names either: the nearest, said.
    "one/Twin.h": "",
    "two/Twin.h": "",
    "two/deep/Use.cpp": '#include "Twin.h"\n',
    # A file that moved since the include was written.
    "new/place/Moved.h": "",
    "other/Old.cpp": '#include "old/place/Moved.h"\n#include "generated_by_build.h"\n',
    # The new spelling would find another file first, beside the includer: left.
    "q/W.cpp": '#include "Z.h"\n',
    "q/Z.h": "",
    "q/q/Z.h": "",
    # Line ends are kept.
    "crlf/C.cpp": '#include "C.h"\r\nint c;\r\n',
    "crlf/C.h": "",
}

EXPECTED = {
    "platform/quicktime/movies/Movies.cpp": '#include "quicktime/Movies.h"\n#include "toolbox/MacTypes.h"\n',
    "prog/engine/Model.cpp": '#include "prog/engine/Model.h"\n#include "quicktime/Movies.h"\n#include <vector>\n',
    "prog/ui/View.cpp": '#include "shared/inc/Dup.h"\n#include "prog/engine/Model.h"\n',
    "two/deep/Use.cpp": '#include "two/Twin.h"\n',
    "other/Old.cpp": '#include "new/place/Moved.h"\n#include "generated_by_build.h"\n',
    "q/W.cpp": '#include "Z.h"\n',
    "crlf/C.cpp": '#include "crlf/C.h"\r\nint c;\r\n',
}


def read_tree(root):
    out = {}
    for rel in TREE:
        with open(os.path.join(root, rel), "rb") as f:
            out[rel] = f.read().decode()
    return out


class FixIncludes(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.root = self.dir.name
        for rel, text in TREE.items():
            path = os.path.join(self.root, rel)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "wb") as f:
                f.write(text.encode())

    def tearDown(self):
        self.dir.cleanup()

    def run_tool(self):
        return subprocess.run([sys.executable, TOOL, "--root", self.root, "--quiet"],
                              capture_output=True, text=True)

    def test_includes_are_named_from_the_root_or_platform(self):
        self.run_tool()
        after = read_tree(self.root)
        for rel, text in EXPECTED.items():
            with self.subTest(rel=rel):
                self.assertEqual(after[rel], text)

    def test_what_it_guessed_or_left_is_said(self):
        err = self.run_tool().stderr
        for said in ['two/deep/Use.cpp:1: "Twin.h" is ambiguous',
                     'other/Old.cpp:1: "old/place/Moved.h" names no file of the tree: took new/place/Moved.h',
                     'other/Old.cpp:2: "generated_by_build.h" names no file of the tree',
                     'q/W.cpp:1: "q/Z.h" would find q/q/Z.h before q/Z.h: left as it stands']:
            with self.subTest(said=said):
                self.assertIn(said, err)

    def test_a_second_run_changes_nothing(self):
        self.run_tool()
        first = read_tree(self.root)
        second = self.run_tool()
        self.assertEqual(read_tree(self.root), first)
        self.assertIn("0 file(s) changed", second.stderr)


if __name__ == "__main__":
    unittest.main()
