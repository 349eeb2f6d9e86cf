// The exporter catalogue and the settings work around it.
#include "cineloom/engine/export/MVModelCompExporter.h"

#include "clipwright/client/ClipwrightClient.h"
#include "cineloom/engine/model/MVModelUtility.h"

#include "library/Foundation/CineloomException.h"
#include "quicktime/MovieExport.h"
#include "quicktime/MovieFileExport.h"
#include "toolbox/FixMath.h"

#include <cmath>

namespace {

// A row's identity as the Component Manager knows it. A row's position in kRows is also its index
// in fCatalogue, so lookups there lead back to the same pair here.
struct CatalogueRow {
    OSType subtype;
    OSType manufacturer;
};

// The order matters beyond this table: the row constants below and the reader chosen in GetFormat
// go by position. A row added or removed here also needs kExportComponentCount changed.
constexpr CatalogueRow kRows[kExportComponentCount] = {
    {'MJAV', 'VRDO'}, {'m4AS', 'VRDO'}, {'VfW ', 'appl'}, {'MooV', 'appl'},
    {'dvc!', 'appl'}, {'mpg4', 'appl'}, {'m2PS', 'VRDO'},
};

// Positions in kRows of the rows that get their own treatment. Moving a row without changing its
// number here would make GetFormat read one component's settings with another's reader.
enum : short { kRowMJAV = 0, kRowM4AS = 1, kRowM2PS = 6 };

// Compares with a tolerance of 0.001 frames per second, about 65 steps of a Fixed. So 60000/1001,
// roughly 59.94006, counts as 59.94 though its Fixed value differs from kRate59_94.
bool SameRate(Fixed a, Fixed b) {
    return std::fabs(Fix2X(a) - Fix2X(b)) < 0.001;
}

const Fixed kRate10 = Long2Fix(10);
// FixRatio takes two 16-bit numbers, so fractional rates are written as small ratios: 125/10 gives
// 12.5. The results are rounded to 1/65536, and code that tests a rate with == relies on both
// sides being rounded alike.
const Fixed kRate12_5 = FixRatio(125, 10);
const Fixed kRate14_985 = FixRatio(14985, 1000);
const Fixed kRate15 = Long2Fix(15);
const Fixed kRate20 = Long2Fix(20);
const Fixed kRate30 = Long2Fix(30);
const Fixed kRate59_94 = FixRatio(5994, 100);

// The movie exporter answers every selector; this only lends it the catalogue's name.
ComponentResult ForwardingEntry(ComponentParameters* params, Handle storage) {
    // The storage handle is not a real handle: it carries the inner exporter's instance, put there
    // by the open call. It is null until an open has succeeded.
    auto inner = reinterpret_cast<ComponentInstance>(storage);
    switch (params->what) {
    case kComponentOpenSelect: {
        auto self = reinterpret_cast<ComponentInstance>(params->params[0]);
        // The lookup must name the exporter's own pair. If it named the pair registered below, the
        // search could come back to this entry and open it again.
        ComponentDescription d{MovieExportType, vardo::qt::moovexport::kMovieExporterSubType,
                               vardo::qt::moovexport::kMovieExporterManufacturer, 0, 0};
        ComponentInstance opened = OpenComponent(FindNextComponent(nullptr, &d));
        if (!opened)
            return OSErr(invalidComponentID);
        SetComponentInstanceStorage(self, reinterpret_cast<Handle>(opened));
        return noErr;
    }
    // Storage is still null here when the open failed, so a close with nothing to release still
    // succeeds.
    case kComponentCloseSelect:
        if (inner)
            CloseComponent(inner);
        return noErr;
    default:
        if (!inner)
            return badComponentInstance;
        // The parameter block goes on unchanged, so the inner exporter sees the caller's selector
        // and arguments, and its result is returned as it is.
        return CallComponentDispatch(inner, params);
    }
}

} // namespace

// Must run before Init, which looks up each row once and leaves a row empty when it finds no
// component for it.
Component RegisterMovieExporterForCatalogue() {
    ComponentDescription d{MovieExportType, 'MooV', 'appl', 0, 0};
    return RegisterComponent(&d, &ForwardingEntry, 0, nullptr, nullptr, nullptr);
}

