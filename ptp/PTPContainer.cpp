#include "ptp/PTPContainer.h"

#include "ptp/PTPData.h"

#include <algorithm>

namespace ptp {

void PackContainer(const Container& c, std::vector<uint8_t>& out) {
    Writer w;
    size_t n = std::min<size_t>(c.numParams, kMaxContainerParams);
    size_t body = c.type == kDataBlock ? c.payload.size() : 4 * n;
    w.U32(uint32_t(kContainerHeaderSize + body));
    w.U16(c.type);
    w.U16(c.code);
    w.U32(c.transactionID);
    if (c.type == kDataBlock) {
        w.Bytes(c.payload);
    } else {
        for (size_t i = 0; i < n; ++i)
            w.U32(c.params[i]);
    }
    const auto& b = w.bytes();
    out.insert(out.end(), b.begin(), b.end());
}

bool UnpackContainer(std::span<const uint8_t> bytes, Container* out) {
    Reader r(bytes);
    uint32_t length = r.U32();
    Container c;
    c.type = r.U16();
    c.code = r.U16();
    c.transactionID = r.U32();
    if (!r.ok() || length < kContainerHeaderSize || length > bytes.size())
        return false;
    size_t body = length - kContainerHeaderSize;
    if (c.type == kDataBlock) {
        c.payload = bytes.subspan(kContainerHeaderSize, body);
    } else {
        if (body % 4 != 0 || body / 4 > kMaxContainerParams)
            return false;
        c.numParams = uint8_t(body / 4);
        for (size_t i = 0; i < c.numParams; ++i)
            c.params[i] = r.U32();
    }
    *out = c;
    return true;
}

} // namespace ptp
