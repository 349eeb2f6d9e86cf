// Stand-in for the maker's develop bundle: the lossless rotation of a JPEG file in place with
// libjpeg-turbo's transforms. The EXIF orientation becomes 1 (the pixels now stand upright)
// and the file is replaced whole, so a failure leaves it as it was.
#include "standins/qm/QMExif.h"
#include "standins/qm/QMStream.h"

#include <turbojpeg.h>

namespace {

// A camera JPEG with its EXIF block stays well below this.
constexpr size_t kMaxJpeg = size_t(256) << 20;

int32_t Rotate(qmStrmRef in, int32_t code, qmStrmRef out) {
    if (!in || in->magic != kQMStreamMagic || in->kind != kQMFileStream || code < 1 || code > 3)
        return kQMParamErr;
    if (!out || out->magic != kQMStreamMagic || out->kind != kQMFileStream)
        return kQMParamErr;
    std::vector<uint8_t> jpeg;
    if (!qm::ReadWholeFile(in->path, kMaxJpeg, &jpeg))
        return kQMIOErr;
    qm::ExifInfo exif;
    if (!qm::ReadExif(jpeg, &exif))
        return kQMFormatErr;
    tjhandle h = tjInitTransform();
    if (!h)
        return kQMMemErr;
    tjtransform t{};
    t.op = code == 1 ? TJXOP_ROT90 : code == 2 ? TJXOP_ROT180 : TJXOP_ROT270;
    unsigned char* rotated = nullptr;
    unsigned long rotatedSize = 0;
    int rc = tjTransform(h, jpeg.data(), jpeg.size(), 1, &rotated, &rotatedSize, &t, 0);
    tjDestroy(h);
    if (rc != 0 || !rotated) {
        tjFree(rotated);
        return kQMFormatErr;
    }
    std::vector<uint8_t> result(rotated, rotated + rotatedSize);
    tjFree(rotated);
    // The markers came over as they were: the orientation now says upright.
    qm::ExifInfo after;
    if (qm::ReadExif(result, &after) && after.orientation && after.orientationAt + 2 <= result.size()) {
        result[after.orientationAt] = after.bigEndian ? 0 : 1;
        result[after.orientationAt + 1] = after.bigEndian ? 1 : 0;
    }
    return qm::ReplaceFile(out->path, result) ? kQMNoErr : kQMIOErr;
}

} // namespace

extern "C" __attribute__((visibility("default"))) int32_t QMDevelopRotateJPEG(qmStrmRef in, int32_t code,
                                                                             qmStrmRef out) {
    try {
        return Rotate(in, code, out);
    } catch (...) {
        return kQMMemErr;
    }
}
