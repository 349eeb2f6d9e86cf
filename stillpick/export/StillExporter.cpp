#include "stillpick/export/StillExporter.h"

#include "stillpick/model/FileUtility.h"
#include "library/Foundation/StillpickException.h"
#include "stillpick/export/MJpegFrame.h"
#include "stillpick/export/MVModelManualProgress.h"
#include "stillpick/model/StillpickModel.h"
#include "stillpick/movie/MovieUtility.h"
#include "quicktime/ImageCompression.h"
#include "quicktime/MovieCompositor.h"
#include "quickdraw/QuickDraw.h"
#include "corefoundation/CFURLFSRef.h"
#include "files/FileBridge.h"
#include "files/Sidecar.h"
#include "toolbox/MacMemory.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

constexpr char kExport[] = "StillExporter::Export()";
constexpr char kRough[] = "StillExporter::GetRoughSizeOfStills()";
constexpr size_t kMaxNameBytes = 255;
// Four question marks: the creator of a file that no program claims.
constexpr OSType kUnknownCreator = 0x3F3F3F3F;

size_t Utf8Bytes(UInt32 codePoint) {
    return codePoint < 0x80 ? 1 : codePoint < 0x800 ? 2 : codePoint < 0x10000 ? 3 : 4;
}

// Marks the model busy for the length of one export or estimate.
class BusyScope {
public:
    BusyScope(bool* exporterBusy, StillpickModel* model) : fBusy(exporterBusy), fModel(model) {
        *fBusy = true;
        fWasBusy = fModel->IsBusy();
        fModel->SetBusy(true);
    }
    ~BusyScope() {
        fModel->SetBusy(fWasBusy);
        *fBusy = false;
    }

private:
    bool* fBusy;
    StillpickModel* fModel;
    bool fWasBusy;
};

} // namespace

double radians(double degrees) { return degrees * M_PI / 180.0; }

CFStringRef CreateStillFileName(CFStringRef baseName, long ordinal, long total, size_t maxBytes) {
    char suffix[32];
    std::snprintf(suffix, sizeof suffix, total <= 9999 ? "_%04ld.jpg" : "_%06ld.jpg", ordinal);
    maxBytes = std::min(maxBytes, kMaxNameBytes);
    size_t budget = maxBytes > std::strlen(suffix) ? maxBytes - std::strlen(suffix) : 0;
    CFIndex length = baseName ? CFStringGetLength(baseName) : 0;
    CFIndex keep = 0;
    size_t bytes = 0;
    while (keep < length) {
        UniChar c = CFStringGetCharacterAtIndex(baseName, keep);
        CFIndex units = 1;
        UInt32 codePoint = c;
        if (c >= 0xD800 && c <= 0xDBFF && keep + 1 < length) {
            UniChar low = CFStringGetCharacterAtIndex(baseName, keep + 1);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                units = 2;
                codePoint = 0x10000 + ((UInt32(c) - 0xD800) << 10) + (low - 0xDC00);
            }
        }
        if (bytes + Utf8Bytes(codePoint) > budget)
            break;
        bytes += Utf8Bytes(codePoint);
        keep += units;
    }
    CFMutableStringRef name = CFStringCreateMutable(nullptr, 0);
    if (keep > 0) {
        CFStringRef cut = CFStringCreateWithSubstring(nullptr, baseName, CFRangeMake(0, keep));
        CFStringAppend(name, cut);
        CFRelease(cut);
    }
    CFStringAppendCString(name, suffix, kCFStringEncodingUTF8);
    return name;
}

StillExporter::StillExporter(StillpickModel* model) : fModel(model) {}

StillExporter::~StillExporter() { delete fProgress; }

void StillExporter::Init() {
    if (!fProgress) {
        fProgress = new MVModelManualProgress;
        fProgress->Init();
    }
}

