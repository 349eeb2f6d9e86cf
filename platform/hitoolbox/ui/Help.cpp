// Help books opened in the desktop's viewer and help tags as tool tips.
#include "hitoolbox/ui/UIInternal.h"

#include "corefoundation/CFBundle.h"
#include "corefoundation/CFURL.h"
#include "corefoundation/CFURLFSRef.h"
#include "hitoolbox/Dialogs.h"
#include "hitoolbox/MacHelp.h"
#include "toolbox/MacErrors.h"

#include <QProcess>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QToolTip>
#include <QUrl>

#include <climits>
#include <cstdio>
#include <filesystem>
#include <map>

namespace {

using namespace vardo::hit;

// Folders of registered books by name; registering a name again replaces its folder.
std::map<QString, std::filesystem::path>& Books() {
    static std::map<QString, std::filesystem::path> books;
    return books;
}

// Empty for a null URL, or when the path cannot be had or does not fit the buffer.
std::string PathOf(CFURLRef url) {
    char buffer[PATH_MAX];
    if (!url || !CFURLGetFileSystemRepresentation(url, true, reinterpret_cast<UInt8*>(buffer), sizeof buffer))
        return {};
    return buffer;
}

// The tag shown now, whose content its callback still holds.
struct Tag {
    // Control and callback are kept with the content because the dispose request has to go back to
    // the callback that supplied it.
    ControlRef control = nullptr;
    HMControlContentUPP callback = nullptr;
    HMHelpContentRec content{};
    bool showing = false;
};
Tag& Current() {
    static Tag tag;
    return tag;
}
// An owned copy of the last tag's text. It outlives the tag and is replaced by the next one, or
// becomes null if that has no text.
CFStringRef& LastText() {
    static CFStringRef text = nullptr;
    return text;
}

// Calls the content callback; whatever it throws stays here and counts as no content.
OSStatus Ask(HMControlContentUPP callback, ControlRef control, Point global, HMContentRequest request,
             HMContentProvidedType* provided, HMHelpContentRec* content) {
    try {
        return callback(control, global, request, provided, content);
    } catch (...) {
        std::fprintf(stderr, "help tags: a content callback threw; no tag shown\n");
        return paramErr;
    }
}

void HideTag() {
    Tag& t = Current();
    if (!t.showing)
        return;
    // Cleared before the calls below, which may lead back here through a hide or leave event; the
    // nested call then returns at once and the content is disposed of once only.
    t.showing = false;
    QToolTip::hideText();
    HMContentProvidedType provided = kHMContentNotProvided;
    // The callback gets back the record it filled in, so the tag is reset only after this call.
    Ask(t.callback, t.control, Point{0, 0}, kHMDisposeContent, &provided, &t.content);
    t = Tag{};
}

bool InHotRect(const QPoint& global) {
    // Right and bottom lie outside: a rectangle from 10 to 20 holds 10 to 19.
    const Rect& r = Current().content.absHotRect;
    return global.x() >= r.left && global.x() < r.right && global.y() >= r.top && global.y() < r.bottom;
}

// One filter serves one control, but all of them share the single current tag, so each checks that
// the tag is its own before hiding it on a move or leave.
class TagFilter : public QObject {
public:
    TagFilter(ControlRef control, HMControlContentUPP callback, QObject* parent)
        : QObject(parent), fControl(control), fCallback(callback) {}

protected:
    bool eventFilter(QObject* watched, QEvent* e) override {
        auto* widget = qobject_cast<QWidget*>(watched);
        switch (e->type()) {
        case QEvent::ToolTip: {
            const QPoint global = static_cast<QHelpEvent*>(e)->globalPos();
            if (Current().showing && Current().control == fControl && InHotRect(global))
                return true;  // the tag stays
            // Takes down whichever tag is up, another control's included, so its content is
            // disposed of before new content is asked for. The event is consumed even when no tag
            // follows, which keeps Qt's own tool tip away.
            HideTag();
            Show(widget, global);
            return true;
        }
        case QEvent::MouseMove:
            if (Current().showing && Current().control == fControl &&
                !InHotRect(static_cast<QMouseEvent*>(e)->globalPosition().toPoint()))
                HideTag();
            break;
        case QEvent::Leave:
        case QEvent::Hide:
            if (Current().control == fControl)
                HideTag();
            break;
        default:
            break;
        }
        return false;
    }

private:
    void Show(QWidget* widget, const QPoint& global) {
        HMHelpContentRec content{};
        content.version = kMacHelpVersion;
        // Both entries start as no content, so a callback that fills in only one leaves the other
        // with a defined type.
        content.content[0].contentType = kHMNoContent;
        content.content[1].contentType = kHMNoContent;
        HMContentProvidedType provided = kHMContentNotProvided;
        const Point where{SInt16(global.y()), SInt16(global.x())};
        if (Ask(fCallback, fControl, where, kHMSupplyContent, &provided, &content) != noErr ||
            provided != kHMContentProvided)
            return;
        Tag& t = Current();
        // Marked as showing even when the content is not a string and nothing appears, because the
        // callback has supplied it and is still owed the dispose request.
        t = Tag{fControl, fCallback, content, true};
        CFStringRef text = content.content[0].contentType == kHMCFStringContent ? content.content[0].u.tagCFString : nullptr;
        if (LastText())
            CFRelease(LastText());
        // Copied because the string in the record is the callback's and may go when the content is
        // disposed of.
        LastText() = text ? CFStringCreateCopy(nullptr, text) : nullptr;
        const Rect& r = content.absHotRect;
        // The hot rectangle is in screen coordinates, while showText wants it relative to the
        // widget.
        const QRect hot(widget->mapFromGlobal(QPoint(r.left, r.top)), QSize(r.right - r.left, r.bottom - r.top));
        if (text)
            QToolTip::showText(global, QStringFromCF(text), widget, hot);
    }
    ControlRef fControl;
    HMControlContentUPP fCallback;
};

} // namespace

