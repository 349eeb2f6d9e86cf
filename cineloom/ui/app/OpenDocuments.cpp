// Files from outside: the open-documents event sorts what it receives and hands it to the
// program's own add-items event, which adds the files from the event loop once the receiving
// handler has returned and reports every warning in one alert.
#include "cineloom/ui/app/MainWindow.h"

#include "cineloom/ui/app/CineloomConstants.h"
#include "cineloom/ui/app/StoryBoardAEHandler.h"

#include "cineloom/ui/dialogs/DialogSupport.h"

#include "library/Foundation/CineloomException.h"
#include "library/Foundation/ExceptionReport.h"
#include "library/Foundation/FileIdentifier.h"
#include "library/Foundation/ProgramTraits.h"
#include "library/Foundation/ui/ApplicationEvents.h"
#include "appleevents/AEDataModel.h"
#include "appleevents/AppleEvents.h"
#include "corefoundation/CFURLFSRef.h"
#include "hitoolbox/MacWindows.h"
#include "toolbox/MacErrors.h"
#include "toolbox/Processes.h"

#include <algorithm>
#include <cstdio>
#include <new>
#include <string>
#include <vector>

namespace {

constexpr OSErr kEventNotHandled = -1708;
constexpr long kRawWarning = 1033;
constexpr long kSeveralWarnings = 1011;
// Far beyond what the storyboard takes (99 items): a bound on what one event may carry.
constexpr long kMaxFilesPerEvent = 4096;
// The add-items event's list of the paths received that name no file, or no regular file, and
// the list of their reasons, one for each.
constexpr AEKeyword kMissingKey = 'mMis';
constexpr AEKeyword kMissingReasonsKey = 'mMiR';

struct DescGuard {
    AEDesc desc{};
    DescGuard() = default;
    DescGuard(const DescGuard&) = delete;
    DescGuard& operator=(const DescGuard&) = delete;
    ~DescGuard() { AEDisposeDesc(&desc); }
};

bool HasASFExtension(const FSRef& ref) {
    CFURLRef url = CFURLCreateFromFSRef(nullptr, &ref);
    if (!url)
        return false;
    CFStringRef extension = CFURLCopyPathExtension(url);
    CFRelease(url);
    if (!extension)
        return false;
    const bool asf = CFStringCompare(extension, CFSTR("ASF"), kCFCompareCaseInsensitive) == kCFCompareEqualTo;
    CFRelease(extension);
    return asf;
}

std::vector<FSRef> ReadList(const AppleEvent* event, AEKeyword keyword) {
    DescGuard list;
    ThrowIfError(AEGetParamDesc(event, keyword, typeAEList, &list.desc));
    return CopyFSRefList(&list.desc);
}

SInt32 ReadLong(const AppleEvent* event, AEKeyword keyword) {
    SInt32 value = 0;
    DescType type = 0;
    Size size = 0;
    ThrowIfError(AEGetParamPtr(event, keyword, typeSInt32, &type, &value, sizeof value, &size));
    return value;
}

// A warning met while adding joins the carried one: none takes it, a different one makes the
// "several problems" code.
void Merge(long* warning, long code) {
    if (*warning == 0)
        *warning = code;
    else if (*warning != code)
        *warning = kSeveralWarnings;
}

// A path left out for its reason, with the others of that reason.
void Skip(std::vector<SkippedKind>* kinds, long reason, std::string path) {
    auto kind = std::find_if(kinds->begin(), kinds->end(), [reason](const SkippedKind& k) { return k.code == reason; });
    if (kind == kinds->end())
        kind = kinds->insert(kinds->end(), SkippedKind{reason, {}});
    kind->names.push_back(std::move(path));
}

// The paths of a list, in order, grouped by their reasons (a path with none read is not found).
// Each is named as it was handed over, whole: a leaf alone ("null", "fd0", a folder or a
// missing file named as a movie) says nothing of what or where it is.
std::vector<SkippedKind> PathsOf(const AEDescList* list, const AEDescList* reasons) {
    long count = 0;
    if (AECountItems(list, &count) != noErr)
        return {};
    std::vector<SkippedKind> kinds;
    for (long i = 1; i <= std::min(count, kMaxFilesPerEvent); ++i) {
        std::string path = MissingPathOfItem(list, i);
        if (path.empty())
            continue;
        SInt32 reason = fnfErr;
        AEKeyword key = 0;
        DescType type = 0;
        Size size = 0;
        if (AEGetNthPtr(reasons, i, typeSInt32, &key, &type, &reason, sizeof reason, &size) != noErr || reason == 0)
            reason = fnfErr;
        Skip(&kinds, reason, std::move(path));
    }
    return kinds;
}

// The paths of every kind, in order, with their reasons.
void PutMissing(const std::vector<SkippedKind>& missing, AEDescList* paths, AEDescList* reasons) {
    for (const SkippedKind& kind : missing)
        for (const std::string& path : kind.names) {
            const SInt32 reason = SInt32(kind.code);
            ThrowIfError(AEPutPtr(paths, 0, typeFilePath, path.data(), Size(path.size())));
            ThrowIfError(AEPutPtr(reasons, 0, typeSInt32, &reason, sizeof reason));
        }
}

// How much of the alert's text the names may take: past it the rest are counted, not named, so
// that the alert stays of a size a person can read. The first name is named whatever its length.
constexpr size_t kNamesBytes = 640;

// The format filled in, whatever the length of what it names.
template <typename... Args>
std::string Formatted(const std::string& format, Args... args) {
    const int length = std::snprintf(nullptr, 0, format.c_str(), args...);
    if (length <= 0)
        return {};
    std::string text(size_t(length) + 1, '\0');
    std::snprintf(text.data(), text.size(), format.c_str(), args...);
    text.resize(size_t(length));
    return text;
}

short PositionOf(SInt32 value) {
    return value < -2 || value > 32767 ? MainWindow::kCNLPositionIsNotSpecified : short(value);
}

} // namespace

