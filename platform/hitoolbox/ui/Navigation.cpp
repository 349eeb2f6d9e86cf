// Navigation sheets: a platform sheet window holding a non-native QFileDialog (the same dialog
// on every desktop and offscreen) whose list passes through the owner's object filter, or a
// list of the mounted volumes. The owner's callbacks run only here, from the event loop, and
// nothing they throw goes further.
#include "hitoolbox/ui/UIInternal.h"

#include "files/Aliases.h"
#include "files/FileBridge.h"
#include "files/Files.h"
#include "hitoolbox/Interaction.h"
#include "hitoolbox/Navigation.h"
#include "toolbox/MacErrors.h"

#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QHBoxLayout>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QSortFilterProxyModel>
#include <QTimer>
#include <QVBoxLayout>

#include <cstdio>
#include <exception>
#include <map>
#include <set>

namespace {

class FilterProxy;

} // namespace

// One dialog from Make to Destroy. Either files, model and proxy are used, or volumes, depending
// on kind. Timers and signals hold bare pointers to the record, so they check IsLive before using
// it.
struct OpaqueNavDialogRef {
    vardo::hit::NavigationQuestion::Kind kind = vardo::hit::NavigationQuestion::GetFile;
    NavDialogCreationOptions options{};  // saveFileName retained
    NavEventUPP eventProc = nullptr;
    NavObjectFilterUPP filter = nullptr;
    void* userData = nullptr;
    OSType fileType = 0, creator = 0;
    WindowRef window = nullptr;
    EventHandlerRef handler = nullptr;
    QPointer<QFileDialog> files;
    QFileSystemModel* model = nullptr;  // the file dialog's own
    FilterProxy* proxy = nullptr;
    std::set<QString> loaded;  // folders the model has read
    QPointer<QListWidget> volumes;
    // Set once the sheet is shown and not reset: a dialog runs once.
    bool running = false;
    // The first answer wins; Finish ignores later ones.
    bool answered = false;
    NavUserAction action = kNavUserActionNone;
    // Full paths. For a save this is the one folder, with the file's name apart in saveName.
    QStringList chosen;
    QString saveName;
    // True while the owner's callbacks run. A dispose in that time only sets disposeLater, and
    // Deliver destroys the record when they are done.
    bool delivering = false;
    bool disposeLater = false;
};

namespace {

using namespace vardo::hit;
using Kind = NavigationQuestion::Kind;

// Every record made and not yet destroyed. A handle is looked up here by address alone, so the
// test never reads a freed record.
std::set<NavDialogRef>& Live() {
    static std::set<NavDialogRef> live;
    return live;
}

bool IsLive(NavDialogRef d) { return d && Live().count(d) != 0; }


// Gives paths one spelling so they can be compared as strings: "/a/b/../c/" becomes "/a/c". Links
// are not resolved.
QString Clean(const QString& path) { return QDir::cleanPath(QFileInfo(path).absoluteFilePath()); }

bool MakeRef(const QString& path, FSRef* ref) {
    const QByteArray bytes = QFile::encodeName(path);
    return FSPathMakeRef(reinterpret_cast<const UInt8*>(bytes.constData()), ref, nullptr) == noErr;
}

// Asks the owner's filter about one entry; an entry it cannot judge, or that makes it throw,
// is not listed.
bool Offer(NavDialogRef d, const QString& path) {
    // Without a filter everything is listed.
    if (!d->filter)
        return true;
    FSRef ref;
    if (!MakeRef(path, &ref))
        return false;
    AEDesc item;
    AEInitializeDesc(&item);
    if (AECreateDesc(typeFSRef, &ref, sizeof ref, &item) != noErr)
        return false;
    // Stays false if the filter throws, and control still reaches AEDisposeDesc, so the descriptor
    // is released either way.
    bool shown = false;
    try {
        shown = d->filter(&item, nullptr, d->userData, kNavFilteringBrowserList);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "navigation: the object filter threw (%s); %s not listed\n", e.what(),
                     QFile::encodeName(path).constData());
    } catch (...) {
        std::fprintf(stderr, "navigation: the object filter threw; %s not listed\n", QFile::encodeName(path).constData());
    }
    AEDisposeDesc(&item);
    return shown;
}