OSStatus AHRegisterHelpBook(const FSRef* appBundleRef) {
    if (!appBundleRef)
        return paramErr;
    CFURLRef url = CFURLCreateFromFSRef(nullptr, appBundleRef);
    CFBundleRef bundle = url ? CFBundleCreate(nullptr, url) : nullptr;
    if (url)
        CFRelease(url);
    if (!bundle)
        return fnfErr;
    OSStatus result = fnfErr;
    // The name is borrowed from the bundle, the resources URL is owned. Hence the URL is released
    // below and the bundle goes last, after the name has been used.
    auto name = static_cast<CFStringRef>(CFBundleGetValueForInfoDictionaryKey(bundle, CFSTR("CFBundleHelpBookName")));
    CFURLRef resources = CFBundleCopyResourcesDirectoryURL(bundle);
    if (name && CFGetTypeID(name) == CFStringGetTypeID() && resources) {
        const QString book = QStringFromCF(name);
        std::filesystem::path folder = std::filesystem::path(PathOf(resources)) / book.toStdString();
        std::error_code ec;
        // The book's name must be that of an existing folder under the resources; an empty name,
        // one with a slash, or the parent folder is refused. With the error code passed, a failed
        // lookup reads as false instead of throwing.
        if (!book.isEmpty() && !book.contains(QLatin1Char('/')) && book != QLatin1String("..") &&
            std::filesystem::is_directory(folder, ec)) {
            Books()[book] = folder;
            result = noErr;
        }
    }
    if (resources)
        CFRelease(resources);
    CFRelease(bundle);
    return result;
}

namespace {

// The desktop's opener answers only once it has looked for a viewer: when it finds none (or
// is not there), the person is told where the page is instead of nothing happening.
void OpenInViewer(const QString& page) {
    // Holds the page by value, as it runs from a signal after OpenInViewer has returned.
    auto tell = [page] {
        CFStringRef message = CFStringFromQ(QStringLiteral("The help could not be shown."));
        CFStringRef info = CFStringFromQ(
            QStringLiteral("No program to show web pages is set up on this computer. The help page is %1").arg(page));
        DialogRef alert = nullptr;
        if (CreateStandardAlert(kAlertNoteAlert, message, info, nullptr, &alert) == noErr)
            RunStandardAlert(alert, nullptr, nullptr);
        CFRelease(message);
        CFRelease(info);
    };
    auto* opener = new QProcess;
    opener->setProgram(QStringLiteral("xdg-open"));
    opener->setArguments({QUrl::fromLocalFile(page).toString()});
    opener->setStandardOutputFile(QProcess::nullDevice());
    opener->setStandardErrorFile(QProcess::nullDevice());
    QObject::connect(opener, &QProcess::finished, opener, [opener, tell](int code, QProcess::ExitStatus status) {
        // Deleted later, not here, because the process object is still sending this signal.
        opener->deleteLater();
        if (status != QProcess::NormalExit || code != 0)
            tell();
    });
    QObject::connect(opener, &QProcess::errorOccurred, opener, [opener, tell](QProcess::ProcessError error) {
        // Only a failed start comes without a finished signal. Other errors, such as a crash, are
        // left to the handler above, or the person could be told twice.
        if (error != QProcess::FailedToStart)
            return;
        opener->deleteLater();
        tell();
    });
    opener->start();
}

} // namespace

OSStatus AHGotoPage(CFStringRef bookName, CFStringRef path, CFStringRef) {
    if (!bookName || !path)
        return paramErr;
    auto it = Books().find(QStringFromCF(bookName));
    if (it == Books().end())
        return fnfErr;
    const QString page = QString::fromStdString((it->second / QStringFromCF(path).toStdString()).string());
    InteractionRequest req;
    req.kind = InteractionRequest::HelpPage;
    req.message = QUrl::fromLocalFile(page).toString();
    // A negative answer from the hook leaves the page to the viewer. The result is noErr either
    // way, since the viewer reports only later.
    if (AskInteractionHook(req) < 0)
        OpenInViewer(page);
    return noErr;
}

OSStatus HMInstallControlContentCallback(ControlRef control, HMControlContentUPP callback) {
    auto* widget = control ? static_cast<QWidget*>(ControlWidget(control)) : nullptr;
    if (!widget)
        return paramErr;
    // The old callback disposes of its content before its filter goes.
    if (Current().control == control)
        HideTag();
    // One callback per control; the filter dies with the widget.
    static std::map<ControlRef, QPointer<TagFilter>> filters;
    // The guarded pointer turns null when the widget has taken its filter with it, so a filter
    // already gone is not deleted again. A null callback ends after this removal.
    if (QPointer<TagFilter> old = filters[control]) {
        widget->removeEventFilter(old);
        delete old.data();
    }
    filters.erase(control);
    if (callback) {
        // Without tracking, moves arrive only with a button held, and the tag would stay up after
        // the pointer left the hot rectangle.
        widget->setMouseTracking(true);
        auto* filter = new TagFilter(control, callback, widget);
        widget->installEventFilter(filter);
        filters[control] = filter;
    }
    return noErr;
}

namespace vardo::hit {
// Borrowed: the next tag shown releases it, so a caller that keeps it must retain it.
CFStringRef LastHelpTag() { return LastText(); }
bool HelpTagShowing() { return Current().showing; }
} // namespace vardo::hit