MVModelCompExporter::MVModelCompExporter(const CineloomModel* model) : MVModelExporter(model) {}

MVModelCompExporter::~MVModelCompExporter() {
    Clear();
}

// Disposes both containers of each row, then the array. A failed disposal does not stop the loop;
// the last error is returned, and the catalogue is gone either way. It may be called repeatedly or
// before Init.
OSErr MVModelCompExporter::Clear() {
    OSErr result = noErr;
    if (fCatalogue) {
        for (int i = 0; i < kExportComponentCount; ++i) {
            ExportComponentInfo& row = fCatalogue[i];
            if (row.settings)
                if (OSErr err = QTDisposeAtomContainer(row.settings))
                    result = err;
            if (row.defaultSettings)
                if (OSErr err = QTDisposeAtomContainer(row.defaultSettings))
                    result = err;
        }
        delete[] fCatalogue;
        fCatalogue = nullptr;
    }
    // Both save modes fall back to off. Since Init starts with Clear, SetDefaultSave and
    // SetAutoSave have to be called after Init to have an effect.
    fDefaultSave = false;
    fAutoSave = false;
    return result;
}

// Builds the catalogue by opening each known component once, then prepares the base class. A
// component that is absent or won't give its settings leaves an empty row; Init fails with 1007
// only when no row could be filled.
void MVModelCompExporter::Init() {
    if (OSErr err = Clear())
        throw MVModelException(err, "Init");
    // The rows start zeroed, so one that is never filled has null settings and a description that
    // matches no movie exporter. The non-throwing new lets lack of memory be reported as 1005.
    fCatalogue = new (std::nothrow) ExportComponentInfo[kExportComponentCount]();
    if (!fCatalogue)
        throw MVModelException(1005, "Init");
    int found = 0;
    for (int i = 0; i < kExportComponentCount; ++i) {
        ComponentDescription d{MovieExportType, kRows[i].subtype, kRows[i].manufacturer, 0, 0};
        ComponentInstance ci = OpenComponent(FindNextComponent(nullptr, &d));
        if (!ci)
            continue;
        ExportComponentInfo& row = fCatalogue[i];
        // The settings are read twice to get two separate containers. One is replaced or rewritten
        // later while the other keeps the starting values, and Clear disposes each; a shared
        // handle would be disposed twice.
        Handle settings = nullptr, defaults = nullptr;
        if (MovieExportGetSettingsAsAtomContainer(ci, &settings) != noErr ||
            MovieExportGetSettingsAsAtomContainer(ci, &defaults) != noErr) {
            // The first read may have succeeded before the second failed, so whichever container
            // exists is released here before the row is skipped.
            if (settings)
                QTDisposeAtomContainer(settings);
            if (defaults)
                QTDisposeAtomContainer(defaults);
            CloseComponent(ci);
            continue;
        }
        row.settings = settings;
        row.defaultSettings = defaults;
        row.description = d;
        OSType value = 0;
        // Creator type and extension are optional: when the component doesn't supply one, the row
        // keeps 0 and is still usable.
        if (MovieExportGetCreatorType(ci, &value) == noErr)
            row.creatorType = value;
        value = 0;
        if (MovieExportGetFileNameExtension(ci, &value) == noErr)
            row.fileNameExtension = value;
        row.version = SInt32(GetComponentVersion(ci));
        CloseComponent(ci);
        // The flag stands in both the flags and the mask, so this search finds the component only
        // if it declares a settings dialog. The first search had a zero mask and ignored that
        // flag.
        ComponentDescription withDialog{MovieExportType, kRows[i].subtype,
                                        kRows[i].manufacturer, movieExportHasConfigDialog,
                                        movieExportHasConfigDialog};
        row.hasUserInterface = FindNextComponent(nullptr, &withDialog) != nullptr;
        ++found;
    }
    if (found == 0)
        throw MVModelException(1007, "Init");
    MVModelExporter::Init();
}

// Null means no catalogue or an index outside 0 to 6. A row whose component was missing is still
// returned, with null settings, so callers have to check the contents too.
const ExportComponentInfo* MVModelCompExporter::GetRow(short index) const {
    if (!fCatalogue || index < 0 || index >= kExportComponentCount)
        return nullptr;
    return &fCatalogue[index];
}