// The file dialog's list through the owner's filter. Only entries of the folder shown are the
// filter's to decide: the folders on the way to it stay, so the dialog can reach it.
class FilterProxy : public QSortFilterProxyModel {
public:
    FilterProxy(NavDialogRef d, QObject* parent) : QSortFilterProxyModel(parent), fDialog(d) {}
    // The record is gone; the dialog itself goes a moment later.
    void Forget() { fDialog = nullptr; }

    void Show(const QString& folder) {
        const QString clean = Clean(folder);
        // Showing the same folder again keeps the decisions made, so the owner is not asked twice.
        if (clean == fFolder)
            return;
        fFolder = clean;
        fDecided.clear();
        invalidateFilter();
    }

protected:
    bool filterAcceptsRow(int row, const QModelIndex& parent) const override {
        auto* model = static_cast<QFileSystemModel*>(sourceModel());
        // With /home/u/docs shown, the row "u" under /home passes unasked, while a row inside docs
        // goes to Offer. After Forget every row passes.
        if (!fDialog || !parent.isValid() || Clean(model->filePath(parent)) != fFolder)
            return true;
        const QString path = model->filePath(model->index(row, 0, parent));
        auto it = fDecided.find(path);
        if (it != fDecided.end())
            return it->second;
        const bool shown = Offer(fDialog, path);
        fDecided.emplace(path, shown);
        return shown;
    }

private:
    NavDialogRef fDialog;
    QString fFolder;
    // Decisions for the folder shown, by full path. Qt may ask about a row many times; the owner's
    // filter is called once. Mutable because filterAcceptsRow is const.
    mutable std::map<QString, bool> fDecided;
};

void Deliver(NavDialogRef d);

// The user has answered: the sheet goes, and the owner hears of it from the loop.
void Finish(NavDialogRef d, NavUserAction action, const QStringList& chosen, const QString& saveName) {
    if (!IsLive(d) || d->answered)
        return;
    // Set before the sheet is hidden, so a Cancel raised by the hiding finds the question already
    // answered.
    d->answered = true;
    d->action = action;
    d->chosen = chosen;
    d->saveName = saveName;
    HideSheetWindow(d->window);
    // The owner may dispose of the dialog in its callback, which must not happen inside a signal
    // the dialog is still sending. If the record goes before the timer fires, Deliver finds it no
    // longer live.
    QTimer::singleShot(0, [d] { Deliver(d); });
}

void Cancel(NavDialogRef d) { Finish(d, kNavUserActionCancel, {}, {}); }

void Call(NavDialogRef d, NavEventCallbackMessage message) {
    if (!d->eventProc)
        return;
    // The record lives on the stack, so it is good only for the length of the callback.
    NavCBRec rec{0, d, d->window, d->action};
    try {
        d->eventProc(message, &rec, d->userData);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "navigation: the event callback threw (%s) on message %d; ignored\n", e.what(),
                     static_cast<int>(message));
    } catch (...) {
        std::fprintf(stderr, "navigation: the event callback threw on message %d; ignored\n", static_cast<int>(message));
    }
}

// Frees the record and all it holds. It leaves Live first, so anything set off by the teardown
// sees a dead handle; signals, proxy and event handler are then cut off before the window goes.
void Destroy(NavDialogRef d) {
    Live().erase(d);
    if (d->files) {
        // Nothing of the dialog may reach a record that is gone.
        QObject::disconnect(d->files, nullptr, nullptr, nullptr);
        if (d->model)
            QObject::disconnect(d->model, nullptr, d->files, nullptr);
    }
    if (d->proxy)
        d->proxy->Forget();
    // The handler carries the record as its data, so it is removed while the record still exists.
    if (d->handler)
        RemoveEventHandler(d->handler);
    if (d->window) {
        HideSheetWindow(d->window);
        DisposeWindow(d->window);
    }
    // Balances the CFRetain in Make.
    if (d->options.saveFileName)
        CFRelease(d->options.saveFileName);
    delete d;
}