OSErr StillExporter::GetMovieObjects(long* movieTimeScale, Media* media, long* mediaTimeScale,
                                     Rect* box) {
    Movie work = fModel->GetTempMovie();
    if (!work)
        return paramErr;
    if (OSErr err = gMovieUtility.CreateWorkMovie(&fExportMovie, &fExportMovieURL))
        return err;
    TimeScale workScale = GetMovieTimeScale(work);
    if (OSErr err = GetMoviesError())
        return err;
    TimeScale exportScale = GetMovieTimeScale(fExportMovie);
    if (OSErr err = GetMoviesError())
        return err;
    if (workScale != exportScale) {
        SetMovieTimeScale(fExportMovie, workScale);
        if (OSErr err = GetMoviesError())
            return err;
    }
    AddMovieSelection(fExportMovie, work);
    if (OSErr err = GetMoviesError())
        return err;
    *movieTimeScale = workScale;
    Track track = GetMovieIndTrackType(fExportMovie, 1, VisualMediaCharacteristic,
                                       movieTrackCharacteristic | movieTrackEnabledOnly);
    if (OSErr err = GetMoviesError())
        return err;
    if (!track)
        return invalidTrack;
    *media = GetTrackMedia(track);
    if (OSErr err = GetMoviesError())
        return err;
    *mediaTimeScale = GetMediaTimeScale(*media);
    if (OSErr err = GetMoviesError())
        return err;
    GetMovieBox(fExportMovie, box);
    return GetMoviesError();
}

void StillExporter::DeleteMovieObjects() {
    if (fExportMovie)
        DisposeMovie(fExportMovie);
    fExportMovie = nullptr;
    DeleteWorkFile(fExportMovieURL);
    if (fExportMovieURL)
        CFRelease(fExportMovieURL);
    fExportMovieURL = nullptr;
}

OSErr StillExporter::CheckDVFormat(Media media, Boolean* isDV) {
    *isDV = false;
    long count = GetMediaSampleDescriptionCount(media);
    for (long index = 1; index <= count; ++index) {
        Handle description = NewHandle(16);
        if (!description)
            return memFullErr;
        GetMediaSampleDescription(media, index, description);
        OSErr err = GetMoviesError();
        if (!err)
            *isDV = MovieUtility::IsDVFormat(reinterpret_cast<SampleDescription*>(*description)->dataFormat);
        DisposeHandle(description);
        if (err)
            return err;
    }
    return noErr;
}

OSErr StillExporter::SetupExportMovie(Media* media, GWorldPtr offscreen, Rect* box) {
    long version = gMovieUtility.GetQuickTimeVersion();
    SetMovieGWorld(fExportMovie, offscreen, nullptr);
    if (OSErr err = GetMoviesError())
        return err;
    auto treat = [&](Media m) -> OSErr {
        Boolean dv = false;
        if (OSErr err = CheckDVFormat(m, &dv))
            return err;
        if (dv) {
            SetMediaPlayHints(m, hintsHighQuality, hintsHighQuality);
            if (version > 0x06507FFF)
                SetMediaPlayHints(m, hintsDeinterlaceFields, hintsDeinterlaceFields);
        }
        return GetMoviesError();
    };
    if (OSErr err = treat(*media))
        return err;
    if (fModel->GetMovieMultiVideoTrack()) {
        for (long index = 2;; ++index) {
            Track track = GetMovieIndTrackType(fExportMovie, index, VisualMediaCharacteristic,
                                               movieTrackCharacteristic | movieTrackEnabledOnly);
            if (!track)
                break;
            if (OSErr err = treat(GetTrackMedia(track)))
                return err;
        }
    }
    OffsetRect(box, short(-box->left), short(-box->top));
    SetMovieBox(fExportMovie, box);
    return GetMoviesError();
}