OSErr OpenDocumentsAppleEventHandler(const AEDesc* event, AEDesc* reply, long refcon) {
    (void)reply;
    auto* lumbra = reinterpret_cast<Lumbra*>(refcon);
    MainWindow* window = lumbra ? lumbra->fMainWindow : nullptr;
    try {
        if (!window)
            return kEventNotHandled;
        // Files enter only with the main window in front: behind a dialog the event waits, and
        // its files are added once the dialog is gone.
        if (FrontIsNonDocumentWindow()) {
            window->HoldOpenDocuments(event);
            return noErr;
        }
        DescGuard list;
        ThrowIfError(AEGetParamDesc(event, keyDirectObject, typeAEList, &list.desc));
        long count = 0;
        ThrowIfError(AECountItems(&list.desc, &count));
        if (count <= 0)
            return noErr;
        if (count > kMaxFilesPerEvent)
            throw CineloomException(errAEWrongDataType, nullptr);
        std::vector<FSRef> movies, sounds;
        try {
            movies.reserve(size_t(count));
            sounds.reserve(size_t(count));
        } catch (const std::bad_alloc&) {
            throw CineloomException(memFullErr, nullptr);
        }
        long movieWarning = 0;
        std::vector<SkippedKind> missing;
        for (long i = 1; i <= count; ++i) {
            FSRef ref;
            AEKeyword key = 0;
            DescType type = 0;
            Size size = 0;
            if (OSErr err = AEGetNthPtr(&list.desc, i, typeFSRef, &key, &type, &ref, sizeof ref, &size)) {
                // A path that names no file (gone, or never there): left out, and told with
                // the other warnings of the add by its reason.
                std::string path = MissingPathOfItem(&list.desc, i);
                if (path.empty())
                    ThrowIfError(err);
                Skip(&missing, err, std::move(path));
                continue;
            }
            // A device, a pipe or a folder: left out, and told as what it is.
            if (!IsRegularFile(&ref)) {
                UInt8 path[4096];
                if (FSRefMakePath(&ref, path, sizeof path) == noErr)
                    Skip(&missing, notAFileErr, reinterpret_cast<const char*>(path));
                else
                    Merge(&movieWarning, notAFileErr);
                continue;
            }
            if (gFileIdentifier.IsImageOrMovieFile(&ref))
                movies.push_back(ref);
            else if (gFileIdentifier.IsAudioFile(&ref))
                sounds.push_back(ref);
            else if (gFileIdentifier.IsRawFile(&ref))
                movieWarning = kRawWarning;
            else if (HasASFExtension(ref))
                movies.push_back(ref);
        }
        if ((!movies.empty() || !sounds.empty()) && window->GetStep() == kCNLStep4Command) {
            const HICommand step1{0, kCNLStep1Command, {nullptr, 0}};
            window->HandleToolTabCommand(&step1);
            window->HandleToolBarCommand(&step1);
        }
        window->HandleAddItems(movies.data(), long(movies.size()), sounds.data(), long(sounds.size()), movieWarning,
                               missing);
        return noErr;
    } catch (...) {
        return OSErr(ShowCurrentException(window ? window->GetWindow() : nullptr));
    }
}

void MainWindow::HoldOpenDocuments(const AppleEvent* event) {
    if (OSErr err = fHeldOpenDocuments.Hold(event))
        throw CineloomException(err, nullptr);
}

void MainWindow::HandleAddItems(FSRef* movies, long movieCount, FSRef* sounds, long soundCount, long movieWarning,
                                long soundWarning, long moviePosition, long soundPosition) {
    fAEHandler.AddItems(movies, movieCount, sounds, soundCount, movieWarning, soundWarning, moviePosition,
                                soundPosition);
}

