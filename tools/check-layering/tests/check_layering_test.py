#!/usr/bin/env python3
"""The layering check on small planted trees: each rule fails on the include that breaks it and
passes on the same tree written as the rule wants."""
import os
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests"))
from planted_tree import run_check  # noqa: E402

CHECKER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "check-layering")

# A tree every case starts from: a platform area or two, a program with an engine and a ui.
BASE = {
    "platform/toolbox/MacTypes.h": "",
    "platform/files/Files.h": '#include "toolbox/MacTypes.h"\n',
    "platform/quickdraw/QuickDraw.h": '#include "files/Files.h"\n',
    "platform/session/Session.h": "",
    "platform/colorsync/ColorSync.h": "",
    "cineloom/engine/model/tests/support/ModelFixtures.h": "",
    "testing/support/TestSupport.h": "",
    "cineloom/engine/model/Model.h": '#include "toolbox/MacTypes.h"\n',
    "cineloom/engine/model/Model.cpp": '#include "cineloom/engine/model/Model.h"\n',
    "cineloom/ui/app/Window.h": '#include "cineloom/engine/model/Model.h"\n',
    "cineloom/engine/export/Exporter.h": '#include "cineloom/engine/model/Model.h"\n',
    "cineloom/ui/progress/Progress.h": '#include "cineloom/engine/export/Exporter.h"\n',
    "cineloom/ui/dialogs/Dialog.h": '#include "cineloom/engine/model/Model.h"\n',
    "cineloom/CMakeLists.txt": "vardo_library(cineloom_engine TREES engine LIBS clipwright_client)\n",
    "stillpick/movie/MovieUtility.h": "",
    "stillpick/model/FileUtility.h": "",
    "stillpick/model/Model.cpp": '#include "stillpick/movie/MovieUtility.h"\n',
    "clipwright/client/ClipwrightClient.h": "",
    "clipwright/client/ClipwrightClient.cpp": '#include "clipwright/client/ClipwrightClient.h"\n',
    "clipwright/client/ClipwrightSettingsFormat.h": "",
    "haulier/Classes/Engine/Engine.h": "",
    "Linkwarden/Classes/Glue.h": "",
    "library/Foundation/TempDirectory.h": "",
    "library/Foundation/ui/Pane.h": "",
    "library/UserInterface/UserView.h": '#include "library/Foundation/ui/Pane.h"\n',
    "platform/hitoolbox/Controls.h": "",
    "platform/hitoolbox/ui/MenuInternal.h": "",
}


def check(extra):
    return run_check(CHECKER, {**BASE, **extra})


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

    def test_a_file_of_the_tree_in_angle_brackets_fails_and_is_judged_as_an_edge(self):
        cases = [
            # (includer, include, what the check says besides the brackets, or None)
            ("platform/quickdraw/Text.cpp", "files/Files.h", None),
            ("cineloom/ui/app/Window.cpp", "cineloom/engine/model/Model.h", None),
            ("cineloom/engine/model/Model2.cpp", "cineloom/ui/app/Window.h",
             "cineloom's engine includes its user interface"),
            ("platform/files/Files.cpp", "quickdraw/QuickDraw.h",
             "platform/files reaches up or sideways to platform/quickdraw"),
        ]
        for includer, inc, says in cases:
            with self.subTest(includer=includer, inc=inc):
                rc, out = check({includer: f"#include <{inc}>\n"})
                self.assertEqual(rc, 1)
                self.assertIn(f"{includer}:1: includes ", out)
                self.assertIn(f" as <{inc}>: a file of the tree is included in quotes", out)
                if says:
                    self.assertIn(says, out)

    def test_generated_and_system_headers_are_left_alone(self):
        self.assertEqual(check({"cineloom/engine/model/Other.cpp":
                                '#include "ui_Generated.h"\n#include <vector>\n'}), (0, ""))


