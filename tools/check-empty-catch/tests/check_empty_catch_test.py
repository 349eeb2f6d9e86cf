#!/usr/bin/env python3
"""The empty-catch check on small planted trees: a handler that does nothing with the failure
and gives no reason fails it wherever it stands, and one that reports or says why it drops the
failure passes."""
import os
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests"))
from planted_tree import run_check  # noqa: E402

CHECKER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "check-empty-catch")


class EmptyCatch(unittest.TestCase):
    def test_empty_handlers_fail_and_reporting_or_explained_ones_pass(self):
        cases = [
            # (file, text, what the check says, or None where it passes)
            ("stillpick/app/Window.cpp", "void F() {\n    try {\n        G();\n    } catch (...) {\n    }\n}\n",
             "stillpick/app/Window.cpp:4: catch (...) drops what it caught"),
            ("platform/files/Copy.cpp", "void F() { try { G(); } catch(...){} }\n",
             "platform/files/Copy.cpp:1: catch (...) drops what it caught"),
            ("skyhook/Module.h", "\n\ninline void F() { try { G(); } catch (const std::exception &) { } }\n",
             "skyhook/Module.h:3: catch (const std::exception &) drops what it caught"),
            # Tests are held to it too.
            ("cineloom/tests/model_test.cpp", "TEST(A, B) { try { G(); } catch (...) {} }\n",
             "cineloom/tests/model_test.cpp:1: catch (...) drops"),
            # Braces that hold something that still does nothing with the failure.
            ("stillpick/app/Window.cpp", "void F() { try { G(); } catch (...) { ; } }\n",
             "stillpick/app/Window.cpp:1: catch (...) drops"),
            ("stillpick/app/Window.cpp", "void F() { try { G(); } catch (const Error& e) { (void)e; } }\n",
             "stillpick/app/Window.cpp:1: catch (const Error& e) drops"),
            ("stillpick/app/Window.cpp", "void F() { try { G(); } catch (...) { (void)0; } }\n",
             "stillpick/app/Window.cpp:1: catch (...) drops"),
            ("haulier/Classes/Engine/Connection.cpp", "void F() {\n    try {\n        G();\n    } catch (...) {\n"
                                                      "        return;\n    }\n    H();\n}\n",
             "haulier/Classes/Engine/Connection.cpp:4: catch (...) drops"),
            ("haulier/Classes/Engine/Connection.cpp", "bool F() { try { G(); } catch (...) { return true; } return true; }\n",
             "haulier/Classes/Engine/Connection.cpp:1: catch (...) drops"),
            # Other answers that tell the caller all went well.
            ("haulier/Classes/Events/Events.cpp", "OSErr F() {\n    try {\n        G();\n    } catch (...) {\n"
                                                  "        return noErr;\n    }\n    return noErr;\n}\n",
             "haulier/Classes/Events/Events.cpp:4: catch (...) drops"),
            ("Linkwarden/Classes/Utils.cpp", "int F() { try { G(); } catch (const std::exception&) { return 0; } return 1; }\n",
             "Linkwarden/Classes/Utils.cpp:1: catch (const std::exception&) drops"),
            ("Linkwarden/Classes/Utils.cpp", "std::string F() { try { return G(); } catch (...) { return {}; } }\n",
             "Linkwarden/Classes/Utils.cpp:1: catch (...) drops"),
            ("Linkwarden/Classes/Utils.cpp", "OSErr F() { try { G(); } catch (...) { return(noErr); } return noErr; }\n",
             "Linkwarden/Classes/Utils.cpp:1: catch (...) drops"),
            # A comment that is empty, or says only that the failure is dropped, is no reason.
            ("skyhook/Module.cpp", "void F() { try { G(); } catch (...) { /* */ } }\n", "skyhook/Module.cpp:1: catch (...) drops"),
            ("skyhook/Module.cpp", "void F() { try { G(); } catch (...) {\n    // ignore\n} }\n",
             "skyhook/Module.cpp:1: catch (...) drops"),
            ("skyhook/Module.cpp", "void F() { try { G(); } catch (...) { /* Intentionally empty. */ } }\n",
             "skyhook/Module.cpp:1: catch (...) drops"),
            ("skyhook/Module.cpp", "void F() { try { G(); } catch (...) {\n    // best effort\n} }\n",
             "skyhook/Module.cpp:1: catch (...) drops"),
            ("skyhook/Module.cpp", "OSErr F() { try { G(); } catch (...) { return noErr;  // Best effort only.\n} }\n",
             "skyhook/Module.cpp:1: catch (...) drops"),
            # Inline files are sources too, and only build/ itself is the build's.
            ("platform/quicktime/Atoms.inl", "inline void F() { try { G(); } catch (...) {} }\n",
             "platform/quicktime/Atoms.inl:1: catch (...) drops"),
            ("platform/files/buildinfo/Stamp.cpp", "void F() { try { G(); } catch (...) {} }\n",
             "platform/files/buildinfo/Stamp.cpp:1: catch (...) drops"),
            ("builder/Steps.cpp", "void F() { try { G(); } catch (...) {} }\n", "builder/Steps.cpp:1: catch (...) drops"),
            # A handler that reports, answers an error, or says why it drops the failure.
            ("stillpick/app/Window.cpp", "void F() { try { G(); } catch (...) { Log(\"failed\"); } }\n", None),
            ("platform/files/Copy.cpp", "int F() { try { G(); } catch (...) { return -1; } return 0; }\n", None),
            ("skyhook/Module.cpp", "void F() {\n    try {\n        G();\n    } catch (...) {\n"
                                   "        // A destructor: nothing may leave it.\n    }\n}\n", None),
            ("skyhook/Module.cpp", "void F() { try { G(); } catch (...) { /* tidying only */ } }\n", None),
            ("skyhook/Module.cpp", "bool F() { try { G(); } catch (...) { return false; } return true; }\n", None),
            ("skyhook/Module.cpp", "OSErr F() { try { G(); } catch (...) { return memFullErr; } return noErr; }\n", None),
            ("skyhook/Module.cpp", "std::optional<int> F() { try { return G(); } catch (...) { return std::nullopt; } }\n", None),
            ("skyhook/Module.cpp", "OSErr F() { try { G(); } catch (...) {\n"
                                   "    // Best effort: the cache is made again at the next start.\n    return noErr;\n} }\n", None),
            ("skyhook/Module.cpp", "void F() { try { G(); } catch (const Error& e) { (void)e; Log(e.what()); } }\n", None),
            ("skyhook/Module.cpp", "void F() { try { G(); } catch (...) {\n"
                                   "    // Nothing may cross the run loop's callout.\n    return;\n} }\n", None),
            # Braces in a string or a comment of the handler do not end it.
            ("skyhook/Module.cpp", "void F() { try { G(); } catch (...) { Log(\"} {\"); /* } */ } }\n", None),
            # A build folder's generated sources are not the tree's.
            ("build/asan/moc_Window.cpp", "void F() { try { G(); } catch (...) {} }\n", None),
        ]
        for rel, text, says in cases:
            with self.subTest(file=rel, text=text):
                rc, out = run_check(CHECKER, {rel: text})
                if says is None:
                    self.assertEqual((rc, out), (0, ""))
                else:
                    self.assertEqual(rc, 1)
                    self.assertIn(says, out)


if __name__ == "__main__":
    unittest.main()