// Compares type, subtype and manufacturer and ignores the flags, so a description with any flags
// finds its row. Returns -1 for no match and throws 1004 before Init; the getters below inherit
// that exception.
short MVModelCompExporter::GetComponentNumber(ComponentDescription c) {
    if (!fCatalogue)
        throw MVModelException(1004, "GetComponentNumber");
    for (short i = 0; i < kExportComponentCount; ++i) {
        const ComponentDescription& d = fCatalogue[i].description;
        if (d.componentType == c.componentType && d.componentSubType == c.componentSubType &&
            d.componentManufacturer == c.componentManufacturer)
            return i;
    }
    return -1;
}

Boolean MVModelCompExporter::CheckComponent(ComponentDescription c) {
    return GetComponentNumber(c) >= 0;
}

// 0 stands both for a component not in the catalogue and for one that supplied no creator type.
OSType MVModelCompExporter::GetCreatorType(ComponentDescription c) {
    short n = GetComponentNumber(c);
    return n < 0 ? 0 : fCatalogue[n].creatorType;
}

OSType MVModelCompExporter::GetFileNameExtension(ComponentDescription c) {
    short n = GetComponentNumber(c);
    return n < 0 ? 0 : fCatalogue[n].fileNameExtension;
}

long MVModelCompExporter::GetVersion(ComponentDescription c) {
    short n = GetComponentNumber(c);
    return n < 0 ? 0 : fCatalogue[n].version;
}

Boolean MVModelCompExporter::HasUserInterface(ComponentDescription c) {
    short n = GetComponentNumber(c);
    return n < 0 ? false : fCatalogue[n].hasUserInterface;
}

// Reads the row's settings container into a format summary and fills the gaps. Throws 1001 for a
// component not in the catalogue. Export relies on the result for the values it hands to the
// component, so corrections made here reach the exported file.
MVModelAtomExportFormat MVModelCompExporter::GetFormat(ComponentDescription c) {
    short n = GetComponentNumber(c);
    if (n < 0)
        throw MVModelException(1001, "GetFormat");
    const ExportComponentInfo& row = fCatalogue[n];
    const bool useDefault = fDefaultSave && (n == kRowMJAV || n == kRowM4AS);
    QTAtomExportFormat reader;
    reader.SetFormat(useDefault ? row.defaultSettings : row.settings);
    MVModelAtomExportFormat f;
    switch (n) {
    case kRowMJAV: f = reader.GetClipwrightFormat(); break;
    case kRowM4AS: f = reader.GetVardoMPEG4ASFFormat(); break;
    case kRowM2PS: f = reader.GetVardoMPEG2PSFormat(); break;
    default: f = reader.GetExportFormat(); break;
    }
    long w = 0, h = 0;
    MVModelUtility::GetPreviewSize(&w, &h);
    // A zero width or height in the settings means no size was set, and the preview size takes its
    // place, each dimension on its own.
    if (f.width == 0)
        f.width = SInt32(w);
    if (f.height == 0)
        f.height = SInt32(h);
    f.fileNameExtension = row.fileNameExtension;
    f.componentVersion = row.version;
    // The automatic values come first because they may set the rate to 15, which the rate check
    // can then turn into 14.985. In the other order that correction would be overwritten.
    if (f.videoCodec == 'dmb1') {
        if (fAutoSave)
            ChkMJPEGAVIAutoData(&f);
        ChkMJPEGAVIFrameRate(&f);
    }
    return f;
}