class LayerRules(unittest.TestCase):
    # (includer, include, what the check says, or None where the include is allowed)
    CASES = [
        # The platform's ladder: an area's code includes only areas below it.
        ("platform/quickdraw/Text.cpp", "files/Files.h", None),
        ("platform/files/Files.cpp", "quickdraw/QuickDraw.h",
         "platform/files reaches up or sideways to platform/quickdraw"),
        ("platform/session/Session.cpp", "colorsync/ColorSync.h",
         "platform/session reaches up or sideways to platform/colorsync"),
        ("platform/newarea/New.cpp", "toolbox/MacTypes.h", "platform/newarea has no place on the platform's ladder"),
        ("platform/files/tests/files_test.cpp", "quickdraw/QuickDraw.h", None),
        # A program's engine never includes its user interface; the other way is the rule.
        ("cineloom/engine/model/Model2.cpp", "cineloom/ui/app/Window.h",
         "cineloom's engine includes its user interface"),
        ("cineloom/ui/app/Window.cpp", "cineloom/engine/model/Model.h", None),
        # A test includes its own folder's tests/ and testing/, no other tests/.
        ("cineloom/engine/model/tests/model_test.cpp", "cineloom/engine/model/tests/support/ModelFixtures.h", None),
        ("cineloom/engine/export/tests/export_test.cpp", "testing/support/TestSupport.h", None),
        ("cineloom/engine/export/tests/planted_test.cpp", "cineloom/engine/model/tests/support/ModelFixtures.h",
         "a test reaches into cineloom/engine/model/tests"),
        ("cineloom/ui/app/tests/support/PlantedFixture.h", "cineloom/engine/model/tests/support/ModelFixtures.h",
         "a test reaches into cineloom/engine/model/tests"),
        # testing/<program> holds one program's shared fixtures: that program's code, the
        # platform, library/ and testing/, nothing of another program and no tests/ folder.
        ("testing/cineloom/Fixture.h", "cineloom/engine/model/Model.h", None),
        ("testing/cineloom/ui/Fixture.h", "cineloom/ui/app/Window.h", None),
        ("testing/cineloom/Fixture.h", "library/Foundation/TempDirectory.h", None),
        ("testing/linkwarden/Host.h", "Linkwarden/Classes/Glue.h", None),
        ("testing/cineloom/Fixture.h", "haulier/Classes/Engine/Engine.h",
         "a shared fixture reaches into a deliverable"),
        ("testing/haulier/Fixture.cpp", "cineloom/engine/model/Model.h",
         "a shared fixture reaches into a deliverable"),
        ("testing/support/Fixture.h", "cineloom/engine/model/Model.h",
         "a shared fixture reaches into a deliverable"),
        ("testing/cineloom/Fixture.h", "cineloom/engine/model/tests/support/ModelFixtures.h",
         "a shared fixture reaches into cineloom/engine/model/tests"),
        # Inside a program its folders are a ladder: down is allowed, up and sideways are not;
        # a folder not named stands where its nearest named parent does, and tests are free.
        ("cineloom/engine/export/Exporter.cpp", "cineloom/engine/model/Model.h", None),
        ("cineloom/engine/model/Model2.cpp", "cineloom/engine/export/Exporter.h",
         "cineloom/engine/model reaches up or sideways to cineloom/engine/export on cineloom's ladder"),
        ("cineloom/ui/dialogs/Dialog.cpp", "cineloom/ui/progress/Progress.h",
         "cineloom/ui/dialogs reaches up or sideways to cineloom/ui/progress on cineloom's ladder"),
        ("stillpick/model/Model2.cpp", "stillpick/movie/MovieUtility.h", None),
        ("stillpick/movie/MovieUtility.cpp", "stillpick/model/FileUtility.h",
         "stillpick/movie reaches up or sideways to stillpick/model on stillpick's ladder"),
        ("cineloom/ui/app/main/main.cpp", "cineloom/ui/app/Window.h", None),
        ("cineloom/engine/model/tests/model_test.cpp", "cineloom/engine/export/Exporter.h", None),
        ("cineloom/newfolder/New.cpp", "cineloom/engine/model/Model.h",
         "cineloom/newfolder has no place on cineloom's ladder"),
        # The shared library is a ladder too: the foundation, its classes over windows, the view
        # and field classes.
        ("library/UserInterface/Field.cpp", "library/Foundation/TempDirectory.h", None),
        ("library/Foundation/ui/Window.cpp", "library/Foundation/TempDirectory.h", None),
        ("library/Foundation/Lumbra.cpp", "library/UserInterface/UserView.h",
         "library/Foundation reaches up or sideways to library/UserInterface on library's ladder"),
        ("library/Foundation/Lumbra.cpp", "library/Foundation/ui/Pane.h",
         "library/Foundation reaches up or sideways to library/Foundation/ui on library's ladder"),
        ("library/Foundation/ui/Window.cpp", "library/UserInterface/UserView.h",
         "library/Foundation/ui reaches up or sideways to library/UserInterface on library's ladder"),
        ("library/Foundation/tests/lumbra_test.cpp", "library/UserInterface/UserView.h", None),
        # The toolbox's core runs without its ui.
        ("platform/hitoolbox/core/EventLoop.cpp", "hitoolbox/Controls.h", None),
        ("platform/hitoolbox/ui/Menus.cpp", "hitoolbox/ui/MenuInternal.h", None),
        ("platform/hitoolbox/core/EventLoop.cpp", "hitoolbox/ui/MenuInternal.h",
         "platform/hitoolbox/core reaches up or sideways to platform/hitoolbox/ui on platform/hitoolbox's ladder"),
        # The movie editor reaches the AVI component through its client header alone.
        ("cineloom/engine/export/Exporter.cpp", "clipwright/client/ClipwrightClient.h", None),
        ("cineloom/engine/export/Exporter.cpp", "clipwright/client/ClipwrightSettingsFormat.h",
         "cineloom reaches across into clipwright"),
    ]

    def test_each_rule_on_a_planted_include(self):
        for includer, inc, says in self.CASES:
            with self.subTest(includer=includer, inc=inc):
                rc, out = check({includer: f'#include "{inc}"\n'})
                if says is None:
                    self.assertEqual((rc, out), (0, ""))
                else:
                    self.assertEqual(rc, 1)
                    self.assertIn(f"{includer}:1: includes ", out)
                    self.assertIn(says, out)