// Sends the user action, then the terminate message. If the owner disposes of the dialog during
// the first, NavDialogDispose sets disposeLater, the second is skipped and the record is destroyed
// at the end.
void Deliver(NavDialogRef d) {
    if (!IsLive(d))
        return;
    d->delivering = true;
    Call(d, kNavCBUserAction);
    // A dialog disposed of in its user action hears nothing more.
    if (!d->disposeLater)
        Call(d, kNavCBTerminate);
    d->delivering = false;
    if (d->disposeLater)
        Destroy(d);
}

QString CurrentFolder(NavDialogRef d) {
    return d->files ? Clean(d->files->directory().absolutePath()) : QString();
}

// What the dialog accepted, as it accepted it (the selection may change as it closes).
void AnswerFromFileDialog(NavDialogRef d, const QStringList& selected) {
    if (!IsLive(d) || !d->files)
        return;
    switch (d->kind) {
    case Kind::GetFile:
        Finish(d, kNavUserActionOpen, selected, {});
        break;
    case Kind::PutFile: {
        const QString typed = selected.isEmpty() ? QString() : selected.front();
        // The typed path is split: "/home/u/a.txt" answers folder "/home/u" and name "a.txt". The
        // file need not exist yet, but the folder can be made into an FSRef for the reply.
        const QFileInfo info(typed);
        Finish(d, kNavUserActionSaveAs, {info.absolutePath()}, info.fileName());
        break;
    }
    case Kind::ChooseFolder:
        // With nothing selected, the folder being shown is the choice.
        Finish(d, kNavUserActionChoose, selected.isEmpty() ? QStringList{CurrentFolder(d)} : selected, {});
        break;
    case Kind::ChooseVolume:
        break;
    }
}

// Shows the folder in the file dialog and answers what it lists once the model has read it.
QStringList ListFolder(NavDialogRef d, const QString& folder) {
    QStringList names;
    if (!d->files || !d->model)
        return names;
    const QString dir = Clean(folder);
    // The proxy learns the folder first, so that the rows setDirectory brings in are already put
    // to the filter.
    d->proxy->Show(dir);
    d->files->setDirectory(dir);
    const QModelIndex source = d->model->index(dir);
    if (!source.isValid())
        return names;
    // QFileSystemModel reads folders in the background, so a folder not yet read has no complete
    // list. One already in loaded needs no wait.
    if (!d->loaded.count(dir)) {
        QEventLoop wait;
        QObject::connect(d->model, &QFileSystemModel::directoryLoaded, &wait,
                                           [&wait, dir](const QString& path) {
                                               if (Clean(path) == dir)
                                                   wait.quit();
                                           });
        // A folder the model never finishes (gone, unreadable) must not hold the caller.
        QTimer::singleShot(10000, &wait, &QEventLoop::quit);
        if (d->model->canFetchMore(source))
            d->model->fetchMore(source);
        // Tested again because the folder may have finished loading since the first test. Its
        // signal would then be past, and the loop would sit until the timeout.
        if (!d->loaded.count(dir))
            wait.exec();
        if (!IsLive(d))
            return names;
    }
    // Lets row changes still queued reach the proxy before the rows are counted.
    QApplication::processEvents();
    if (!IsLive(d))
        return names;
    // The index is looked up afresh, since a plain QModelIndex may not outlast the events just
    // processed. Reading through the proxy leaves out what the filter refused.
    const QModelIndex root = d->proxy->mapFromSource(d->model->index(dir));
    for (int row = 0; row < d->proxy->rowCount(root); ++row)
        names << d->proxy->index(row, 0, root).data(QFileSystemModel::FileNameRole).toString();
    return names;
}