void MainWindow::HandleAddItems(FSRef* movies, long movieCount, FSRef* sounds, long soundCount, long movieWarning,
                                const std::vector<SkippedKind>& missing) {
    fAEHandler.AddItems(movies, movieCount, sounds, soundCount, movieWarning, 0, kCNLPositionIsNotSpecified,
                        kCNLPositionIsNotSpecified, missing);
}

StoryBoardAEHandler::StoryBoardAEHandler(MainWindow* mainWindow) : fMainWindow(mainWindow) {}

StoryBoardAEHandler::~StoryBoardAEHandler() {
    if (fHandlerUPP) {
        AERemoveEventHandler(kCNLAddItemsEventClass, kCNLAddItemsEventID, fHandlerUPP, false);
        DisposeAEEventHandlerUPP(fHandlerUPP);
    }
}

void StoryBoardAEHandler::Init() {
    fHandlerUPP = NewAEEventHandlerUPP(AddItemsAppleEventHandler);
    ThrowIfError(AEInstallEventHandler(kCNLAddItemsEventClass, kCNLAddItemsEventID, fHandlerUPP, long(this), false));
}

void StoryBoardAEHandler::AddItems(const FSRef* movies, long movieCount, const FSRef* sounds, long soundCount,
                                   long movieWarning, long soundWarning, long moviePosition, long soundPosition,
                                   const std::vector<SkippedKind>& missing) {
    ProcessSerialNumber psn{};
    ThrowIfError(GetCurrentProcess(&psn));
    DescGuard target, event, movieList, soundList;
    ThrowIfError(AECreateDesc(typeProcessSerialNumber, &psn, sizeof psn, &target.desc));
    ThrowIfError(AECreateAppleEvent(kCNLAddItemsEventClass, kCNLAddItemsEventID, &target.desc, kAutoGenerateReturnID,
                             kAnyTransactionID, &event.desc));
    struct Lane {
        AEDesc* list;
        const FSRef* files;
        long count;
        AEKeyword listKey, positionKey, warningKey;
        SInt32 position, warning;
    };
    const Lane lanes[] = {
        {&movieList.desc, movies, movieCount, 'mLst', 'mPos', 'mErr', SInt32(moviePosition), SInt32(movieWarning)},
        {&soundList.desc, sounds, soundCount, 'sLst', 'sPos', 'sErr', SInt32(soundPosition), SInt32(soundWarning)},
    };
    for (const Lane& lane : lanes) {
        ThrowIfError(AECreateList(nullptr, 0, false, lane.list));
        for (long i = 0; i < lane.count; ++i)
            ThrowIfError(AEPutPtr(lane.list, i + 1, typeFSRef, &lane.files[i], sizeof(FSRef)));
        ThrowIfError(AEPutParamDesc(&event.desc, lane.listKey, lane.list));
        ThrowIfError(AEPutParamPtr(&event.desc, lane.positionKey, typeSInt32, &lane.position, sizeof lane.position));
        ThrowIfError(AEPutParamPtr(&event.desc, lane.warningKey, typeSInt32, &lane.warning, sizeof lane.warning));
    }
    if (!missing.empty()) {
        DescGuard paths, reasons;
        ThrowIfError(AECreateList(nullptr, 0, false, &paths.desc));
        ThrowIfError(AECreateList(nullptr, 0, false, &reasons.desc));
        PutMissing(missing, &paths.desc, &reasons.desc);
        ThrowIfError(AEPutParamDesc(&event.desc, kMissingKey, &paths.desc));
        ThrowIfError(AEPutParamDesc(&event.desc, kMissingReasonsKey, &reasons.desc));
    }
    AESend(&event.desc, nullptr, kAENoReply | kAEDontRecord, kAENormalPriority, kAEDefaultTimeout, nullptr, nullptr);
}

