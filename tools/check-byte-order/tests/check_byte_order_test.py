#!/usr/bin/env python3
"""The byte-order check on small planted trees: a helper that reads or writes a number in the
host's order, or assembles one from its bytes by hand, fails it; the same helper through
toolbox/Endian.h passes, and so do tests and the files named as keeping the host's order on
purpose."""
import os
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests"))
from planted_tree import run_check  # noqa: E402

CHECKER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "check-byte-order")

HOST_READ32 = "UInt32 Get32(const UInt8* p) { UInt32 v; memcpy(&v, p, 4); return v; }\n"
HOST_READ16 = "uint16_t Rd16(const unsigned char* p, size_t at)\n{\n    uint16_t v;\n    std::memcpy(&v, p + at, 2);\n    return v;\n}\n"
HOST_WRITE = "void Put16(UInt8* p, UInt16 v) { memcpy(p, &v, 2); }\n"
# The same host-order read written other ways: through a cast pointer, as a lambda, into a
# number given a first value.
HOST_CAST = "UInt32 Get32(const UInt8* p) { return *reinterpret_cast<const UInt32*>(p); }\n"
HOST_CAST_INDEX = "UInt16 Field(const UInt8* p, int i) { return reinterpret_cast<const UInt16*>(p)[i]; }\n"
HOST_LAMBDA = ("void F(const UInt8* d) {\n    auto get32 = [](const UInt8* p) { UInt32 v; memcpy(&v, p, 4); return v; };\n"
               "    G(get32(d));\n}\n")
HOST_READ_INITIALISED = "UInt64 Get64(const UInt8* p) {\n    UInt64 v = 0;\n    memcpy(&v, p, 8);\n    return v;\n}\n"
HOST_READ_BRACED = "int32_t Get(const uint8_t* p) { int32_t v{}; std::memcpy(&v, p, 4); return v; }\n"
# Byte-order readers written out by hand with shifts: right, but unbounded and one more copy of
# what toolbox/Endian.h holds.
SHIFT_LE32 = "UInt32 LE32(const UInt8* p) { return UInt32(p[0]) | UInt32(p[1]) << 8 | UInt32(p[2]) << 16 | UInt32(p[3]) << 24; }\n"
SHIFT_BE16 = "UInt16 BE16(const UInt8* p) { return UInt16(p[0] << 8 | p[1]); }\n"
SHIFT_MEMBER = ("struct Atoms {\n    static SInt32 BE32(const UInt8* p) {\n"
                "        return SInt32(UInt32(p[0]) << 24 | UInt32(p[1]) << 16 | UInt32(p[2]) << 8 | p[3]);\n    }\n};\n")
SHIFT_CODE = "OSType Code(const UInt8* p) { return OSType(p[0]) << 24 | OSType(p[1]) << 16 | OSType(p[2]) << 8 | OSType(p[3]); }\n"
HOST_CODE = "FourCharCode Kind(const void* r) { FourCharCode k; memcpy(&k, r, 4); return k; }\n"
SHIFT_LAMBDA = "auto le16 = [](const uint8_t* b) -> uint16_t { return uint16_t(b[0] | (b[1] << 8)); };\n"
# A cast pointer kept in a variable, and the cast written the C way.
KEPT_CAST = "UInt32 Get32(const UInt8* p) {\n    const UInt32* w = reinterpret_cast<const UInt32*>(p);\n    return *w;\n}\n"
KEPT_AUTO = "void F(const UInt8* d) {\n    const auto* words = reinterpret_cast<const UInt16*>(d + 4);\n    G(words[0]);\n}\n"
C_CAST = "UInt32 Get32(const UInt8* p) { return *(const UInt32*)p; }\n"
C_CAST_WRITE = "void Put32(UInt8* p, UInt32 v) { *(UInt32*)(p + 4) = v; }\n"
C_CAST_INDEX = "UInt16 Field(const UInt8* p, int i) { return ((const UInt16*)p)[i]; }\n"
C_CAST_KEPT = "SInt64 Get64(const UInt8* p) { const SInt64* q = (const SInt64*)p; return q[0]; }\n"
# Readers over characters, and readers in more than one statement.
CHAR_COPY = "UInt32 Get32(const char* p) { UInt32 v; memcpy(&v, p, 4); return v; }\n"
CHAR_SHIFT = ("OSType TypeFromText(const char* t)\n{\n"
              "    return OSType(UInt8(t[0])) << 24 | OSType(UInt8(t[1])) << 16 | OSType(UInt8(t[2])) << 8 | UInt8(t[3]);\n}\n")