// Answers root paths, not names. The list was already filtered when NavDialogRun filled it.
QStringList ListedVolumes(NavDialogRef d) {
    QStringList roots;
    if (d->volumes)
        for (int i = 0; i < d->volumes->count(); ++i)
            roots << d->volumes->item(i)->data(Qt::UserRole).toString();
    return roots;
}

// Once shown, the hook (if any) answers from the event loop, as a person would.
void AskHook(NavDialogRef d) {
    if (!IsLive(d) || d->answered)
        return;
    NavigationQuestion q;
    q.kind = d->kind;
    // Several files are allowed only when opening and only if the option asks for it.
    q.multiple = d->kind == Kind::GetFile && (d->options.optionFlags & kNavAllowMultipleFiles);
    q.saveName = d->kind == Kind::PutFile && d->options.saveFileName ? QStringFromCF(d->options.saveFileName) : QString();
    // The hook may call this repeatedly, and ListFolder can run events, so the dialog may be gone
    // by a later call; it then gets an empty list.
    q.list = [d](const QString& folder) {
        if (!IsLive(d))
            return QStringList();
        return d->kind == Kind::ChooseVolume ? ListedVolumes(d) : ListFolder(d, folder);
    };
    InteractionRequest req;
    req.kind = InteractionRequest::Navigation;
    req.window = d->options.parentWindow;
    // q is on this stack frame, so the request may point to it only during the call below.
    req.navigation = &q;
    const SInt32 answer = AskInteractionHook(req);
    // A negative answer leaves the sheet to the user. The record is tested again because listing
    // folders for the hook can run events in which it is answered or disposed of.
    if (answer < 0 || !IsLive(d) || d->answered)
        return;
    QStringList chosen;
    for (const QString& path : q.chosen)
        chosen << Clean(path);
    // Zero cancels; a positive answer accepts what the hook put in q.
    if (answer == 0) {
        Cancel(d);
        return;
    }
    switch (d->kind) {
    case Kind::GetFile:
        // A single-file dialog keeps the first path: two chosen files become one.
        if (!q.multiple && chosen.size() > 1)
            chosen = chosen.mid(0, 1);
        if (chosen.isEmpty())
            Cancel(d);
        else
            Finish(d, kNavUserActionOpen, chosen, {});
        break;
    case Kind::PutFile:
        // Here the chosen path is the folder itself, unlike the dialog's full file path. The name
        // starts as the one from the options unless the hook changed it.
        Finish(d, kNavUserActionSaveAs, {chosen.isEmpty() ? CurrentFolder(d) : chosen.front()}, q.saveName);
        break;
    case Kind::ChooseFolder:
        Finish(d, kNavUserActionChoose, {chosen.isEmpty() ? CurrentFolder(d) : chosen.front()}, {});
        break;
    case Kind::ChooseVolume:
        // There is no current folder to fall back on here, so an empty choice cancels.
        if (chosen.isEmpty())
            Cancel(d);
        else
            Finish(d, kNavUserActionChoose, chosen.mid(0, 1), {});
        break;
    }
}

// The window manager's close of the sheet is Cancel.
OSStatus SheetHandler(EventHandlerCallRef, EventRef e, void* data) {
    // Zeroed first, so if the parameter cannot be read the command does not match Cancel and the
    // event is passed on.
    HICommand cmd{};
    GetEventParameter(e, kEventParamDirectObject, typeHICommand, nullptr, sizeof cmd, nullptr, &cmd);
    if (cmd.commandID != kHICommandCancel)
        return eventNotHandledErr;
    Cancel(static_cast<NavDialogRef>(data));
    return noErr;
}

