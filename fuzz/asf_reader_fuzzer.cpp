// Arbitrary files through the ASF reader and its stream demultiplexer, as the ASF-audio path and
// the importer read them: each stream kind is opened, its payload bytes read to the end in odd
// chunks, positions taken and returned to, and a start code searched for.
#include "fuzz/fuzz_file.h"

#include "clipwright/asf/ASFStreamDemux.h"

#include "quicktime/DataHandler.h"
#include "quicktime/DataRef.h"
#include "toolbox/MacMemory.h"

#include <cstring>
#include <vector>

namespace {

DataHandler OpenHandler(const std::string& path) {
    std::vector<UInt8> ref;
    OSType type = 0;
    vardo::qt::dataref::FileDataRef(path, &ref, &type);
    Handle h = NewHandle(Size(ref.size()));
    if (!h)
        return nullptr;
    std::memcpy(*h, ref.data(), ref.size());
    DataHandler dh = nullptr;
    Component c = GetDataHandler(h, type, 0);
    if (c && OpenAComponent(c, &dh) == noErr)
        DataHSetDataRef(dh, h);
    DisposeHandle(h);
    return dh;
}

void ReadStream(DataHandler dh, ASFMediaType type, size_t size) {
    ASFStreamDemux demux(type, kASFStreamAny);
    if (demux.Open(dh, 4096) != noErr)
        return;
    UInt8 buffer[997];
    long long mark = -1;
    // Every delivered byte comes from the file, so the walk ends within that many reads.
    for (size_t i = 0; i < size + 16; ++i) {
        long long at = 0;
        demux.GetCurrentOffset(&at);
        if (i == 3)
            mark = at;
        int got = 0;
        OSErr err = demux.GetDataPayloadBytes(buffer, int(sizeof buffer), &got);
        if (err || got <= 0)
            break;
    }
    if (mark >= 0 && demux.SetCurrentOffset(mark) == noErr) {
        bool found = false;
        long long skipped = 0;
        demux.SearchAndSkip(0xB6, &found, &skipped);
        int got = 0;
        demux.GetDataPayloadBytes(nullptr, 5000, &got);
    }
    demux.Close();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string path = WriteFuzzFile(data, size, ".asf");
    if (path.empty())
        return 0;
    DataHandler dh = OpenHandler(path);
    if (!dh)
        return 0;
    ReadStream(dh, kASFMediaAudio, size);
    ReadStream(dh, kASFMediaVideo, size);
    CloseComponent(dh);
    return 0;
}