OSErr StillExporter::CreateOffscreenContext(Rect* rect, GWorldPtr* gworld, PixMapHandle* pixmap,
                                            CGContextRef* context, unsigned long rotation) {
    if (OSErr err = NewGWorld(gworld, 32, rect, nullptr, nullptr, 0))
        return err;
    *pixmap = GetGWorldPixMap(*gworld);
    CGrafPtr savedPort;
    GDHandle savedDevice;
    GetGWorld(&savedPort, &savedDevice);
    SetGWorld(*gworld, nullptr);
    LockPixels(*pixmap);
    EraseRect(rect);
    UnlockPixels(*pixmap);
    SetGWorld(savedPort, savedDevice);
    if (OSStatus err = QDBeginCGContext(*gworld, context))
        return OSErr(err);
    double w = rect->right - rect->left, h = rect->bottom - rect->top;
    switch (rotation) {
    case 1:
        CGContextTranslateCTM(*context, w, 0);
        CGContextRotateCTM(*context, radians(90));
        break;
    case 3:
        CGContextTranslateCTM(*context, 0, h);
        CGContextRotateCTM(*context, radians(-90));
        break;
    case 4:  // a half turn keeps the size
        CGContextTranslateCTM(*context, w, h);
        CGContextRotateCTM(*context, radians(180));
        break;
    default:
        break;
    }
    return noErr;
}

void StillExporter::DrawPixMapImage(PixMapHandle pixmap, CGContextRef context, Rect rect) {
    long width = rect.right - rect.left, height = rect.bottom - rect.top;
    long rowBytes = GetPixRowBytes(pixmap);
    CGDataProviderRef provider = CGDataProviderCreateWithData(
        nullptr, GetPixBaseAddr(pixmap), size_t(height * rowBytes), nullptr);
    CGColorSpaceRef space = CGColorSpaceCreateDeviceRGB();
    CGImageRef image = CGImageCreate(size_t(width), size_t(height), 8, 32, size_t(rowBytes), space,
                                     kCGImageAlphaNoneSkipFirst, provider, nullptr, false,
                                     kCGRenderingIntentDefault);
    CGContextDrawImage(context, CGRectMake(0, 0, double(width), double(height)), image);
    CGImageRelease(image);
    CGColorSpaceRelease(space);
    CGDataProviderRelease(provider);
}

OSErr StillExporter::CreateHandleMovieFrameToJpeg(PixMapHandle pixmap, Rect rect, Handle* jpeg,
                                                  long* size) {
    *jpeg = nullptr;
    if (!pixmap)
        return -1;
    long maxSize = 0;
    if (OSErr err = GetMaxCompressionSize(pixmap, &rect, 0, codecNormalQuality, kJPEGCodecType,
                                          anyCodec, &maxSize))
        return err;
    Handle data = NewHandle(maxSize);
    if (!data)
        return MemError() ? MemError() : memFullErr;
    HLock(data);
    Handle description = NewHandle(0);
    if (!description) {
        DisposeHandle(data);
        return memFullErr;
    }
    OSErr err = CompressImage(pixmap, &rect, codecNormalQuality, kJPEGCodecType,
                              reinterpret_cast<ImageDescriptionHandle>(description), *data);
    if (!err) {
        *size = reinterpret_cast<ImageDescription*>(*description)->dataSize;
        HUnlock(data);
        *jpeg = data;
    } else {
        DisposeHandle(data);
    }
    DisposeHandle(description);
    return err;
}

OSErr StillExporter::DumpHandleData(Handle data, long size, FSRef folder, CFStringRef name) {
    UniChar* chars = nullptr;
    unsigned long length = 0;
    if (OSErr err = FileUtility::CreateUniChar(name, &chars, &length))
        return err;
    std::string path;
    OSErr err = vardo::files::PathOfChild(&folder, UniCharCount(length), chars, &path);
    DisposePtr(reinterpret_cast<Ptr>(chars));
    if (err)
        return err;
    // The still is written unnamed, with its Finder information beside it; the batch names it
    // (never over an existing file) once it and the stills before it are whole on disk. A
    // crash or a failure leaves nothing under its name, and a name already taken answers -48
    // with that file untouched.
    const long count = size ? size : GetHandleSize(data);
    HLock(data);
    err = fStills.Add(path, *data, size_t(count), 'JPEG', kUnknownCreator);
    HUnlock(data);
    return err;
}

