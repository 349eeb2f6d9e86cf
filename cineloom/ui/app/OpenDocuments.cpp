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
// The add-items event's list of the paths received that name no file, or no regular file.
constexpr AEKeyword kMissingKey = 'mMis';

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

// The paths of a list, in order. Each is named as it was handed over, whole: a leaf alone
// ("null", "fd0", a folder or a missing file named as a movie) says nothing of what or where
// it is.
std::vector<std::string> PathsOf(const AEDescList* list) {
    long count = 0;
    if (AECountItems(list, &count) != noErr)
        return {};
    std::vector<std::string> paths;
    for (long i = 1; i <= std::min(count, kMaxFilesPerEvent); ++i) {
        std::string path = MissingPathOfItem(list, i);
        if (!path.empty())
            paths.push_back(std::move(path));
    }
    return paths;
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
        std::vector<std::string> missing;
        for (long i = 1; i <= count; ++i) {
            FSRef ref;
            AEKeyword key = 0;
            DescType type = 0;
            Size size = 0;
            if (OSErr err = AEGetNthPtr(&list.desc, i, typeFSRef, &key, &type, &ref, sizeof ref, &size)) {
                // A path that names no file (gone, or never there): left out, and told with
                // the other warnings of the add.
                std::string path = MissingPathOfItem(&list.desc, i);
                if (path.empty())
                    ThrowIfError(err);
                missing.push_back(std::move(path));
                Merge(&movieWarning, err);
                continue;
            }
            // A device, a pipe or a folder: left out, and told as what it is.
            if (!IsRegularFile(&ref)) {
                UInt8 path[4096];
                if (FSRefMakePath(&ref, path, sizeof path) == noErr)
                    missing.push_back(reinterpret_cast<const char*>(path));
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
                                const std::vector<std::string>& missing) {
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
                                   const std::vector<std::string>& missing) {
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
        DescGuard paths;
        ThrowIfError(AECreateList(nullptr, 0, false, &paths.desc));
        for (const std::string& path : missing)
            ThrowIfError(AEPutPtr(&paths.desc, 0, typeFilePath, path.data(), Size(path.size())));
        ThrowIfError(AEPutParamDesc(&event.desc, kMissingKey, &paths.desc));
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
        std::vector<std::string> missing;
        {
            DescGuard paths;
            if (AEGetParamDesc(event, kMissingKey, typeAEList, &paths.desc) == noErr)
                missing = PathsOf(&paths.desc);
        }
        if (movies.empty() && sounds.empty() && movieWarning == 0 && soundWarning == 0)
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
        if (report) {
            MVModelException alert(report, nullptr);
            NameSkippedFiles(alert, missing, window->GetModel().GetSkippedFiles());
            alert.ShowStopAlert(window->GetWindow());
            return OSErr(report);
        }
        return noErr;
    } catch (...) {
        return OSErr(ShowCurrentException(window->GetWindow()));
    }
}

void NameSkippedFiles(FoundationException& failure, const std::vector<std::string>& skipped,
                      const std::vector<std::string>& modelSkipped) {
    std::vector<const std::string*> all;
    for (const auto* list : {&skipped, &modelSkipped})
        for (const std::string& name : *list)
            all.push_back(&name);
    if (all.empty())
        return;
    // Whole names only: once the next would pass the bound, the rest are counted.
    std::string names = *all.front();
    size_t named = 1;
    while (named < all.size() && names.size() + 2 + all[named]->size() <= kNamesBytes)
        names += ", " + *all[named++];
    failure.SetSubject(named == all.size()
                           ? Formatted(LocalizedPrintfFormat("Files skipped: %s"), names.c_str())
                           : Formatted(LocalizedPrintfFormat("Files skipped: %s and %lu more"), names.c_str(),
                                       static_cast<unsigned long>(all.size() - named)));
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