TWO_STATEMENTS = ("UInt32 BE32(const UInt8* p) {\n    UInt32 v = UInt32(p[0]) << 24 | UInt32(p[1]) << 16;\n"
                  "    v |= UInt32(p[2]) << 8 | p[3];\n    return v;\n}\n")
OTHER_NAME = ("inline uint16_t ReadLE16(const void* p) {\n    const uint8_t* b = static_cast<const uint8_t*>(p);\n"
              "    return uint16_t(b[0] | (b[1] << 8));  // low byte first\n}\n")
# Both orders by hand, chosen by a parameter.
CHOSEN = ("UInt16 Get16(const UInt8* p, bool big) { return big ? UInt16(p[0] << 8 | p[1]) : UInt16(p[1] << 8 | p[0]); }\n"
          "UInt32 Get32(const UInt8* p, bool big) {\n    return big ? UInt32(p[0]) << 24 | UInt32(p[1]) << 16 | UInt32(p[2]) << 8 | p[3]\n"
          "               : UInt32(p[3]) << 24 | UInt32(p[2]) << 16 | UInt32(p[1]) << 8 | p[0];\n}\n")
OWN_ORDER = ("UInt32 Get32(const UInt8* p) { return endian::ReadLE32(p); }\n"
             "void Put16(UInt8* p, UInt16 v) { endian::WriteLE16(p, v); }\n"
             "UInt32 Copy(const Record& r) { UInt32 v; memcpy(&v, &r, 4); return v; }\n"
             "UInt32 LE32(const UInt8* p) { return endian::ReadLE32(p); }\n"
             "UInt16 Nibbles(const UInt8* p) { return UInt16(p[0] << 4 | p[1]); }\n"
             "UInt32 Mix(const UInt8* p) { return Hash(p[0]) << 8 | p[1]; }\n"
             "const UInt8* Bytes(Handle h) { return reinterpret_cast<const UInt8*>(*h); }\n"
             "UInt16 Get16(const UInt8* p, bool big) { return big ? endian::ReadBE16(p) : endian::ReadLE16(p); }\n"
             "void Take(const UInt32*);\nusing Sink = void (*)(UInt32*) noexcept;\n"
             "void F(const UInt8* p) { Take(reinterpret_cast<const UInt32*>(p)); }\n")


def check(tree):
    return run_check(CHECKER, tree)


