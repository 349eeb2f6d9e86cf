// The open-documents Apple event: the photo library (or any sender) hands over one movie.
#include "stillpick/app/MainWindow.h"

#include "stillpick/app/StillpickConstants.h"

#include "library/Foundation/ExceptionReport.h"
#include "library/Foundation/FileIdentifier.h"
#include "library/Foundation/ProgramTraits.h"
#include "library/Foundation/StillpickException.h"
#include "library/Foundation/ui/ApplicationEvents.h"
#include "appleevents/AEDataModel.h"
#include "appleevents/AppleEvents.h"
#include "files/Files.h"
#include "hitoolbox/EventLoop.h"
#include "hitoolbox/MacWindows.h"
#include "toolbox/MacErrors.h"

#include <cstdio>
#include <string>

namespace {

constexpr OSErr kEventNotHandled = -1708;

// The failure to reach the list's item, naming the file when the item carries its path.
StillpickException NotReached(OSErr err, const AEDescList* list, long index) {
    StillpickException failure(err, nullptr);
    const std::string path = MissingPathOfItem(list, index);
    if (!path.empty()) {
        char line[4200];
        std::snprintf(line, sizeof line, LocalizedPrintfFormat("File: %s").c_str(), path.c_str());
        failure.SetSubject(line);
    }
    return failure;
}

} // namespace

OSErr OpenDocumentsAppleEventHandler(const AEDesc* event, AEDesc* reply, long refcon) {
    auto* lumbra = reinterpret_cast<Lumbra*>(refcon);
    MainWindow* window = lumbra ? lumbra->fMainWindow : nullptr;
    try {
        if (!window)
            return kEventNotHandled;
        // While another kind of window is in front (the movie sheet, the progress window of an
        // export) the movie waits: it is opened once that window is gone.
        if (FrontIsNonDocumentWindow()) {
            window->HoldOpenDocuments(event);
            return noErr;
        }
        AEDescList list{};
        if (OSErr err = AEGetParamDesc(event, keyDirectObject, typeAEList, &list))
            throw StillpickException(err, nullptr);
        struct ListGuard {
            AEDescList* list;
            ~ListGuard() { AEDisposeDesc(list); }
        } guard{&list};
        long count = 0;
        if (OSErr err = AECountItems(&list, &count))
            throw StillpickException(err, nullptr);
        if (count > 1)
            throw MVModelException(1020, nullptr);
        if (count == 1) {
            FSRef movie;
            AEKeyword key = 0;
            DescType type = 0;
            Size size = 0;
            if (OSErr err = AEGetNthPtr(&list, 1, typeFSRef, &key, &type, &movie, sizeof movie, &size))
                throw NotReached(err, &list, 1);
            // A file removed since the sender named it is not found, whatever its name says.
            if (!FSIsFSRefValid(&movie))
                throw StillpickException(fnfErr, nullptr);
            // A device, a pipe or a folder is told as what it is, whatever its name says.
            if (!IsRegularFile(&movie)) {
                StillpickException refusal(notAFileErr, nullptr);
                refusal.SetSubject(MainWindow::FileLine(movie));
                throw refusal;
            }
            if (!gFileIdentifier.IsMovieFile(&movie)) {
                MVModelException refusal(1007, nullptr);
                refusal.SetSubject(MainWindow::FileLine(movie));
                throw refusal;
            }
            if (window->IsMovieSet()) {
                HICommand step1{0, kSPQToolBarTabStep1Command, {nullptr, 0}};
                window->HandleToolTabCommand(step1, &movie);
            } else {
                window->HandleSetMovieFile(&movie);
            }
        }
        (void)reply;
        return noErr;
    } catch (const StillpickException& e) {
        e.ShowStopAlert(window ? window->GetWindow() : nullptr);
        return OSErr(e.GetCode());
    } catch (...) {
        return OSErr(ShowCurrentException(window ? window->GetWindow() : nullptr));
    }
}

void MainWindow::HoldOpenDocuments(const AppleEvent* event) {
    if (OSErr err = fHeldOpenDocuments.Hold(event))
        throw StillpickException(err, nullptr);
}
