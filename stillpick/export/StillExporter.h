// Writes the checked stills of the movie model as JPEG files into a folder, and estimates
// their size beforehand. A camera's motion-JPEG frame is copied and patched into a JFIF file;
// any other still is drawn (turned when the user chose a turn) and compressed.
#pragma once

#include "corefoundation/CFString.h"
#include "corefoundation/CFURL.h"
#include "files/Files.h"
#include "files/NewFileBatch.h"
#include "quickdraw/QDCGContext.h"
#include "quicktime/Movies.h"

class StillpickModel;
class MVModelManualProgress;

class StillExporter {
public:
    explicit StillExporter(StillpickModel* model);
    virtual ~StillExporter();
    StillExporter(const StillExporter&) = delete;
    StillExporter& operator=(const StillExporter&) = delete;

    void Init();
    // *count is the number of complete files on every way out. A second export (or an
    // estimate) while one runs is refused with paramErr.
    void Export(FSRef folder, CFStringRef baseName, unsigned long* count);
    // The bytes the checked stills' files will take: the files of the save, measured on a few
    // of them. The files carry nothing beside their JPEG (no preview, no icon).
    SInt64 GetRoughSizeOfStills();
    MVModelManualProgress* GetProgress() const { return fProgress; }

    OSErr CreateHandleChangedMJpegFrameToJpeg(Handle* jpeg, Media media, TimeValue mediaTime);
    OSErr GetChangedMJpegFrameSize(Media media, TimeValue mediaTime, long* size,
                                   Boolean checkStructure);

private:
    OSErr GetMovieObjects(long* movieTimeScale, Media* media, long* mediaTimeScale, Rect* box);
    void DeleteMovieObjects();
    OSErr SetupExportMovie(Media* media, GWorldPtr offscreen, Rect* box);
    OSErr CheckDVFormat(Media media, Boolean* isDV);
    OSErr CreateOffscreenContext(Rect* rect, GWorldPtr* gworld, PixMapHandle* pixmap,
                                 CGContextRef* context, unsigned long rotation);
    void DrawPixMapImage(PixMapHandle pixmap, CGContextRef context, Rect rect);
    OSErr CreateHandleMovieFrameToJpeg(PixMapHandle pixmap, Rect rect, Handle* jpeg, long* size);
    OSErr DumpHandleData(Handle data, long size, FSRef folder, CFStringRef name);
    OSErr NameWrittenStills(unsigned long* named, bool wait);
    OSErr RenderStill(TimeValue movieTime, PixMapHandle pixmap, const Rect& box);
    void ExportStills(FSRef folder, CFStringRef baseName, unsigned long* count);

    StillpickModel* fModel;
    Movie fExportMovie = nullptr;
    CFURLRef fExportMovieURL = nullptr;
    MVModelManualProgress* fProgress = nullptr;
    Boolean fCopyMJpegFrames = true;
    // Stills written but not yet named (see DumpHandleData). A batch pays one flush of the
    // journal for its stills' data and one for their names, whatever its size: a large batch
    // makes the flushes few, and a killed export loses at most two batches of work.
    static constexpr size_t kStillsPerFlush = 1024;
    vardo::files::NewFileBatch fStills{kStillsPerFlush};
    bool fBusy = false;
};

double radians(double degrees);

// The name of file `ordinal` of an export of `total` checked stills: the base name cut at a
// character boundary so that the whole name fits in maxBytes (at most the file system's 255),
// then "_%04ld.jpg" (or "_%06ld.jpg" above 9999 files). The caller releases it.
CFStringRef CreateStillFileName(CFStringRef baseName, long ordinal, long total, size_t maxBytes = 255);