// Names the stills written so far (or, when `wait` is false, hands them over to be flushed
// while the next are made, naming those handed over before); *named grows by those that got
// their names.
OSErr StillExporter::NameWrittenStills(unsigned long* named, bool wait) {
    size_t n = 0;
    const OSErr err = wait ? fStills.Commit(&n) : fStills.Send(&n);
    *named += n;
    return err;
}

OSErr StillExporter::RenderStill(TimeValue movieTime, PixMapHandle, const Rect&) {
    SetMovieTimeValue(fExportMovie, movieTime);
    if (OSErr err = GetMoviesError())
        return err;
    MoviesTask(fExportMovie, 0);
    return GetMoviesError();
}

namespace {

// Fetches the sample at a media time into a new handle (locked).
OSErr FetchSample(Media media, TimeValue mediaTime, Handle* data, long* size) {
    *data = NewHandle(0);
    if (!*data)
        return MemError() ? MemError() : memFullErr;
    Handle description = NewHandleClear(0);
    if (!description) {
        DisposeHandle(*data);
        *data = nullptr;
        return memFullErr;
    }
    long n = 0, count = 0, descriptionIndex = 0;
    TimeValue sampleTime = 0, duration = 0;
    short flags = 0;
    OSErr err = GetMediaSample(media, *data, 0, &n, mediaTime, &sampleTime, &duration, description,
                               &descriptionIndex, 1, &count, &flags);
    if (!err)
        err = GetMoviesError();
    DisposeHandle(description);
    if (err) {
        DisposeHandle(*data);
        *data = nullptr;
        return err;
    }
    *size = n;
    HLock(*data);
    return noErr;
}

} // namespace

OSErr StillExporter::CreateHandleChangedMJpegFrameToJpeg(Handle* jpeg, Media media,
                                                         TimeValue mediaTime) {
    *jpeg = nullptr;
    Handle data = nullptr;
    long n = 0;
    if (OSErr err = FetchSample(media, mediaTime, &data, &n))
        return err;
    if (n > GetHandleSize(data))
        n = GetHandleSize(data);
    OSErr err = RebuildMJpegFrameAsJfif(reinterpret_cast<UInt8*>(*data), n);
    HUnlock(data);
    if (err) {
        DisposeHandle(data);
        return err;
    }
    *jpeg = data;
    return noErr;
}

OSErr StillExporter::GetChangedMJpegFrameSize(Media media, TimeValue mediaTime, long* size,
                                              Boolean checkStructure) {
    *size = 0;
    Handle data = nullptr;
    long n = 0;
    if (OSErr err = FetchSample(media, mediaTime, &data, &n))
        return err;
    if (n > GetHandleSize(data))
        n = GetHandleSize(data);
    OSErr err = noErr;
    // The same walk the export makes, so that the estimate measures what the export writes.
    if (checkStructure)
        err = CheckMJpegFrameStructure(reinterpret_cast<const UInt8*>(*data), n);
    HUnlock(data);
    *size = n;
    DisposeHandle(data);
    return err;
}

void StillExporter::Export(FSRef folder, CFStringRef baseName, unsigned long* count) {
    *count = 0;
    if (fBusy || fModel->IsBusy())
        throw StillpickException(paramErr, kExport);
    BusyScope busy(&fBusy, fModel);
    ExportStills(folder, baseName, count);
}

