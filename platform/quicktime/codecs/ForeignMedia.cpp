// Opening the foreign-media module at its first use. FFmpeg's libraries and the hundred
// libraries behind them cost a program most of its start-up time; only the module links them.
#include "quicktime/ForeignMedia.h"

#include "files/FileBridge.h"
#include "toolbox/MacErrors.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#ifndef VARDO_BUILD_MODULE_DIR
#define VARDO_BUILD_MODULE_DIR ""
#endif
#ifndef VARDO_INSTALLED_MODULE_DIR
#define VARDO_INSTALLED_MODULE_DIR "/usr/local/lib/vardo/modules"
#endif

namespace vardo::qt::foreign {
namespace {

const VardoForeignMedia* Load(const std::string& folder, std::string* why) {
    if (folder.empty())
        return nullptr;
    const std::string path = folder + "/ForeignMedia.so";
    struct stat st{};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return nullptr;
    // Never closed: decoders made from the table may live until the process ends.
    void* library = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        const char* error = ::dlerror();
        *why = error ? error : path;
        return nullptr;
    }
    auto entry = reinterpret_cast<VardoForeignMediaEntryProc>(::dlsym(library, VARDO_FOREIGN_MEDIA_ENTRY));
    const VardoForeignMedia* table = entry ? entry() : nullptr;
    if (!table || table->version != kVardoForeignMediaVersion || table->size != sizeof(VardoForeignMedia) ||
        table->inputPadding > kInputPadding) {
        *why = path + " is not this version's module";
        return nullptr;
    }
    return table;
}

// The table, or null when the module cannot be opened (then the process goes on without it).
const VardoForeignMedia* Module() {
    static std::once_flag once;
    static const VardoForeignMedia* table = nullptr;
    std::call_once(once, [] {
        std::string why = "ForeignMedia.so not found";
        if (const char* folders = std::getenv("VARDO_MODULE_FOLDERS")) {
            const std::string list = folders;
            for (size_t start = 0; start <= list.size() && !table;) {
                const size_t end = std::min(list.find(':', start), list.size());
                table = Load(list.substr(start, end - start), &why);
                start = end + 1;
            }
        } else {
            table = Load(VARDO_BUILD_MODULE_DIR, &why);
            if (!table)
                table = Load(VARDO_INSTALLED_MODULE_DIR, &why);
        }
        if (!table)
            std::fprintf(stderr, "foreign media: %s; DV files and DV or MPEG-4 pictures are not read\n",
                         why.c_str());
    });
    return table;
}

} // namespace

DVReader::~DVReader() {
    if (fReader)
        Module()->closeDV(fReader);
}

OSErr DVReader::Open(const std::string& path, VardoDVStream* stream) {
    if (fReader)
        return noMovieFound;
    // Opened here without waiting, and only a regular file; the module opens that same file by
    // its descriptor's name, so nothing put at the path since (a FIFO) is what it reads.
    int fd = -1;
    if (OSErr err = vardo::files::OpenRegularFile(path, O_RDONLY, &fd))
        return err;
    const VardoForeignMedia* m = Module();
    OSErr err = noMovieFound;
    if (m) {
        char self[32];
        std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
        err = m->openDV(self, stream, &fReader);
    }
    ::close(fd);
    return err;
}

bool DVReader::Next(VardoDVFrame* frame) { return fReader && Module()->nextDVFrame(fReader, frame) == 1; }

VideoDecoder::~VideoDecoder() {
    if (fDecoder)
        Module()->disposeDecoder(fDecoder);
}

OSErr VideoDecoder::Restart(UInt32 codec, int width, int height, const std::vector<UInt8>& config) {
    const VardoForeignMedia* m = Module();
    if (!m)
        return noCodecErr;
    if (!fDecoder && !(fDecoder = m->newDecoder()))
        return memFullErr;
    return m->restart(fDecoder, codec, width, height, config.data(), config.size());
}

bool VideoDecoder::Started() const { return fDecoder && Module()->started(fDecoder); }

OSErr VideoDecoder::Decode(const UInt8* data, size_t size) {
    return fDecoder ? Module()->decode(fDecoder, data, size) : OSErr(codecErr);
}

OSErr VideoDecoder::Draw(UInt8* argb, long rowBytes, int width, int height) {
    return fDecoder ? Module()->draw(fDecoder, argb, rowBytes, width, height) : OSErr(codecErr);
}

} // namespace vardo::qt::foreign
