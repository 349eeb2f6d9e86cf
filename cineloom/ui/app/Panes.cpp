// MINIMAL VERSION of the main window's panes (see Panes.h): the selection, the zoom level and the
// drop permission are kept here, the thumbnails have the model's default size, nothing is drawn
// in the panes and the export is refused. Joining the storyboard, placard and export views
// replaces this file: each operation forwards to the view of the same name.
#include "Panes.h"

#include "MainWindow.h"

#include "ui/NotificationCodes.h"
#include "ui/PreferencesModel.h"
#include "model/CineloomModel.h"
#include "model/EngineGlobals.h"

#include "Foundation/CineloomException.h"
#include "Foundation/NotificationCenter.h"

#include <algorithm>

namespace {

constexpr SInt32 kMinScale = 1, kMaxScale = 3;

SInt32 Scale() { return gPreferencesModel ? std::clamp(gPreferencesModel->fStoryBoardScale, kMinScale, kMaxScale) : 2; }

void Clamp(short* range, short count) {
    range[0] = std::clamp<short>(range[0], 0, count);
    range[1] = std::clamp<short>(range[1], range[0], count);
}

} // namespace

MainWindowPanes::MainWindowPanes(MainWindow* owner, CineloomModel* model, MVModelCompExporter* exporter,
                                 WindowRef window)
    : fOwner(owner), fModel(model), fExporter(exporter), fWindow(window) {}

MainWindowPanes::~MainWindowPanes() = default;

void MainWindowPanes::Init() {}

void MainWindowPanes::GetSelectItems(short& first, short& end) const {
    short r[2] = {fItems[0], fItems[1]};
    Clamp(r, fModel->GetMovieCount());
    first = r[0];
    end = r[1];
}

void MainWindowPanes::GetSelectTransitions(short& first, short& end) const {
    short r[2] = {fTransitions[0], fTransitions[1]};
    Clamp(r, short(std::max(0, fModel->GetMovieCount() - 1)));
    first = r[0];
    end = r[1];
}

void MainWindowPanes::GetSelectAudios(short& first, short& end, bool widen) const {
    (void)widen;
    short r[2] = {fAudios[0], fAudios[1]};
    Clamp(r, fModel->GetAudioCount());
    first = r[0];
    end = r[1];
}

void MainWindowPanes::SelectItems(short first, short end, bool notify, bool clearOther) {
    fItems[0] = first;
    fItems[1] = std::max(first, end);
    // Items selected together select the transitions between them.
    fTransitions[0] = first;
    fTransitions[1] = short(std::max<int>(first, end - 1));
    if (clearOther)
        fAudios[0] = fAudios[1] = 0;
    if (notify)
        gNotificationCenter.PostNotification(kCNLNotificationChangeSelection);
}

void MainWindowPanes::SelectAudios(short first, short end, bool notify, bool clearOther) {
    fAudios[0] = first;
    fAudios[1] = std::max(first, end);
    if (clearOther)
        fItems[0] = fItems[1] = fTransitions[0] = fTransitions[1] = 0;
    if (notify)
        gNotificationCenter.PostNotification(kCNLNotificationChangeSelection);
}

void MainWindowPanes::SelectTransitions(short first, short end, bool notify) {
    fItems[0] = fItems[1] = 0;
    fTransitions[0] = first;
    fTransitions[1] = std::max(first, end);
    if (notify)
        gNotificationCenter.PostNotification(kCNLNotificationChangeSelection);
}

void MainWindowPanes::SelectAll() {
    SelectItems(0, fModel->GetMovieCount(), false, false);
    SelectAudios(0, fModel->GetAudioCount(), true, false);
}

void MainWindowPanes::DeselectAll() {
    SelectItems(0, 0, false, true);
    gNotificationCenter.PostNotification(kCNLNotificationChangeSelection);
}

bool MainWindowPanes::CanZoomIn() const { return Scale() < kMaxScale; }
bool MainWindowPanes::CanZoomOut() const { return Scale() > kMinScale; }

void MainWindowPanes::ZoomIn() {
    if (!CanZoomIn() || !gPreferencesModel)
        return;
    gPreferencesModel->fStoryBoardScale = Scale() + 1;
    gNotificationCenter.PostNotification(kCNLNotificationChangeScale);
}

void MainWindowPanes::ZoomOut() {
    if (!CanZoomOut() || !gPreferencesModel)
        return;
    gPreferencesModel->fStoryBoardScale = Scale() - 1;
    gNotificationCenter.PostNotification(kCNLNotificationChangeScale);
}

void MainWindowPanes::StopAndCloseAllControllers() {}

// Thumbnails 60 pixels high in the work file's proportions.
void MainWindowPanes::GetThumbnailSize(short& width, short& height) const {
    height = 60;
    width = 80;
    if (gPreferencesModel && gPreferencesModel->fWorkFileWidth > 0 && gPreferencesModel->fWorkFileHeight > 0)
        width = short(std::clamp<long>(60L * gPreferencesModel->fWorkFileWidth / gPreferencesModel->fWorkFileHeight, 20, 160));
}

void MainWindowPanes::GetViewSize(long* width, long* height) const {
    *width = 0;
    *height = 100 * Scale();
}

void MainWindowPanes::HandleExportCommand(const HICommand& command) { (void)command; }

void MainWindowPanes::Export(FSRef* folder, CFStringRef name, bool checkPlayTime) {
    (void)folder;
    (void)name;
    (void)checkPlayTime;
    (void)fExporter;
    (void)fOwner;
    (void)fWindow;
    throw CineloomException(unimpErr, nullptr);
}

CFStringRef MainWindowPanes::GetFileNameExtension() const { return CFStringCreateCopy(nullptr, CFSTR(".avi")); }
OSType MainWindowPanes::GetFileType() const { return 'VfW '; }
OSType MainWindowPanes::GetCreatorType() const { return 'TVOD'; }
