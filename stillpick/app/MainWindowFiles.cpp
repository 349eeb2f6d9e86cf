// Choosing the movie and the export folder in sheets on the window, the export's names and
// folder, the export itself and the hand-off of its first file to the photo library.
#include "stillpick/app/MainWindow.h"
#include "stillpick/app/PathTextFieldValidator.h"

#include "stillpick/app/StillpickConstants.h"

#include "stillpick/model/FileUtility.h"
#include "library/Foundation/ExceptionReport.h"
#include "library/Foundation/FileIdentifier.h"
#include "library/Foundation/ProgramTraits.h"
#include "library/Foundation/StillpickException.h"
#include "appleevents/AEDataModel.h"
#include "appleevents/LaunchServices.h"
#include "files/Aliases.h"
#include "hitoolbox/Navigation.h"
#include "toolbox/MacMemory.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace {

// Linux names hold at most 255 bytes: the folder keeps room for "_<n>", the files for
// "_<number>.jpg" (the exporter's longest, six digits).
constexpr CFIndex kNameUnits = 240;
// An underscore and the 20 digits of the largest 64-bit unsigned long make 21 bytes, so 234 are
// left for the name. CreateExportDirectory stops at 99999 and so uses at most six of them.
constexpr size_t kFolderNameBytes = 255 - 21;
constexpr size_t kFileNameBytes = 255 - 11;

// Both sheets pass the MainWindow as their client data, so the untyped pointer that comes back
// here is that window.
void NavigationEvent(NavEventCallbackMessage message, NavCBRecPtr params, void* window) {
    MovieFileNavEventCallBack(message, params, window);
}

// Gives an empty string when the path can't be made or doesn't fit in 1024 bytes with its closing
// zero. The messages below then show no path but still appear.
std::string PathOf(const FSRef& ref) {
    UInt8 path[1024];
    return FSRefMakePath(&ref, path, sizeof path) == noErr ? std::string(reinterpret_cast<const char*>(path)) : "";
}

// The folder a failure met, in the person's words.
std::string FolderLine(const FSRef& folder) {
    // A path takes at most 1023 bytes, which leaves room for the localized words around it;
    // snprintf cuts a longer line rather than running past the buffer.
    char line[1200];
    std::snprintf(line, sizeof line, LocalizedPrintfFormat("Folder: %s").c_str(), PathOf(folder).c_str());
    return line;
}

// What an export that ended early leaves: how many stills and where.
std::string SavedStillsLine(unsigned long saved, unsigned long total, const FSRef& folder) {
    char line[1200];
    std::snprintf(line, sizeof line, LocalizedPrintfFormat("%lu of %lu stills were saved in the folder “%s”.").c_str(),
                  saved, total, PathOf(folder).c_str());
    return line;
}

} // namespace

std::string MainWindow::FileLine(const FSRef& file) {
    char line[1200];
    std::snprintf(line, sizeof line, LocalizedPrintfFormat("File: %s").c_str(), PathOf(file).c_str());
    return line;
}

// Both limits apply at once: maxLength counts UTF-16 units, maxBytes the bytes of the name on
// disk. The caller owns the result and must release it.
CFStringRef MainWindow::CFStringCreateWithTruncated(CFStringRef string, CFIndex maxLength, size_t maxBytes) {
    return CreateTruncatedName(string, maxLength, maxBytes);
}

// The sheet is modal to the window only, so NavDialogRun returns while it is still open. The
// choice comes later through eventCallback, which gets this window as its data; the window must
// therefore outlive the sheet.
void MainWindow::SelectAndOpenFiles(NavObjectFilterUPP filter, NavEventUPP eventCallback) {
    NavDialogCreationOptions options{};
    OSStatus err = NavGetDefaultDialogCreationOptions(&options);
    if (err)
        throw StillpickException(err, nullptr);
    options.optionFlags &= ~NavDialogOptionFlags(0x80);
    options.modality = kWindowModalityWindowModal;
    options.parentWindow = fWindow;
    NavDialogRef dialog = nullptr;
    if ((err = NavCreateGetFileDialog(&options, nullptr, eventCallback, nullptr, filter, this, &dialog)))
        throw StillpickException(err, nullptr);
    // A sheet that ran is disposed of by the callback on kNavCBTerminate; one that did not start
    // has to be disposed of here.
    if (NavDialogRun(dialog) != noErr)
        NavDialogDispose(dialog);
}

void MainWindow::SetMovieFile() {
    SelectAndOpenFiles(gFileIdentifier.GetQuickTimeMovieFileNavObjectFilter(), NavigationEvent);
}

