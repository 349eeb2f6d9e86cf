#include "stillpick/model/FileUtility.h"

#include "corefoundation/CFURL.h"
#include "toolbox/MacMemory.h"

#include <vector>

OSErr FileUtility::CreateUniChar(CFStringRef text, UniChar** chars, unsigned long* length) {
    if (!text)
        return paramErr;
    CFIndex n = CFStringGetLength(text);
    UniChar* block = reinterpret_cast<UniChar*>(NewPtr(Size(n) * Size(sizeof(UniChar))));
    if (!block)
        return memFullErr;
    CFStringGetCharacters(text, CFRangeMake(0, n), block);
    if (chars)
        *chars = block;
    else
        DisposePtr(reinterpret_cast<Ptr>(block));
    if (length)
        *length = static_cast<unsigned long>(n);
    return noErr;
}

namespace {

template <typename Make>
OSErr WithUniChars(CFStringRef name, Make make) {
    UniChar* chars = nullptr;
    unsigned long length = 0;
    if (OSErr err = FileUtility::CreateUniChar(name, &chars, &length))
        return err;
    OSErr err = make(UniCharCount(length), chars);
    DisposePtr(reinterpret_cast<Ptr>(chars));
    return err;
}

} // namespace

OSErr FileUtility::CreateFile(FSRef folder, CFStringRef name, FSRef* newFile, FSSpec* newSpec) {
    return WithUniChars(name, [&](UniCharCount n, const UniChar* c) {
        return FSCreateFileUnicode(&folder, n, c, kFSCatInfoNone, nullptr, newFile, newSpec);
    });
}

OSErr FileUtility::CreateDirectory(FSRef folder, CFStringRef name, FSRef* newFolder, FSSpec* newSpec) {
    return WithUniChars(name, [&](UniCharCount n, const UniChar* c) {
        return FSCreateDirectoryUnicode(&folder, n, c, kFSCatInfoNone, nullptr, newFolder, newSpec, nullptr);
    });
}

OSErr FileUtility::DeleteFile(FSRef folder, CFStringRef name) {
    return WithUniChars(name, [&](UniCharCount n, const UniChar* c) {
        FSRef file;
        if (OSErr err = FSMakeFSRefUnicode(&folder, n, c, kTextEncodingUnknown, &file))
            return err;
        return FSDeleteObject(&file);
    });
}

OSErr FileUtility::GetFileName(FSRef file, CFStringRef* name) {
    HFSUniStr255 uni;
    if (OSErr err = FSGetCatalogInfo(&file, kFSCatInfoNone, nullptr, &uni, nullptr, nullptr))
        return err;
    CFStringRef s = CFStringCreateWithCharacters(nullptr, uni.unicode, uni.length);
    if (!s)
        return memFullErr;
    if (name)
        *name = s;
    else
        CFRelease(s);
    return noErr;
}

OSErr FileUtility::ReplaceExtension(CFMutableStringRef name, CFStringRef extension) {
    if (!name || !extension)
        return paramErr;
    CFIndex length = CFStringGetLength(name);
    CFIndex tail = length < 4 ? length : 4;
    CFRange last4 = CFRangeMake(length - tail, tail);
    CFRange found;
    if (CFStringFindWithOptions(name, extension, last4, kCFCompareBackwards, &found))
        return noErr;
    if (CFStringFindWithOptions(name, CFSTR("."), last4, kCFCompareBackwards, &found))
        CFStringDelete(name, CFRangeMake(found.location, length - found.location));
    CFStringAppend(name, extension);
    return noErr;
}

OSErr FileUtility::GetFileFromFullPathName(CFStringRef path, FSRef* file, FSSpec* spec) {
    if (!path)
        return paramErr;
    // A real URL of the path, so no character of the name is lost or misread ('#', '?', '%').
    CFURLRef url = CFURLCreateWithFileSystemPath(nullptr, path, kCFURLPOSIXPathStyle, false);
    if (!url)
        return memFullErr;
    std::vector<UInt8> buffer(size_t(CFStringGetMaximumSizeForEncoding(CFStringGetLength(path), kCFStringEncodingUTF8)) +
                              4096);
    Boolean ok = CFURLGetFileSystemRepresentation(url, true, buffer.data(), CFIndex(buffer.size()));
    CFRelease(url);
    if (!ok)
        return bdNamErr;
    FSRef ref;
    if (OSErr err = FSPathMakeRef(buffer.data(), &ref, nullptr))
        return err;
    FSSpec found;
    if (OSErr err = FSGetCatalogInfo(&ref, kFSCatInfoNone, nullptr, nullptr, &found, nullptr))
        return err;
    if (file)
        if (OSErr err = FSpMakeFSRef(&found, file))
            return err;
    if (spec) {
        OSErr err = FSMakeFSSpec(found.vRefNum, found.parID, found.name, spec);
        if (err != noErr)
            return err;
    }
    return noErr;
}

OSErr FileUtility::DumpHandleData(Handle data, FSRef folder, CFStringRef name) {
    if (!data)
        return paramErr;
    FSRef file;
    if (OSErr err = CreateFile(folder, name, &file, nullptr))
        return err;
    HFSUniStr255 dataFork;
    FSGetDataForkName(&dataFork);
    FSIORefNum fork = 0;
    OSErr err = FSOpenFork(&file, dataFork.length, dataFork.unicode, fsCurPerm, &fork);
    if (err == noErr) {
        HLock(data);
        err = FSWriteFork(fork, fsFromStart, 0, ByteCount(GetHandleSize(data)), *data, nullptr);
        if (err == noErr)
            HUnlock(data);
    }
    if (fork)
        if (OSErr closeErr = FSCloseFork(fork); err == noErr)
            err = closeErr;
    return err;
}
