#include "imagecapture/host/Icns.h"

#include <cstdio>
#include <cstring>
#include <vector>

namespace vardo::imagecapture {

namespace {

UInt32 BE32(const UInt8* p)
{
    return UInt32(p[0]) << 24 | UInt32(p[1]) << 16 | UInt32(p[2]) << 8 | p[3];
}

// One channel of the run-length form: a byte below 0x80 copies that many plus one bytes, a
// byte from 0x80 repeats the next byte (value - 125) times.
bool Unpack(const UInt8*& p, const UInt8* end, UInt8* out, size_t count)
{
    size_t n = 0;
    while (n < count) {
        if (p >= end)
            return false;
        UInt8 b = *p++;
        if (b < 0x80) {
            size_t run = size_t(b) + 1;
            if (run > size_t(end - p) || run > count - n)
                return false;
            memcpy(out + n, p, run);
            p += run;
            n += run;
        } else {
            size_t run = size_t(b) - 125;
            if (p >= end || run > count - n)
                return false;
            memset(out + n, *p++, run);
            n += run;
        }
    }
    return true;
}

// The writing side of Unpack: repeats of three or more as one code, other bytes as literals.
void Pack(const UInt8* in, size_t count, std::vector<UInt8>* out)
{
    size_t i = 0;
    while (i < count) {
        size_t run = 1;
        while (i + run < count && in[i + run] == in[i] && run < 130)
            ++run;
        if (run >= 3) {
            out->push_back(UInt8(0x80 + run - 3));
            out->push_back(in[i]);
            i += run;
            continue;
        }
        size_t start = i;
        while (i < count && i - start < 128 && !(i + 2 < count && in[i] == in[i + 1] && in[i] == in[i + 2]))
            ++i;
        out->push_back(UInt8(i - start - 1));
        out->insert(out->end(), in + start, in + i);
    }
}

void PutBE32(std::vector<UInt8>* v, UInt32 x)
{
    for (int s = 24; s >= 0; s -= 8)
        v->push_back(UInt8(x >> s));
}

} // namespace

std::vector<UInt8> IcnsFromPicture48(const UInt8* rgb, const UInt8* mask)
{
    std::vector<UInt8> body;
    std::vector<UInt8> plane(2304);
    for (int c = 0; c < 3; ++c) {
        for (int i = 0; i < 2304; ++i)
            plane[i] = rgb[3 * i + c];
        Pack(plane.data(), plane.size(), &body);
    }
    std::vector<UInt8> file = {'i', 'c', 'n', 's'};
    PutBE32(&file, UInt32(8 + 8 + body.size() + 8 + 2304));
    file.insert(file.end(), {'i', 'h', '3', '2'});
    PutBE32(&file, UInt32(8 + body.size()));
    file.insert(file.end(), body.begin(), body.end());
    file.insert(file.end(), {'h', '8', 'm', 'k'});
    PutBE32(&file, 8 + 2304);
    file.insert(file.end(), mask, mask + 2304);
    return file;
}

OSErr ThumbnailFromIcnsBytes(const UInt8* bytes, size_t length, ICAThumbnail* thumbnail)
{
    if (!thumbnail || length < 8 || memcmp(bytes, "icns", 4) != 0)
        return -50;
    size_t total = std::min<size_t>(BE32(bytes + 4), length);
    size_t pos = 8;
    while (pos + 8 <= total) {
        UInt32 entry = BE32(bytes + pos + 4);
        if (entry < 8 || entry > total - pos)
            return -50;
        if (memcmp(bytes + pos, "ih32", 4) == 0) {
            const UInt8* p = bytes + pos + 8;
            const UInt8* end = bytes + pos + entry;
            std::vector<UInt8> planes(3 * 48 * 48);
            for (int c = 0; c < 3; ++c)
                if (!Unpack(p, end, planes.data() + c * 2304, 2304))
                    return -50;
            thumbnail->width = 48;
            thumbnail->height = 48;
            thumbnail->dataSize = 9216;
            for (int i = 0; i < 2304; ++i) {
                thumbnail->data[3 * i] = planes[i];
                thumbnail->data[3 * i + 1] = planes[2304 + i];
                thumbnail->data[3 * i + 2] = planes[4608 + i];
            }
            return 0;
        }
        pos += entry;
    }
    return -50;
}

OSErr ThumbnailFromIcns(const char* path, ICAThumbnail* thumbnail)
{
    FILE* f = path ? fopen(path, "rb") : nullptr;
    if (!f)
        return -43;
    std::vector<UInt8> bytes;
    UInt8 buf[16384];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0 && bytes.size() < (8u << 20))
        bytes.insert(bytes.end(), buf, buf + n);
    bool failed = ferror(f);
    fclose(f);
    if (failed)
        return -43;
    return ThumbnailFromIcnsBytes(bytes.data(), bytes.size(), thumbnail);
}

} // namespace vardo::imagecapture