void StillExporter::ExportStills(FSRef folder, CFStringRef baseName, unsigned long* count) {
    Init();
    // `counter` numbers the stills written; `named` counts those under their names, the
    // complete files.
    unsigned long counter = 0, named = 0;
    OSErr err = noErr;
    Handle jpeg = nullptr;
    GWorldPtr offscreen = nullptr, turned = nullptr;
    PixMapHandle pixmap = nullptr, turnedPixmap = nullptr;
    CGContextRef context = nullptr;
    bool progressOpen = false;
    // The stills written before an ending are complete: they get their names, whatever ended
    // the export. Answers the first error of that naming.
    auto cleanUp = [&] {
        const OSErr nameErr = NameWrittenStills(&named, true);
        *count = named;
        if (jpeg)
            DisposeHandle(jpeg);
        jpeg = nullptr;
        if (context)
            QDEndCGContext(turned, &context);
        if (turned)
            DisposeGWorld(turned);
        turned = nullptr;
        if (offscreen) {
            UnlockPixels(pixmap);
            DisposeGWorld(offscreen);
        }
        offscreen = nullptr;
        DeleteMovieObjects();
        if (progressOpen) {
            progressOpen = false;
            try {
                fProgress->Close();
            } catch (...) {
                // Only tidying: a progress window that will not close must not replace the export's own outcome.
            }
        }
        fCopyMJpegFrames = true;
        return nameErr;
    };
    try {
        if (!fModel->GetMovieMJPEGAVI())
            fCopyMJpegFrames = false;
        long movieScale = 0, mediaScale = 0;
        Media media = nullptr;
        Rect box;
        err = GetMovieObjects(&movieScale, &media, &mediaScale, &box);
        Rect origin = box;
        OffsetRect(&origin, short(-box.left), short(-box.top));
        if (!err)
            err = NewGWorld(&offscreen, 32, &origin, nullptr, nullptr, 0);
        if (!err) {
            pixmap = GetGWorldPixMap(offscreen);
            LockPixels(pixmap);
        }
        unsigned long rotation = fModel->GetRotationType();
        // Any turn draws the picture: a copied frame cannot be turned.
        if (rotation == 1 || rotation == 3 || rotation == 4)
            fCopyMJpegFrames = false;
        Rect turnedRect = origin;
        if (!err && (rotation == 1 || rotation == 3)) {
            turnedRect.left = origin.top;
            turnedRect.top = origin.left;
            turnedRect.right = origin.bottom;
            turnedRect.bottom = origin.right;
        }
        if (!err && (rotation == 1 || rotation == 3 || rotation == 4))
            err = CreateOffscreenContext(&turnedRect, &turned, &turnedPixmap, &context, rotation);
        if (!err)
            err = SetupExportMovie(&media, offscreen, &box);
        long total = fModel->GetCheckedCount();
        // Names leave room for a sidecar's "._" where the folder keeps Finder information in
        // sidecars.
        std::string folderPath;
        size_t longestName = kMaxNameBytes;
        if (!err && vardo::files::PathOfRef(&folder, &folderPath) == noErr)
            longestName = vardo::files::LongestNameWithFinderInfo(folderPath);
        if (!err) {
            fProgress->Open(4, total);
            progressOpen = true;
        }
        StillIterater it(fModel);
        for (it.First(); !err && it.More(); it.Next()) {
            StillItem* item = it.Get();
            if (!item || item->GetFrame()->GetCheck() != 1)
                continue;
            double t = item->GetFrame()->GetTime();
            TimeValue movieTime = SecondsToTime(t, movieScale);
            TimeValue mediaTime = SecondsToTime(t, mediaScale);
            CFStringRef name = CreateStillFileName(baseName, long(counter) + 1, total, longestName);
            long size = 0;
            if (fCopyMJpegFrames && CreateHandleChangedMJpegFrameToJpeg(&jpeg, media, mediaTime))
                fCopyMJpegFrames = false;
            if (!fCopyMJpegFrames) {
                err = RenderStill(movieTime, pixmap, origin);
                if (!err && !context) {
                    err = CreateHandleMovieFrameToJpeg(pixmap, origin, &jpeg, &size);
                } else if (!err) {
                    DrawPixMapImage(pixmap, context, origin);
                    CGContextFlush(context);
                    err = CreateHandleMovieFrameToJpeg(turnedPixmap, turnedRect, &jpeg, &size);
                }
            }
            if (!err)
                err = DumpHandleData(jpeg, size, folder, name);
            CFRelease(name);
            if (jpeg)
                DisposeHandle(jpeg);
            jpeg = nullptr;
            if (err)
                break;
            ++counter;
            if (fStills.full()) {
                err = NameWrittenStills(&named, false);
                *count = named;
                if (err)
                    break;
            }
            err = fProgress->Increase();
        }
    } catch (...) {
        cleanUp();
        throw;
    }
    // A still that could not be named comes before whatever ended the loop.
    if (OSErr nameErr = cleanUp())
        err = nameErr;
    if (err)
        throw StillpickException(err, kExport);
}