class CMakeRule(unittest.TestCase):
    # A program's CMake list that compiles another program's source hides the edge from the
    # include check: it fails, however the path is spelled; its own sources are fine.
    def test_a_program_compiles_only_its_own_sources(self):
        cases = [
            ("SOURCES ${PROJECT_SOURCE_DIR}/clipwright/client/ClipwrightClient.cpp",
             "compiles clipwright/client/ClipwrightClient.cpp"),
            ("SOURCES ${CMAKE_SOURCE_DIR}/clipwright/client/ClipwrightClient.cpp",
             "compiles clipwright/client/ClipwrightClient.cpp"),
            ("SOURCES ../clipwright/client/ClipwrightClient.cpp",
             "compiles clipwright/client/ClipwrightClient.cpp"),
            ("SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/../clipwright/client/ClipwrightClient.cpp",
             "compiles clipwright/client/ClipwrightClient.cpp"),
            # A folder whose every source is compiled, and a path built from a variable.
            ("DIRS ../clipwright/client", "compiles the folder clipwright/client"),
            ("DIRS engine ../clipwright/client", "compiles the folder clipwright/client"),
            ("TREES ${PROJECT_SOURCE_DIR}/clipwright", "compiles the folder clipwright"),
            ("TREES ${CMAKE_CURRENT_SOURCE_DIR}/../clipwright/client", "compiles the folder clipwright/client"),
            ("SOURCES ${CLIENT}/ClipwrightClient.cpp\n  set(CLIENT ${PROJECT_SOURCE_DIR}/clipwright/client)",
             "compiles clipwright/client/ClipwrightClient.cpp"),
            ("DIRS ${CLIENT}\n  set(CLIENT ../clipwright/client)", "compiles the folder clipwright/client"),
            ("SOURCES ${VARDO_CLIENT_DIR}/ClipwrightClient.cpp",
             "compiles ${VARDO_CLIENT_DIR}/ClipwrightClient.cpp: a source named through a variable"),
            ("DIRS ${VARDO_CLIENT_DIR}", "compiles the folder ${VARDO_CLIENT_DIR}: a folder named through a variable"),
            ("SOURCES ${PROJECT_SOURCE_DIR}/cineloom/engine/model/Model.cpp", None),
            ("SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/engine/model/Model.cpp", None),
            ("DIRS engine/model engine/export", None),
            ("TREES ${CMAKE_CURRENT_SOURCE_DIR}/engine", None),
            ("TREES ${ENGINE}\n  set(ENGINE engine)", None),
        ]
        for sources, says in cases:
            with self.subTest(sources=sources):
                # A variable a path is built from is set after the library, as a later edit would.
                sources, _, setting = sources.partition("\n")
                rc, out = check({"cineloom/CMakeLists.txt":
                                 f"vardo_library(cineloom_engine\n  {sources}\n  LIBS vardo_toolbox)\n{setting}\n"})
                if says is None:
                    self.assertEqual((rc, out), (0, ""))
                else:
                    self.assertEqual(rc, 1)
                    self.assertIn(f"cineloom/CMakeLists.txt:2: {says}", out)
                    if "variable" not in says:
                        self.assertIn(f"{says}: cineloom compiles another program's source", out)


if __name__ == "__main__":
    unittest.main()