// Chooses size, rate and sound from what the storyboard's movies have most of. The values set
// first are the fallback: with no countable movie the result stays at 15 frames per second and
// 16-bit mono at 22050.
short MVModelCompExporter::ChkMJPEGAVIAutoData(MVModelAtomExportFormat* f) {
    f->soundFormat = 'sowt';
    f->sampleSize = 16;
    f->sampleRate = 22050;
    f->channels = 1;
    f->width = 320;
    f->height = 240;
    f->frameRate = kRate15;

    long w = 0, h = 0;
    MVModelUtility::GetPreviewSize(&w, &h);
    if (w == 352 && h == 288) {
        w = 320;
        h = 240;
    }
    // Tested after the 352 by 288 case, so the XGA setting decides the size whatever the preview
    // size was.
    if (fModel->IsAutoPreviewXGASize()) {
        w = 1024;
        h = 768;
    }
    f->width = SInt32(w);
    f->height = SInt32(h);

    const short count = fModel->GetMovieCount();
    if (count <= 0)
        return 0;

    // Buckets in the order of preference: a tie goes to the earlier one.
    enum { k5994, k30, k20, k15, k12_5, k10, kRateBuckets };
    // Has to list the rates in the order of the enum above, since the index pick returns is used
    // directly here.
    const Fixed bucketRate[kRateBuckets] = {kRate59_94, kRate30, kRate20,
                                            kRate15,    kRate12_5, kRate10};
    int rates[kRateBuckets] = {};
    enum { k44Stereo, k22Stereo, k22Mono, k16Mono, k11Mono8, kSoundBuckets };
    int sounds[kSoundBuckets] = {};

    for (short i = 0; i < count; ++i) {
        StoryBoardItem* item = fModel->GetStoryBoardItem(i);
        MVModelMovie* movie = item ? item->GetMovie() : nullptr;
        // Items without a movie and other movie types, along with their audio, have no say in the
        // choice.
        if (!movie || movie->GetMovieType() != kMVMMovieTypeMovie)
            continue;
        // Apart from 59.94, a rate has to match exactly. Others, 29.97 for example, are counted
        // nowhere and don't influence the result.
        const Fixed rate = Fixed(movie->GetOriginalFrameRate());
        if (rate == kRate10)
            ++rates[k10];
        else if (rate == kRate12_5)
            ++rates[k12_5];
        else if (rate == kRate14_985 || rate == kRate15)
            ++rates[k15];
        else if (rate == kRate20)
            ++rates[k20];
        else if (rate == kRate30)
            ++rates[k30];
        else if (rate == kRate59_94 || SameRate(rate, kRate59_94))
            ++rates[k5994];
        if (MVModelAudio* audio = item->GetAudio()) {
            const int size = audio->GetOriginalSampleSize();
            const int hz = audio->GetOriginalSampleRate();
            const int ch = audio->GetOriginalChannels();
            if (size == 8 && hz == 11024 && ch == 1)
                ++sounds[k11Mono8];
            else if (size == 16 && hz == 16000 && ch == 1)
                ++sounds[k16Mono];
            else if (size == 16 && hz == 22050 && ch == 1)
                ++sounds[k22Mono];
            else if (size == 16 && hz == 22050 && ch == 2)
                ++sounds[k22Stereo];
            else if (size == 16 && hz == 44100 && ch == 2)
                ++sounds[k44Stereo];
        }
    }
    // Returns the first non-zero bucket that no later one exceeds, which is the largest count with
    // ties going to the earlier. With 59.94 counted once and 30 and 15 twice each, 59.94 loses to
    // 30, and 30 wins because 15 only equals it. All zeros give -1, leaving the fallback.
    auto pick = [](const int* counts, int n) {
        for (int i = 0; i < n; ++i) {
            if (counts[i] == 0)
                continue;
            bool largest = true;
            for (int j = i + 1; j < n; ++j)
                if (counts[j] > counts[i])
                    largest = false;
            if (largest)
                return i;
        }
        return -1;
    };
    if (int r = pick(rates, kRateBuckets); r >= 0)
        f->frameRate = bucketRate[r];
    switch (pick(sounds, kSoundBuckets)) {
    case k44Stereo: f->sampleRate = 44100; f->channels = 2; break;
    case k22Stereo: f->sampleRate = 22050; f->channels = 2; break;
    case k22Mono: f->sampleRate = 22050; f->channels = 1; break;
    case k16Mono: f->sampleRate = 16000; f->channels = 1; break;
    case k11Mono8:
        f->soundFormat = 'raw ';
        f->sampleSize = 8;
        f->sampleRate = 11024;
        f->channels = 1;
        break;
    default: break;
    }
    // Large pictures are held to 30 frames per second: 640 by 480 only when the choice was 59.94,
    // 1024 by 768 for any rate above 30.
    if (f->width == 640 && f->height == 480 && f->frameRate == kRate59_94)
        f->frameRate = kRate30;
    if (f->width == 1024 && f->height == 768 && f->frameRate > kRate30)
        f->frameRate = kRate30;
    return 0;
}