SInt64 StillExporter::GetRoughSizeOfStills() {
    if (fBusy || fModel->IsBusy())
        throw StillpickException(paramErr, kRough);
    BusyScope busy(&fBusy, fModel);
    SInt64 total = 0;
    OSErr err = noErr;
    GWorldPtr offscreen = nullptr;
    PixMapHandle pixmap = nullptr;
    auto cleanUp = [&] {
        if (offscreen) {
            UnlockPixels(pixmap);
            DisposeGWorld(offscreen);
        }
        offscreen = nullptr;
        DeleteMovieObjects();
        fCopyMJpegFrames = true;
    };
    try {
        if (!fModel->GetMovieMJPEGAVI())
            fCopyMJpegFrames = false;
        long movieScale = 0, mediaScale = 0;
        Media media = nullptr;
        Rect box;
        err = GetMovieObjects(&movieScale, &media, &mediaScale, &box);
        Rect origin = box;
        OffsetRect(&origin, short(-box.left), short(-box.top));
        if (!err)
            err = NewGWorld(&offscreen, 32, &origin, nullptr, nullptr, 0);
        if (!err) {
            pixmap = GetGWorldPixMap(offscreen);
            LockPixels(pixmap);
        }
        unsigned long rotation = fModel->GetRotationType();
        if (rotation == 1 || rotation == 3 || rotation == 4)
            fCopyMJpegFrames = false;
        if (!err)
            err = SetupExportMovie(&media, offscreen, &box);
        const long C = fModel->GetCheckedCount();
        double p = 0.0;
        long k = 0;
        bool firstMeasure = true;
        StillIterater it(fModel);
        for (it.First(); !err && it.More(); it.Next()) {
            StillItem* item = it.Get();
            if (!item || item->GetFrame()->GetCheck() != 1)
                continue;
            if (C > 5) {
                if (k != std::lround(p)) {
                    ++k;
                    continue;
                }
                p += double(C) / 6.0;
            }
            double t = item->GetFrame()->GetTime();
            long size = 0;
            if (fCopyMJpegFrames &&
                GetChangedMJpegFrameSize(media, SecondsToTime(t, mediaScale), &size, firstMeasure))
                fCopyMJpegFrames = false;
            if (!fCopyMJpegFrames) {
                Handle jpeg = nullptr;
                err = RenderStill(SecondsToTime(t, movieScale), pixmap, origin);
                if (!err)
                    err = CreateHandleMovieFrameToJpeg(pixmap, origin, &jpeg, &size);
                if (jpeg)
                    DisposeHandle(jpeg);
                if (err)
                    break;
            }
            if (C <= 5 || k != 0)
                total += size;
            ++k;
            firstMeasure = false;
        }
        if (!err && C > 5)
            total = (total / 5) * C;
    } catch (...) {
        cleanUp();
        throw;
    }
    cleanUp();
    if (err)
        throw StillpickException(err, kRough);
    return total;
}