OSErr AddItemsAppleEventHandler(const AppleEvent* event, AppleEvent* reply, long refcon) {
    (void)reply;
    auto* handler = reinterpret_cast<StoryBoardAEHandler*>(refcon);
    MainWindow* window = handler ? handler->fMainWindow : nullptr;
    if (!window)
        return kEventNotHandled;
    // The event is this program's message to itself: from any other process it is refused, so
    // no other program of the session can add files through it.
    if (!vardo::AEEventIsFromThisProcess(event)) {
        std::fprintf(stderr, "Cineloom: add-items event from process %ld refused\n",
                     long(vardo::AEEventSenderPID(event)));
        return kEventNotHandled;
    }
    // While the files are added, drops on the storyboard are refused.
    struct DropGuard {
        MainWindowPanes& panes;
        ~DropGuard() { panes.SetDropEnabled(true); }
    } drops{window->Panes()};
    window->Panes().SetDropEnabled(false);
    try {
        std::vector<FSRef> movies = ReadList(event, 'mLst');
        const short moviePosition = PositionOf(ReadLong(event, 'mPos'));
        long movieWarning = ReadLong(event, 'mErr');
        std::vector<FSRef> sounds = ReadList(event, 'sLst');
        const short soundPosition = PositionOf(ReadLong(event, 'sPos'));
        long soundWarning = ReadLong(event, 'sErr');
        std::vector<SkippedKind> missing;
        {
            DescGuard paths, reasons;
            if (AEGetParamDesc(event, kMissingKey, typeAEList, &paths.desc) == noErr) {
                AEGetParamDesc(event, kMissingReasonsKey, typeAEList, &reasons.desc);
                missing = PathsOf(&paths.desc, &reasons.desc);
            }
        }
        if (movies.empty() && sounds.empty() && movieWarning == 0 && soundWarning == 0 && missing.empty())
            return noErr;
        const bool clearItemSelection = movies.empty() || sounds.empty();
        window->GetModel().ClearSkippedFiles();
        if (!movies.empty()) {
            try {
                window->HandleOpenMovies(movies.data(), short(movies.size()), moviePosition, true);
            } catch (const MVModelException& e) {
                Merge(&movieWarning, e.GetCode());
            }
        }
        if (movieWarning != kUserCanceledCode && !sounds.empty()) {
            try {
                window->HandleOpenSounds(sounds.data(), short(sounds.size()), soundPosition, clearItemSelection);
            } catch (const MVModelException& e) {
                Merge(&soundWarning, e.GetCode());
            }
        }
        long report = 0;
        if (movieWarning && soundWarning)
            report = movieWarning == kUserCanceledCode || soundWarning == kUserCanceledCode ? 0 : kSeveralWarnings;
        else if (movieWarning)
            report = movieWarning == kUserCanceledCode ? 0 : movieWarning;
        else if (soundWarning)
            report = soundWarning == kUserCanceledCode ? 0 : soundWarning;
        // Each kind of what was left out told by its own texts: what the reading met first, then
        // the paths that named no file by their reasons.
        std::vector<SkippedKind> kinds;
        if (report)
            kinds.push_back({report, window->GetModel().GetSkippedFiles()});
        kinds.insert(kinds.end(), missing.begin(), missing.end());
        if (kinds.empty())
            return noErr;
        MVModelException alert(kinds.front().code, nullptr);
        NameSkippedFiles(alert, kinds);
        alert.ShowStopAlert(window->GetWindow());
        return OSErr(kinds.front().code);
    } catch (...) {
        return OSErr(ShowCurrentException(window->GetWindow()));
    }
}

void NameSkippedFiles(FoundationException& failure, const std::vector<SkippedKind>& kinds) {
    // Whole names only: once the next would pass the bound, the rest of its kind are counted.
    // The first name of each kind is named whatever its length.
    size_t room = kNamesBytes;
    std::string lines;
    for (const SkippedKind& kind : kinds) {
        if (kind.names.empty())
            continue;
        std::string names = kind.names.front();
        size_t named = 1;
        while (named < kind.names.size() && names.size() + 2 + kind.names[named].size() <= room)
            names += ", " + kind.names[named++];
        room -= std::min(room, names.size());
        const std::string line =
            named == kind.names.size()
                ? Formatted(LocalizedPrintfFormat("Files skipped: %s"), names.c_str())
                : Formatted(LocalizedPrintfFormat("Files skipped: %s and %lu more"), names.c_str(),
                            static_cast<unsigned long>(kind.names.size() - named));
        if (!lines.empty() || kind.code != failure.GetCode()) {
            // A further kind: its own reason before its names.
            const MVModelException reason(kind.code, nullptr);
            lines += (lines.empty() ? "" : "\n") + reason.CreateErrorString(kind.code) + " " +
                     reason.CreateExplanationString(kind.code) + "\n";
        }
        lines += line;
    }
    if (!lines.empty())
        failure.SetSubject(lines);
}

std::vector<FSRef> CopyFSRefList(const AEDescList* list) {
    long count = 0;
    ThrowIfError(AECountItems(list, &count));
    if (count < 0 || count > kMaxFilesPerEvent)
        throw CineloomException(errAEWrongDataType, nullptr);
    std::vector<FSRef> files;
    try {
        files.resize(size_t(count));
    } catch (const std::bad_alloc&) {
        throw CineloomException(memFullErr, nullptr);
    }
    for (long i = 1; i <= count; ++i) {
        AEKeyword key = 0;
        DescType type = 0;
        Size size = 0;
        ThrowIfError(AEGetNthPtr(list, i, typeFSRef, &key, &type, &files[size_t(i - 1)], sizeof(FSRef), &size));
    }
    return files;
}