// Brings the rate to one of the values used here: 60 becomes 59.94, and 14.985 becomes 15 unless
// the first item justifies keeping it.
short MVModelCompExporter::ChkMJPEGAVIFrameRate(MVModelAtomExportFormat* f) {
    if (f->frameRate == Long2Fix(60)) {
        f->frameRate = kRate59_94;
        return 0;
    }
    if (f->frameRate == kRate14_985)
        f->frameRate = kRate15;
    // 15 goes back to 14.985 only when the first item's movie is 'dmb1' at exactly that rate.
    // Export tests for 14.985 to choose how it configures the component, so this decides that path
    // too.
    if (f->frameRate == kRate15 && fModel->GetMovieCount() > 0) {
        StoryBoardItem* first = fModel->GetStoryBoardItem(0);
        MVModelMovie* movie = first ? first->GetMovie() : nullptr;
        if (movie && movie->GetOriginalFormat() == 'dmb1' &&
            Fixed(movie->GetOriginalFrameRate()) == kRate14_985)
            f->frameRate = kRate14_985;
    }
    return 0;
}

// Whole minutes are compared, so 1032 starts at 181 minutes: 10859 seconds truncates to 180 and
// passes, 10860 gives 181 and fails.
short MVModelCompExporter::PlayTimeCheck() const {
    const long minutes = long(fModel->GetTotalPlayTime() / 60.0);
    return minutes > 180 ? 1032 : 0;
}

short MVModelCompExporter::ChkMPEG4ASFPlayTime(MVModelAtomExportFormat*) {
    return PlayTimeCheck();
}

short MVModelCompExporter::ChkMPEG2PSPlayTime(MVModelAtomExportFormat*) {
    return PlayTimeCheck();
}

// Both sides must lie within 50 to 5000, limits included; otherwise the code is 1043.
short MVModelCompExporter::ChkImageHVSize(MVModelAtomExportFormat* f) {
    auto inRange = [](long v) { return v >= 50 && v <= 5000; };
    return inRange(f->width) && inRange(f->height) ? 0 : 1043;
}

// Shows the component's own dialog over a preview of the storyboard and keeps the new settings in
// the row. The row changes only after the user confirms and the new settings have been read.
UInt8 MVModelCompExporter::DoOptionDialog(ComponentDescription c) {
    if (!fCatalogue)
        throw MVModelException(1004, "DoOptionDialog");
    const short n = GetComponentNumber(c);
    ComponentInstance ci = n < 0 ? nullptr : OpenComponent(FindNextComponent(nullptr, &c));
    if (!ci)
        throw MVModelException(1007, "DoOptionDialog");
    ExportComponentInfo& row = fCatalogue[n];
    const bool useDefault = fDefaultSave && (n == kRowMJAV || n == kRowM4AS);
    Movie preview = nullptr;
    Boolean cancelled = false;
    try {
        // With default saving on for these two rows, the stored settings are not loaded into the
        // dialog and its outcome is not stored.
        if (!useDefault)
            if (OSErr err = OSErr(MovieExportSetSettingsFromAtomContainer(ci, row.settings)))
                throw MVModelException(err, "DoOptionDialog");
        try {
            preview = MakePreviewMovie(0, -1);
        } catch (const CineloomException& e) {
            // Stopping the preview while it is being built is an answer, not a failure. No movie
            // exists yet, so only the component needs closing.
            if (e.GetCode() != kUserCanceledCode)
                throw;
            CloseComponent(ci);
            return true;
        }
        if (!preview)
            throw MVModelException(1007, "DoOptionDialog");
        if (OSErr err = OSErr(MovieExportDoUserDialog(ci, preview, nullptr, 0,
                                                      GetMovieDuration(preview), &cancelled)))
            throw MVModelException(err, "DoOptionDialog");
        if (!cancelled && !useDefault) {
            // The new container is fetched before the old one is disposed, so a failed read leaves
            // the row with its previous settings.
            Handle fresh = nullptr;
            if (OSErr err = OSErr(MovieExportGetSettingsAsAtomContainer(ci, &fresh)))
                throw MVModelException(err, "DoOptionDialog");
            if (row.settings)
                QTDisposeAtomContainer(row.settings);
            row.settings = fresh;
        }
    } catch (...) {
        CloseComponent(ci);
        if (preview)
            DisposeMovie(preview);
        throw;
    }
    CloseComponent(ci);
    DisposeMovie(preview);
    return cancelled;
}