// Builds the record, a hidden sheet window and the widgets inside it; nothing is shown until
// NavDialogRun. The handle is given out only at the end, so a failed call leaves null in it.
OSStatus Make(Kind kind, const NavDialogCreationOptions* options, NavEventUPP eventProc,
              NavObjectFilterUPP filter, void* userData, NavDialogRef* out) {
    if (!options || !out)
        return paramErr;
    *out = nullptr;
    EnsureApplication();
    auto* d = new OpaqueNavDialogRef;
    d->kind = kind;
    d->options = *options;
    // The options are copied, but the string is shared, so the record keeps its own reference
    // until Destroy.
    if (d->options.saveFileName)
        CFRetain(d->options.saveFileName);
    d->eventProc = eventProc;
    d->filter = filter;
    d->userData = userData;
    const bool files = kind != Kind::ChooseVolume;
    // A Rect is top, left, bottom, right: the file sheet is 620 wide and 420 high, the volume
    // sheet 360 by 260.
    Rect bounds{0, 0, static_cast<SInt16>(files ? 420 : 260), static_cast<SInt16>(files ? 620 : 360)};
    if (OSStatus err = CreateNewWindow(kSheetWindowClass, 0, &bounds, &d->window)) {
        delete d;
        return err;
    }
    const EventTypeSpec command = {kEventClassCommand, kEventCommandProcess};
    InstallEventHandler(GetWindowEventTarget(d->window), SheetHandler, 1, &command, d, &d->handler);
    auto* host = static_cast<QWidget*>(WindowQWidget(d->window));
    auto* layout = new QVBoxLayout(host);
    layout->setContentsMargins(0, 0, 0, 0);
    // Cancel and Finish ignore records not in this set, so it is joined before any signal is
    // connected.
    Live().insert(d);
    if (files) {
        auto* dialog = new QFileDialog(host);
        // Plain widget flags make the dialog part of the sheet instead of a window of its own.
        dialog->setWindowFlags(Qt::Widget);
        // A proxy model works only with Qt's own dialog, so this must come before setProxyModel.
        dialog->setOption(QFileDialog::DontUseNativeDialog);
        d->proxy = new FilterProxy(d, dialog);
        dialog->setProxyModel(d->proxy);
        // setProxyModel has given the proxy the dialog's model as its source, so the model can be
        // read only from here on.
        d->model = qobject_cast<QFileSystemModel*>(d->proxy->sourceModel());
        if (d->model)
            QObject::connect(d->model, &QFileSystemModel::directoryLoaded, dialog,
                             [d](const QString& path) { d->loaded.insert(Clean(path)); });
        // When the user moves to another folder, the filter follows and its old decisions are
        // dropped.
        QObject::connect(dialog, &QFileDialog::directoryEntered, dialog,
                         [d](const QString& path) { d->proxy->Show(path); });
        switch (kind) {
        case Kind::GetFile:
            dialog->setFileMode((options->optionFlags & kNavAllowMultipleFiles) ? QFileDialog::ExistingFiles
                                                                                 : QFileDialog::ExistingFile);
            break;
        case Kind::PutFile:
            dialog->setAcceptMode(QFileDialog::AcceptSave);
            dialog->setFileMode(QFileDialog::AnyFile);
            break;
        case Kind::ChooseFolder:
            dialog->setFileMode(QFileDialog::Directory);
            dialog->setOption(QFileDialog::ShowDirsOnly);
            break;
        case Kind::ChooseVolume:
            break;
        }
        const QString home = Clean(QDir::homePath());
        d->proxy->Show(home);
        dialog->setDirectory(home);
        // The name is the file's name as typed: no extension is added or taken away.
        if (kind == Kind::PutFile && options->saveFileName)
            dialog->selectFile(QStringFromCF(options->saveFileName));
        QObject::connect(dialog, &QFileDialog::filesSelected, dialog,
                         [d](const QStringList& selected) { AnswerFromFileDialog(d, selected); });
        QObject::connect(dialog, &QDialog::rejected, dialog, [d] { Cancel(d); });
        layout->addWidget(dialog);
        d->files = dialog;
    } else {
        // Stays empty until NavDialogRun, so it shows the volumes mounted at that time.
        auto* list = new QListWidget(host);
        auto* buttons = new QHBoxLayout;
        auto* cancel = new QPushButton(QStringLiteral("Cancel"), host);
        auto* choose = new QPushButton(QStringLiteral("Choose"), host);
        choose->setDefault(true);
        // Escape presses it (the layer's dialog keys).
        cancel->setProperty("vardoCancel", true);
        buttons->addStretch();
        buttons->addWidget(cancel);
        buttons->addWidget(choose);
        layout->addWidget(list);
        layout->addLayout(buttons);
        // Shared by the button and the double click; with no volume selected it does nothing and
        // the sheet stays up.
        auto pick = [d] {
            if (IsLive(d) && d->volumes && d->volumes->currentItem())
                Finish(d, kNavUserActionChoose, {d->volumes->currentItem()->data(Qt::UserRole).toString()}, {});
        };
        QObject::connect(choose, &QPushButton::clicked, list, pick);
        QObject::connect(list, &QListWidget::itemDoubleClicked, list, pick);
        QObject::connect(cancel, &QPushButton::clicked, list, [d] { Cancel(d); });
        d->volumes = list;
    }
    *out = d;
    return noErr;
}

} // namespace