class ByteOrder(unittest.TestCase):
    def test_host_order_helpers_fail_and_their_own_order_passes(self):
        cases = [
            # (file, text, what the check says, or None where it passes)
            ("skyhook/Handler.cpp", "\n" + HOST_READ32, "skyhook/Handler.cpp:2: Get32 reads a UInt32 in the host's byte order"),
            ("clipwright/asf/Reader.cpp", HOST_READ16, "clipwright/asf/Reader.cpp:1: Rd16 reads a uint16_t in the host's byte order"),
            ("platform/imagecapture/usb/Usb.cpp", HOST_WRITE, "platform/imagecapture/usb/Usb.cpp:1: Put16 writes a number in the host's byte order"),
            ("skyhook/Handler.cpp", HOST_CAST, "skyhook/Handler.cpp:1: reads a UInt32 through a cast pointer"),
            ("skyhook/Handler.cpp", HOST_CAST_INDEX, "skyhook/Handler.cpp:1: reads a UInt16 through a cast pointer"),
            ("haulier/Classes/Engine/Read.cpp", HOST_LAMBDA,
             "haulier/Classes/Engine/Read.cpp:2: get32 reads a UInt32 in the host's byte order"),
            ("kestrel/Tree.cpp", HOST_READ_INITIALISED, "kestrel/Tree.cpp:1: Get64 reads a UInt64 in the host's byte order"),
            ("kestrel/Tree.h", HOST_READ_BRACED, "kestrel/Tree.h:1: Get reads a int32_t in the host's byte order"),
            ("VKSDK_Source/Events.cpp", "\n" + SHIFT_LE32, "VKSDK_Source/Events.cpp:2: LE32 assembles a number from its bytes by hand"),
            ("platform/quicktime/codecs/Codec.cpp", SHIFT_BE16,
             "platform/quicktime/codecs/Codec.cpp:1: BE16 assembles a number from its bytes by hand"),
            ("platform/quicktime/effects/Pixels.cpp", SHIFT_MEMBER,
             "platform/quicktime/effects/Pixels.cpp:2: BE32 assembles a number from its bytes by hand"),
            ("Linkwarden/Classes/Record.cpp", SHIFT_LAMBDA,
             "Linkwarden/Classes/Record.cpp:1: le16 assembles a number from its bytes by hand"),
            # Four-character codes are numbers of the file too.
            ("platform/appkit/foundation/Files.cpp", SHIFT_CODE,
             "platform/appkit/foundation/Files.cpp:1: Code assembles a number from its bytes by hand"),
            ("platform/files/Finder.cpp", HOST_CODE, "platform/files/Finder.cpp:1: Kind reads a FourCharCode in the host's byte order"),
            # The cast pointer kept in a variable, or made by a C cast.
            ("skyhook/Handler.cpp", KEPT_CAST, "skyhook/Handler.cpp:2: reads a UInt32 through a cast pointer kept in w"),
            ("skyhook/Handler.cpp", KEPT_AUTO, "skyhook/Handler.cpp:2: reads a UInt16 through a cast pointer kept in words"),
            ("kestrel/Tree.cpp", C_CAST, "kestrel/Tree.cpp:1: reads a UInt32 through a cast pointer"),
            ("kestrel/Tree.cpp", C_CAST_WRITE, "kestrel/Tree.cpp:1: writes a UInt32 through a cast pointer"),
            ("kestrel/Tree.cpp", C_CAST_INDEX, "kestrel/Tree.cpp:1: reads a UInt16 through a cast pointer"),
            ("kestrel/Tree.cpp", C_CAST_KEPT, "kestrel/Tree.cpp:1: reads a SInt64 through a cast pointer kept in q"),
            # Characters are bytes too, and a reader may take more than one statement.
            ("skyhook/CPTPIPHandler.cpp", CHAR_COPY, "skyhook/CPTPIPHandler.cpp:1: Get32 reads a UInt32 in the host's byte order"),
            ("skyhook/CPTPIPHandler.cpp", CHAR_SHIFT,
             "skyhook/CPTPIPHandler.cpp:1: TypeFromText assembles a number from its bytes by hand"),
            ("ptp/PTPData.cpp", TWO_STATEMENTS, "ptp/PTPData.cpp:1: BE32 assembles a number from its bytes by hand"),
            ("ptp/PTPData.cpp", OTHER_NAME, "ptp/PTPData.cpp:1: ReadLE16 assembles a number from its bytes by hand"),
            ("standins/vardoRSY/VardoRSY.cpp", CHOSEN, "standins/vardoRSY/VardoRSY.cpp:1: Get16 assembles a number"),
            ("standins/vardoRSY/VardoRSY.cpp", CHOSEN, "standins/vardoRSY/VardoRSY.cpp:2: Get32 assembles a number"),
            # Bytes in their own order are what the named files are excused from, not hand-written readers.
            ("VKSDK_Source/PTPCustomize.cpp", SHIFT_LE32, "VKSDK_Source/PTPCustomize.cpp:1: LE32 assembles a number"),
            ("skyhook/Handler.cpp", OWN_ORDER, None),
            # toolbox/Endian.h is where the readers by hand belong.
            ("platform/toolbox/Endian.h", OTHER_NAME + TWO_STATEMENTS, None),
            # Tests, test fixtures and the drivers make bytes as they like.
            ("skyhook/tests/handler_test.cpp", HOST_READ32, None),
            ("testing/camera/Fixture.cpp", HOST_READ32, None),
            ("bench/bench.cpp", HOST_WRITE, None),
            # A file that keeps the host's order on purpose is named in the check.
            ("VKSDK_Source/PTPCustomize.cpp", HOST_READ32 + HOST_WRITE + HOST_CAST, None),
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