// Only opens the folder sheet. The export begins in MovieFileNavEventCallBack once a folder is
// chosen, and uses the names that HandleFolderFileName stored, so that call has to come first.
void MainWindow::ExportImages() {
    NavDialogCreationOptions options{};
    OSStatus err = NavGetDefaultDialogCreationOptions(&options);
    if (err)
        throw StillpickException(err, nullptr);
    options.modality = kWindowModalityWindowModal;
    options.parentWindow = fWindow;
    NavDialogRef dialog = nullptr;
    if ((err = NavCreateChooseFolderDialog(&options, NavigationEvent, nullptr, this, &dialog)))
        throw StillpickException(err, nullptr);
    if (NavDialogRun(dialog) != noErr)
        NavDialogDispose(dialog);
}

// Serves both sheets and tells them apart by the user action: Open brings a movie, Choose brings
// the parent of the export folder. It is called from the toolbox, so exceptions end here as alerts
// instead of passing through the caller's frames.
void MovieFileNavEventCallBack(NavEventCallbackMessage message, NavCBRecPtr params, void* data) {
    auto* window = static_cast<MainWindow*>(data);
    try {
        if (message == kNavCBTerminate) {
            NavDialogDispose(params->context);
            return;
        }
        if (message != kNavCBUserAction)
            return;
        NavReplyRecord reply{};
        OSStatus err = NavDialogGetReply(params->context, &reply);
        // Disposes of the reply on each way out below: cancel, early return or exception.
        struct ReplyGuard {
            NavReplyRecord* reply;
            ~ReplyGuard() { NavDisposeReply(reply); }
        } guard{&reply};
        // Cancelling is reported as an error code, so it has to be sorted out before the general
        // test, or the person would get an alert for it.
        if (err == userCanceledErr)
            return;
        if (err)
            throw StillpickException(err, nullptr);
        const NavUserAction action = NavDialogGetUserAction(params->context);
        if (action != kNavUserActionOpen && action != kNavUserActionChoose)
            return;
        long count = 0;
        if ((err = AECountItems(&reply.selection, &count)))
            throw StillpickException(err, nullptr);
        if (action == kNavUserActionOpen && count > 1)
            throw MVModelException(1020, nullptr);
        FSRef item;
        AEKeyword key = 0;
        DescType type = 0;
        Size size = 0;
        // Descriptor lists count from 1. The item is asked for as an FSRef, whatever form the
        // reply holds it in.
        if ((err = AEGetNthPtr(&reply.selection, 1, typeFSRef, &key, &type, &item, sizeof item, &size)))
            throw StillpickException(err, nullptr);
        if (action == kNavUserActionOpen) {
            window->HandleSetMovieFile(&item);
            return;
        }
        FSRef folder;
        // The alert names the chosen parent, because on failure there is no new folder to name.
        if ((err = MainWindow::CreateExportDirectory(item, window->fFolderName, &folder))) {
            StillpickException failure(err, nullptr);
            failure.SetSubject(FolderLine(item));
            throw failure;
        }
        // HandleExportImages takes its target from this field, so it is set before the call.
        window->fExportFolder = folder;
        window->HandleExportImages();
    } catch (const StillpickException& e) {
        e.ShowStopAlert(window->GetWindow());
    } catch (...) {
        ShowCurrentException(window->GetWindow());
    }
}

// Decides whether the folder sheet offers an item: true shows it. Only the browser list is
// filtered; the item must be readable as a file reference and, after aliases are followed, open to
// changes by this user.
Boolean ChooseFolderDialogObjectFilter(AEDesc* item, void*, void*, NavFilterModes filterMode) {
    try {
        if (filterMode != kNavFilteringBrowserList)
            return true;
        FSRef ref;
        if (FileUtility::GetFSRefFromAEDesc(&ref, item) != noErr)
            return false;
        LSItemInfoRecord info{};
        if (LSCopyItemInfoForRef(&ref, kLSRequestAllInfo, &info) != noErr)
            return false;
        // Asking for all information includes the extension, which comes back as a string the
        // caller owns.
        if (info.extension)
            CFRelease(info.extension);
        if (info.flags & kLSItemInfoIsAliasFile) {
            Boolean folder = false, aliased = false;
            // Replaces ref by the alias's target, so the permission test below judges the target
            // and not the alias file. Without UI, browsing past an alias to an absent volume
            // brings up no dialog.
            if (FSResolveAliasFileWithMountFlags(&ref, true, &folder, &aliased, kResolveAliasFileNoUI) != noErr)
                return false;
        }
        FSCatalogInfo catalog{};
        if (FSGetCatalogInfo(&ref, kFSCatInfoPermissions | kFSCatInfoUserPrivs, &catalog, nullptr, nullptr, nullptr) !=
            noErr)
            return false;
        // The bit is set when the user may not make changes, so a clear bit means that the folder
        // can take the export.
        return (catalog.userPrivileges & kioACUserNoMakeChangesMask) == 0;
    } catch (...) {
        // A folder that cannot be looked at is not offered.
        return false;
    }
}

