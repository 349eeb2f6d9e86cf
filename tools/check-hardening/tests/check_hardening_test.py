#!/usr/bin/env python3
"""The hardening check on small planted build folders: programs linked here with the build's
flags pass, and each one built without one of them fails on it; so does a compile command that
leaves a flag out."""
import json
import os
import subprocess
import sys
import tempfile
import unittest

CHECKER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "check-hardening")

PROGRAM = ('#include <stdio.h>\n#include <string.h>\n'
           'int main(int argc, char** argv) {\n    char name[64];\n    strcpy(name, argv[0]);\n'
           '    printf("%s %d\\n", name, argc);\n    return 0;\n}\n')
COMPILE = ["-O2", "-U_FORTIFY_SOURCE", "-D_FORTIFY_SOURCE=3", "-D_GLIBCXX_ASSERTIONS", "-fstack-protector-strong",
           "-fstack-clash-protection", "-fcf-protection"]
LINK = ["-fPIE", "-pie", "-Wl,-z,relro,-z,now"]


def without(flags, *gone):
    return [f for f in flags if f not in gone]


def run_check(programs, commands):
    # programs: name -> (compile flags, link flags); commands: source -> compile flags.
    with tempfile.TemporaryDirectory() as root:
        source_root, build = os.path.join(root, "src"), os.path.join(root, "build")
        os.makedirs(os.path.join(build, "bin"))
        os.makedirs(source_root)
        main_c = os.path.join(source_root, "main.c")
        with open(main_c, "w") as f:
            f.write(PROGRAM)
        for name, (compile_flags, link_flags) in programs.items():
            subprocess.run(["gcc", *compile_flags, *link_flags, main_c, "-o", os.path.join(build, "bin", name)],
                           check=True)
        database = [{"directory": build, "file": os.path.join(source_root, source),
                     "command": " ".join(["/usr/bin/c++", *flags, "-c", os.path.join(source_root, source)])}
                    for source, flags in commands.items()]
        with open(os.path.join(build, "compile_commands.json"), "w") as f:
            json.dump(database, f)
        run = subprocess.run([sys.executable, CHECKER, build, source_root], capture_output=True, text=True)
        return run.returncode, run.stdout


class Hardening(unittest.TestCase):
    def test_a_hardened_build_passes(self):
        self.assertEqual(run_check({"tool": (COMPILE, LINK)}, {"tool/main.cpp": COMPILE}), (0, ""))
        # Fortification at level 2 where the compiler knows no 3.
        level2 = [f.replace("=3", "=2") for f in COMPILE]
        self.assertEqual(run_check({"tool": (level2, LINK)}, {"tool/main.cpp": level2}), (0, ""))

    def test_a_program_built_without_a_flag_fails(self):
        cases = [
            # (compile flags, link flags, what the check says)
            (COMPILE, without(LINK, "-fPIE", "-pie") + ["-fno-pie", "-no-pie"], "bin/tool: not a position-independent"),
            (COMPILE, without(LINK, "-Wl,-z,relro,-z,now") + ["-Wl,-z,norelro"], "bin/tool: no read-only relocations"),
            (COMPILE, without(LINK, "-Wl,-z,relro,-z,now") + ["-Wl,-z,relro,-z,lazy"], "bin/tool: symbols not bound at start"),
            (without(COMPILE, "-fstack-protector-strong") + ["-fno-stack-protector"], LINK, "bin/tool: no stack protector"),
            (without(COMPILE, "-D_FORTIFY_SOURCE=3"), LINK, "bin/tool: calls printf unchecked"),
        ]
        for compile_flags, link_flags, says in cases:
            with self.subTest(says=says):
                rc, out = run_check({"tool": (compile_flags, link_flags)}, {"tool/main.cpp": COMPILE})
                self.assertEqual(rc, 1)
                self.assertIn(says, out)

    def test_a_source_compiled_without_a_flag_fails(self):
        cases = [
            # (compile flags of one source, the flag the check names)
            (without(COMPILE, "-D_FORTIFY_SOURCE=3"), "_FORTIFY_SOURCE"),
            (COMPILE + ["-U_FORTIFY_SOURCE"], "_FORTIFY_SOURCE"),
            (COMPILE + ["-O0"], "_FORTIFY_SOURCE"),
            (without(COMPILE, "-D_GLIBCXX_ASSERTIONS"), "_GLIBCXX_ASSERTIONS"),
            (COMPILE + ["-fno-stack-protector"], "-fstack-protector-strong"),
            (without(COMPILE, "-fstack-protector-strong") + ["-fstack-protector"], "-fstack-protector-strong"),
            (without(COMPILE, "-fstack-clash-protection"), "-fstack-clash-protection"),
            (COMPILE + ["-fcf-protection=none"], "-fcf-protection"),
        ]
        for flags, names in cases:
            with self.subTest(flags=flags):
                rc, out = run_check({"tool": (COMPILE, LINK)},
                                    {"tool/main.cpp": COMPILE, "tool/reader.cpp": flags})
                self.assertEqual(rc, 1)
                self.assertEqual(out, f"tool/reader.cpp: compiled without {names}\n")

    def test_a_compile_database_of_no_source_of_the_tree_fails(self):
        cases = [
            # (compile commands, what the check says)
            ({}, "compile_commands.json: no source of the tree"),
            ({"../elsewhere/main.cpp": COMPILE}, "compile_commands.json: no source of the tree"),
        ]
        for commands, says in cases:
            with self.subTest(commands=commands):
                rc, out = run_check({"tool": (COMPILE, LINK)}, commands)
                self.assertEqual(rc, 1)
                self.assertIn(says, out)


if __name__ == "__main__":
    unittest.main()