namespace vardo::hit {

std::vector<MountedVolume> MountedVolumes() {
    // The file layer's volumes, so that the list and FSGetVolParms on what it offers agree.
    std::vector<MountedVolume> out;
    for (const files::VolumeEntry& v : files::Volumes())
        out.push_back({v.name, v.point});
    return out;
}

// An empty function takes the test source away again. Otherwise the list is called each time the
// file layer asks its source, so a test can change what is mounted between calls.
void SetMountedVolumesForTesting(std::function<std::vector<MountedVolume>()> list) {
    if (!list) {
        files::SetVolumeSource(nullptr);
        return;
    }
    files::SetVolumeSource([list = std::move(list)] {
        std::vector<files::VolumeEntry> out;
        for (const MountedVolume& v : list())
            out.push_back({v.root, v.name, std::string(), false, false});
        return out;
    });
}

} // namespace vardo::hit

OSStatus NavGetDefaultDialogCreationOptions(NavDialogCreationOptions* outOptions) {
    if (!outOptions)
        return paramErr;
    *outOptions = NavDialogCreationOptions{};
    outOptions->version = kNavDialogCreationOptionsVersion;
    outOptions->optionFlags = kNavDefaultNavDlogOptions;
    // NavDialogRun accepts only window modality with a parent window, so a caller starting from
    // these defaults must set both.
    outOptions->modality = kWindowModalityAppModal;
    return noErr;
}

OSStatus NavCreateGetFileDialog(const NavDialogCreationOptions* options, NavTypeListHandle, NavEventUPP eventProc,
                                NavPreviewUPP, NavObjectFilterUPP filterProc, void* userData, NavDialogRef* outDialog) {
    return Make(Kind::GetFile, options, eventProc, filterProc, userData, outDialog);
}

OSStatus NavCreatePutFileDialog(const NavDialogCreationOptions* options, OSType fileType, OSType fileCreator,
                                NavEventUPP eventProc, void* userData, NavDialogRef* outDialog) {
    OSStatus err = Make(Kind::PutFile, options, eventProc, nullptr, userData, outDialog);
    // The handle is valid only after success, so the type and creator are stored only then.
    if (err == noErr) {
        (*outDialog)->fileType = fileType;
        (*outDialog)->creator = fileCreator;
    }
    return err;
}

OSStatus NavCreateChooseFolderDialog(const NavDialogCreationOptions* options, NavEventUPP eventProc,
                                     NavObjectFilterUPP filterProc, void* userData, NavDialogRef* outDialog) {
    return Make(Kind::ChooseFolder, options, eventProc, filterProc, userData, outDialog);
}

OSStatus NavCreateChooseVolumeDialog(const NavDialogCreationOptions* options, NavEventUPP eventProc,
                                     NavObjectFilterUPP filterProc, void* userData, NavDialogRef* outDialog) {
    return Make(Kind::ChooseVolume, options, eventProc, filterProc, userData, outDialog);
}