// Prepares fFolderName and fFileName for the export. The old names are released and set to null
// first, so after a false answer both are null and not left over from an earlier export.
bool MainWindow::HandleFolderFileName() {
    for (CFStringRef* s : {&fFolderName, &fFileName})
        if (*s) {
            CFRelease(*s);
            *s = nullptr;
        }
    // The fields are corrected in place; what they then hold is used.
    if (fStep3Controller.ValidateFileName()) {
        // The example is refreshed whether or not the file name passed, but the folder name is
        // validated only after a file name that did.
        fStep3Controller.SetFileNameExample();
        fStep3Controller.ValidateFolderName();
    } else {
        fStep3Controller.SetFileNameExample();
    }
    // Both strings are owned here and released below on either outcome, since the fields keep
    // truncated copies.
    CFStringRef folder = fStep3Controller.CreateFolderName();
    CFStringRef file = fStep3Controller.CreateFileName();
    const bool empty = !folder || !file || CFStringGetLength(folder) == 0 || CFStringGetLength(file) == 0;
    if (!empty) {
        // For plain ASCII, 240 units are 240 bytes: over the folder's 234, so there the byte limit
        // cuts first, but under the file's 244, so there the unit limit does.
        fFolderName = CFStringCreateWithTruncated(folder, kNameUnits, kFolderNameBytes);
        fFileName = CFStringCreateWithTruncated(file, kNameUnits, kFileNameBytes);
    }
    if (folder)
        CFRelease(folder);
    if (file)
        CFRelease(file);
    if (empty) {
        StillpickException("Folder or File Name is Empty Title.", "Folder or File Name is Empty Message.", 1)
            .ShowStopAlert(fWindow);
        return false;
    }
    return true;
}

// With no name the stills go straight into parent. Otherwise a new folder is made, so an existing
// one is never reused.
OSErr MainWindow::CreateExportDirectory(FSRef parent, CFStringRef name, FSRef* result) {
    if (!name) {
        *result = parent;
        return noErr;
    }
    OSErr err = FileUtility::CreateDirectory(parent, name, result, nullptr);
    // If "Stills" is taken, "Stills_2" is tried, then "Stills_3" and so on up to 99999. An error
    // other than a duplicate ends the search at once, and when all are taken dupFNErr is returned.
    for (unsigned long n = 2; err == dupFNErr && n < 100000; ++n) {
        CFStringRef numbered = CFStringCreateWithFormat(nullptr, nullptr, CFSTR("%@_%lu"), name, n);
        err = FileUtility::CreateDirectory(parent, numbered, result, nullptr);
        CFRelease(numbered);
    }
    return err;
}

// Keeps the code of a failed export instead of leaving at once, because stills saved before the
// failure are still handed to the photo library and counted in the message.
void MainWindow::HandleExportImages() {
    unsigned long count = 0;
    long code = 0;
    const unsigned long total = static_cast<unsigned long>(fModel.GetCheckedCount());
    try {
        fStillExporter.Export(fExportFolder, fFileName, &count);
    } catch (const StillpickException& e) {
        code = e.GetCode();
    }
    if (count != 0) {
        // Has to repeat the name the exporter gave its first still, or no file is found below:
        // "Trip_0001.jpg" for fewer than 10000 checked stills, "Trip_000001.jpg" from 10000 on.
        CFStringRef first = CFStringCreateWithFormat(
            nullptr, nullptr, fModel.GetCheckedCount() < 10000 ? CFSTR("%@_%04ld.jpg") : CFSTR("%@_%06ld.jpg"),
            fFileName, 1L);
        UniChar* chars = nullptr;
        unsigned long length = 0;
        OSErr err = FileUtility::CreateUniChar(first, &chars, &length);
        CFRelease(first);
        FSRef file;
        if (!err)
            err = FSMakeFSRefUnicode(&fExportFolder, length, chars, kTextEncodingUnknown, &file);
        if (chars)
            DisposePtr(reinterpret_cast<Ptr>(chars));
        if (!err)
            fLumbra.Notify(&file, 1);
        // The export's own error comes first; a failed hand-off is reported only when the export
        // itself had none.
        if (err && !code)
            code = err;
    }
    if (!code)
        return;
    // The stills written before the end stay: the person learns how many, and where.
    if (code == kUserCanceledCode) {
        // A stop by the person is no failure: it gets a note and a normal return, while other
        // codes are thrown on to the sheet callback, which shows a stop alert.
        StillpickException stopped("Saving was stopped.", nullptr, 1);
        stopped.SetSubject(SavedStillsLine(count, total, fExportFolder));
        stopped.ShowNoteAlert(fWindow);
        return;
    }
    StillpickException failure(code, "MainWindow::HandleExportImages()");
    failure.SetSubject(SavedStillsLine(count, total, fExportFolder));
    throw failure;
}
