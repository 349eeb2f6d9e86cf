#!/usr/bin/env python3
"""The byte-order check on small planted trees: a helper that reads or writes a number in the
host's order fails it, the same helper through toolbox/Endian.h passes, and so do tests and the
files named as keeping the host's order on purpose."""
import os
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests"))
from planted_tree import run_check  # noqa: E402

CHECKER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "check-byte-order")

HOST_READ32 = "UInt32 Get32(const UInt8* p) { UInt32 v; memcpy(&v, p, 4); return v; }\n"
HOST_READ16 = "uint16_t Rd16(const unsigned char* p, size_t at)\n{\n    uint16_t v;\n    std::memcpy(&v, p + at, 2);\n    return v;\n}\n"
HOST_WRITE = "void Put16(UInt8* p, UInt16 v) { memcpy(p, &v, 2); }\n"
OWN_ORDER = ("UInt32 Get32(const UInt8* p) { return endian::ReadLE32(p); }\n"
             "void Put16(UInt8* p, UInt16 v) { endian::WriteLE16(p, v); }\n"
             "UInt32 Copy(const Record& r) { UInt32 v; memcpy(&v, &r, 4); return v; }\n")


def check(tree):
    return run_check(CHECKER, tree)


class ByteOrder(unittest.TestCase):
    def test_host_order_helpers_fail_and_their_own_order_passes(self):
        cases = [
            # (file, text, what the check says, or None where it passes)
            ("skyhook/Handler.cpp", "\n" + HOST_READ32, "skyhook/Handler.cpp:2: Get32 reads a UInt32 in the host's byte order"),
            ("clipwright/asf/Reader.cpp", HOST_READ16, "clipwright/asf/Reader.cpp:1: Rd16 reads a uint16_t in the host's byte order"),
            ("platform/imagecapture/usb/Usb.cpp", HOST_WRITE, "platform/imagecapture/usb/Usb.cpp:1: Put16 writes a number in the host's byte order"),
            ("skyhook/Handler.cpp", OWN_ORDER, None),
            # Tests, test fixtures and the drivers make bytes as they like.
            ("skyhook/tests/handler_test.cpp", HOST_READ32, None),
            ("testing/camera/Fixture.cpp", HOST_READ32, None),
            ("bench/bench.cpp", HOST_WRITE, None),
            # A file that keeps the host's order on purpose is named in the check.
            ("VKSDK_Source/PTPCustomize.cpp", HOST_READ32 + HOST_WRITE, None),
        ]
        for rel, text, says in cases:
            with self.subTest(file=rel, text=text):
                rc, out = check({rel: text})
                if says is None:
                    self.assertEqual((rc, out), (0, ""))
                else:
                    self.assertEqual(rc, 1)
                    self.assertIn(says, out)


if __name__ == "__main__":
    unittest.main()