// Returns as soon as the sheet is up. The answer comes later through the event callback, and
// NavDialogGetReply then gives the selection.
OSStatus NavDialogRun(NavDialogRef d) {
    if (!IsLive(d) || d->running)
        return paramErr;
    WindowRef parent = d->options.parentWindow;
    if (d->options.modality != kWindowModalityWindowModal || !parent)
        return paramErr;
    // Filled on each attempt and cleared first: a run whose sheet failed to show may be tried
    // again, and the volumes must not appear twice.
    if (d->volumes) {
        // Each mounted volume is offered to the filter as its root folder.
        d->volumes->clear();
        for (const MountedVolume& v : MountedVolumes()) {
            const QString root = QFile::decodeName(QByteArray::fromStdString(v.root));
            if (!Offer(d, root))
                continue;
            auto* item = new QListWidgetItem(QString::fromStdString(v.name), d->volumes);
            // The root path travels with the item; the choice and ListedVolumes read it from here,
            // while the name is only for display.
            item->setData(Qt::UserRole, root);
        }
        if (d->volumes->count() > 0)
            d->volumes->setCurrentRow(0);
    }
    if (OSStatus err = ShowSheetWindow(d->window, parent))
        return err;
    // Set only after the sheet is shown, so a failed run can be repeated.
    d->running = true;
    // Deferred, so the caller has its result back before a hook can answer.
    QTimer::singleShot(0, [d] { AskHook(d); });
    return noErr;
}

NavUserAction NavDialogGetUserAction(NavDialogRef d) { return IsLive(d) ? d->action : kNavUserActionNone; }

// Can be called once there is an answer; before that it gives paramErr, and after a cancel
// userCanceledErr. The reply is reset first, so NavDisposeReply can be used on it whichever way
// this returns.
OSStatus NavDialogGetReply(NavDialogRef d, NavReplyRecord* reply) {
    if (!IsLive(d) || !reply)
        return paramErr;
    *reply = NavReplyRecord{};
    AEInitializeDesc(&reply->selection);
    if (!d->answered)
        return paramErr;
    if (OSErr err = AECreateList(nullptr, 0, false, &reply->selection))
        return err;
    if (d->action == kNavUserActionCancel)
        return userCanceledErr;
    for (const QString& path : d->chosen) {
        FSRef ref;
        const QByteArray bytes = QFile::encodeName(path);
        if (OSErr err = FSPathMakeRef(reinterpret_cast<const UInt8*>(bytes.constData()), &ref, nullptr))
            return err;
        // Alias files and links chosen are handed over as what they stand for.
        if (d->action != kNavUserActionSaveAs) {
            FSRef resolved = ref;
            Boolean isFolder = false, wasAliased = false;
            if (FSResolveAliasFileWithMountFlags(&resolved, true, &isFolder, &wasAliased, kResolveAliasFileNoUI) == noErr)
                ref = resolved;
        }
        // Index 0 appends, so the list keeps the order of the choice.
        if (OSErr err = AEPutPtr(&reply->selection, 0, typeFSRef, &ref, sizeof ref))
            return err;
    }
    if (d->action == kNavUserActionSaveAs)
        reply->saveFileName = CFStringFromQ(d->saveName);
    // Set last, so a reply cut short by an error stays marked invalid.
    reply->validRecord = true;
    return noErr;
}

// Leaves the record empty, so a second call finds no string to release.
OSStatus NavDisposeReply(NavReplyRecord* reply) {
    if (!reply)
        return paramErr;
    AEDisposeDesc(&reply->selection);
    if (reply->saveFileName)
        CFRelease(reply->saveFileName);
    *reply = NavReplyRecord{};
    AEInitializeDesc(&reply->selection);
    return noErr;
}

// A dialog disposed of before its answer is delivered goes without any callback: a Deliver still
// queued finds it no longer live. A second dispose does nothing.
void NavDialogDispose(NavDialogRef d) {
    if (!IsLive(d) || d->disposeLater)
        return;
    if (d->delivering) {
        d->disposeLater = true;
        return;
    }
    Destroy(d);
}

WindowRef NavDialogGetWindow(NavDialogRef d) { return IsLive(d) ? d->window : nullptr; }