// The base method is not virtual, so these checks apply only to calls made through this class.
// Storyboards with an ASF movie are refused only for self-contained saves, those with an MPEG-2 PS
// movie for both kinds.
void MVModelCompExporter::SaveRef(FSRef* parentFolder, CFStringRef name, UInt8 selfContained) {
    if (selfContained && fModel->HasASFMovie())
        throw MVModelException(1034, "SaveRef");
    if (fModel->HasMPEG2PSMovie())
        throw MVModelException(1039, "SaveRef");
    MVModelExporter::SaveRef(parentFolder, name, selfContained);
}

void MVModelCompExporter::Export(FSRef* parentFolder, CFStringRef name, OSType fileType,
                                 OSType creator, ComponentDescription c, UInt8 warnPlayTime) {
    if (!fCatalogue)
        throw MVModelException(1004, "Export");
    // Refused before anything is read or changed, because the steps below can rewrite the row's
    // settings while a run already in progress depends on them.
    if (IsRunning())
        throw MVModelException(kMVMExporterGenericError, "Export");
    MVModelAtomExportFormat format = GetFormat(c);
    const short n = GetComponentNumber(c);
    ComponentInstance ci = n < 0 ? nullptr : OpenComponent(FindNextComponent(nullptr, &c));
    if (!ci)
        throw MVModelException(1007, "Export");
    const ExportComponentInfo& row = fCatalogue[n];
    const OSType subtype = c.componentSubType;
    try {
        OSErr err = noErr;
        // Here the numbers go straight to the component and the row's container is neither read
        // nor changed, so automatic values don't replace the settings chosen in the dialog. The
        // sample rate is widened to unsigned before the shift: 44100 times 65536 is 2890137600,
        // too large for a signed 32-bit value.
        if (fAutoSave || (format.videoCodec == 'dmb1' && format.frameRate == kRate14_985)) {
            err = SetClipwrightComponent(ci, Long2Fix(format.width), Long2Fix(format.height),
                                         Fix2X(format.frameRate),
                                         UnsignedFixed(UInt32(format.sampleRate) << 16),
                                         short(format.sampleSize), short(format.channels));
        } else if (fDefaultSave &&
                   (subtype == 'MJAV' || subtype == 'm4AS' || subtype == 'm2PS')) {
            err = OSErr(MovieExportSetSettingsFromAtomContainer(ci, row.defaultSettings));
        } else {
            QTAtomExportFormat writer;
            // The writer gets the address of the row's handle and may replace it, so the settings
            // are read from the row only after this call.
            writer.SetExportFormat(format, &fCatalogue[n].settings);
            err = OSErr(MovieExportSetSettingsFromAtomContainer(ci, row.settings));
        }
        if (err)
            throw MVModelException(err, "Export");
        short limit = 0;
        // The limits are checked before the base export begins, so a storyboard that is too long
        // writes nothing. For 'MJAV' the limit counts only when warnPlayTime is set; for the other
        // two it is enforced regardless.
        if (subtype == 'MJAV') {
            limit = fModel->CheckMJPEGAVIPlayTime(fModel->GetTotalPlayTime(), format.width,
                                                  format.height, format.frameRate);
            if (!warnPlayTime)
                limit = 0;
        } else if (subtype == 'm4AS') {
            limit = ChkMPEG4ASFPlayTime(&format);
        } else if (subtype == 'm2PS') {
            limit = ChkMPEG2PSPlayTime(&format);
        }
        if (limit)
            throw MVModelException(limit, "Export");
        MVModelExporter::Export(parentFolder, name, fileType, creator, ci, format);
    } catch (...) {
        CloseComponent(ci);
        throw;
    }
    CloseComponent(ci);
}
