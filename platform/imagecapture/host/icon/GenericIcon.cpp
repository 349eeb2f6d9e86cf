// Draws the platform's generic camera icon, the "icon file" of models the device database does
// not know, and writes it as an .icns: vardo-generic-camera-icon OUTPUT.
#include "imagecapture/host/Icns.h"

#include <cstdio>
#include <string>
#include <vector>

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT\n", argv[0]);
        return 2;
    }
    std::vector<UInt8> rgb(48 * 48 * 3), mask(48 * 48, 0);
    // Drawing a pixel also marks it opaque in the mask; pixels never set keep mask 0 and stay
    // outside the icon.
    auto set = [&](int x, int y, UInt8 r, UInt8 g, UInt8 b) {
        UInt8* p = &rgb[3 * (y * 48 + x)];
        p[0] = r;
        p[1] = g;
        p[2] = b;
        mask[y * 48 + x] = 0xFF;
    };
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 48; ++x) {
            // Squared distance from the lens centre (24, 27) avoids a square root: 36 is radius 6
            // and 100 is radius 10. At (24, 19), dy is -8 and d2 is 64, which falls in the ring.
            int dx = x - 24, dy = y - 27;
            int d2 = dx * dx + dy * dy;
            bool body = x >= 4 && x < 44 && y >= 14 && y < 40;
            bool hump = x >= 16 && x < 32 && y >= 9 && y < 14;
            bool button = x >= 35 && x < 40 && y >= 11 && y < 14;
            // The order decides the colour: lens pixels also pass the ring test, and both also
            // pass the plain body test.
            if (body && d2 < 36)
                set(x, y, 0x30, 0x50, 0x80);  // lens
            else if (body && d2 < 100)
                set(x, y, 0x10, 0x10, 0x10);  // lens ring
            else if (body || hump)
                set(x, y, 0x60, 0x60, 0x68);
            else if (button)
                set(x, y, 0xC0, 0x30, 0x30);
        }
    std::vector<UInt8> icns = vardo::imagecapture::IcnsFromPicture48(rgb.data(), mask.data());
    // The icon is written beside the output and renamed over it, so a failed write does not leave
    // a half-written file under the final name.
    std::string work = std::string(argv[1]) + ".tmp";
    FILE* f = std::fopen(work.c_str(), "wb");
    bool ok = f && std::fwrite(icns.data(), 1, icns.size(), f) == icns.size();
    // The close stands before ok so that it runs even after a short write, and its own failure
    // counts, since buffered bytes may only reach the file then.
    ok = f && std::fclose(f) == 0 && ok;
    if (!ok || std::rename(work.c_str(), argv[1]) != 0) {
        std::remove(work.c_str());
        std::fprintf(stderr, "%s: cannot write %s\n", argv[0], argv[1]);
        return 1;
    }
    return 0;
}
