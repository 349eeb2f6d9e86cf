#!/usr/bin/env python3
"""tools/run-fuzz on a small planted fuzz build: targets compiled with the fuzz build's own flags
(cmake/Vardo.cmake under VARDO_FUZZ, what `make fuzz` builds with) and run over planted seeds. A
target that meets undefined behaviour stops at its report, leaves the input behind and fails the
run; so does one built to go on after the report; a sound target passes.

Needs clang with libFuzzer; without it the test is skipped, or fails under VARDO_REQUIRE_TOOLS=1.
"""
import glob
import os
import shutil
import subprocess
import tempfile
import unittest

ROOT = os.path.abspath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))

SOUND = """#include <cstddef>
#include <cstdint>
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    volatile unsigned sum = 0;
    for (size_t i = 0; i < size; ++i)
        sum = sum + data[i];
    return 0;
}
"""
# A shift past the int's width on every input, the seed's first.
UNDEFINED = """#include <cstddef>
#include <cstdint>
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    volatile int one = 1;
    volatile int shift = 40 + int(size % 8);
    volatile int shifted = one << shift;
    (void)shifted;
    return 0;
}
"""

PROJECT = """cmake_minimum_required(VERSION 3.25)
project(planted LANGUAGES C CXX)
set(VARDO_FUZZ ON)
include({root}/cmake/Vardo.cmake)
foreach(name sound undefined recovering)
  add_executable(${{name}}_fuzzer ${{name}}.cpp)
  target_link_options(${{name}}_fuzzer PRIVATE -fsanitize=fuzzer)
  target_link_libraries(${{name}}_fuzzer PRIVATE vardo_options)
endforeach()
# Built to report and go on, as a library compiled without the fuzz build's flags would.
# (A source's own options come after its target's.)
set_source_files_properties(recovering.cpp PROPERTIES COMPILE_OPTIONS -fsanitize-recover=undefined)
"""


def libfuzzer_installed():
    if not shutil.which("clang++"):
        return False
    found = subprocess.run(["clang++", "-print-file-name=libclang_rt.fuzzer-x86_64.a"], capture_output=True, text=True)
    return os.path.isabs(found.stdout.strip()) and os.path.isfile(found.stdout.strip())


def tools_required():
    return os.environ.get("VARDO_REQUIRE_TOOLS", "") not in ("", "0")


class RunFuzz(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.root = tempfile.mkdtemp(prefix="run-fuzz-test-")
        tree, source = os.path.join(cls.root, "tree"), os.path.join(cls.root, "source")
        os.makedirs(os.path.join(tree, "tools"))
        shutil.copy(os.path.join(ROOT, "tools", "run-fuzz"), os.path.join(tree, "tools", "run-fuzz"))
        os.makedirs(source)
        for name, text in (("sound", SOUND), ("undefined", UNDEFINED), ("recovering", UNDEFINED)):
            with open(os.path.join(source, name + ".cpp"), "w") as f:
                f.write(text)
        with open(os.path.join(source, "CMakeLists.txt"), "w") as f:
            f.write(PROJECT.format(root=ROOT))
        cls.build = os.path.join(tree, "build", "fuzz")
        # The targets stand in the build's fuzz/ folder, as the fuzz preset lays them out.
        configure = subprocess.run(["cmake", "-G", "Ninja", "-S", source, "-B", os.path.join(cls.build, "fuzz"),
                                    "-DCMAKE_BUILD_TYPE=Debug", "-DCMAKE_C_COMPILER=clang",
                                    "-DCMAKE_CXX_COMPILER=clang++"], capture_output=True, text=True)
        built = configure.returncode == 0 and subprocess.run(
            ["cmake", "--build", os.path.join(cls.build, "fuzz")], capture_output=True, text=True)
        cls.missing = cls.broken = None
        if not libfuzzer_installed():
            cls.missing = "clang with libFuzzer is not installed (clang, libclang-rt-dev)"
        elif configure.returncode != 0 or built.returncode != 0:
            log = configure if configure.returncode != 0 else built
            cls.broken = "the planted fuzz targets did not build:\n" + log.stdout[-3000:] + log.stderr[-3000:]
        cls.tree = tree

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.root, ignore_errors=True)

    def run_fuzz(self, target):
        # run-fuzz over a build holding the one target, with a seed of its own.
        if self.missing and tools_required():
            self.fail(self.missing)
        if self.missing:
            self.skipTest(self.missing)
        if self.broken:
            self.fail(self.broken)
        only = os.path.join(self.root, "only-" + target, "build")
        os.makedirs(os.path.join(only, "fuzz"))
        shutil.copy(os.path.join(self.build, "fuzz", target), os.path.join(only, "fuzz", target))
        seeds = os.path.join(self.tree, "fuzz", "corpus", target)
        os.makedirs(seeds, exist_ok=True)
        with open(os.path.join(seeds, "seed"), "w") as f:
            f.write("seed")
        run = subprocess.run([os.path.join(self.tree, "tools", "run-fuzz"), only, "2"],
                             capture_output=True, text=True, timeout=300)
        artifacts = glob.glob(os.path.join(only, "fuzz-artifacts", target + "-*"))
        return run.returncode, run.stderr, artifacts

    def test_undefined_behaviour_fails_the_run(self):
        cases = [
            # (target, what run-fuzz says, whether the input is kept)
            ("undefined_fuzzer", "run-fuzz: undefined_fuzzer failed", True),
            ("recovering_fuzzer", "run-fuzz: recovering_fuzzer met undefined behaviour", False),
        ]
        for target, says, kept in cases:
            with self.subTest(target=target):
                rc, err, artifacts = self.run_fuzz(target)
                self.assertEqual(rc, 1, err)
                self.assertIn("runtime error: shift exponent", err)
                self.assertIn(says, err)
                self.assertEqual(bool(artifacts), kept, artifacts)

    def test_a_sound_target_passes(self):
        rc, err, artifacts = self.run_fuzz("sound_fuzzer")
        self.assertEqual((rc, artifacts), (0, []), err)


if __name__ == "__main__":
    unittest.main()
