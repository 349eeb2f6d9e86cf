// Printing a view on Qt's print support, after the print panel (or the hook that stands in for
// it). A text view prints its text as a document; any other view prints as it draws.
#include "appkit/NSPrint.h"

#include "appkit/NSLog.h"
#include "files/WorkFile.h"
#include "toolbox/MacErrors.h"

#include <QPainter>
#include <QPrintDialog>
#include <QPrinter>
#include <QTextDocument>
#include <QTextEdit>

#include <mutex>
#include <sys/stat.h>

namespace vardo::ak {
namespace {

std::mutex gHookMutex;
std::function<bool(QPrinter&)>& Hook() {
    static auto* hook = new std::function<bool(QPrinter&)>;
    return *hook;
}

bool AskPanel(QPrinter& printer) {
    std::function<bool(QPrinter&)> hook;
    {
        std::lock_guard<std::mutex> lock(gHookMutex);
        hook = Hook();
    }
    if (hook)
        return hook(printer);
    QPrintDialog dialog(&printer);
    return dialog.exec() == QDialog::Accepted;
}

// Prints the view's widget onto printer; false when nothing could be printed.
bool PrintWidget(QWidget* widget, QPrinter& printer, bool centreH, bool centreV) {
    if (auto* text = qobject_cast<QTextEdit*>(widget)) {
        std::unique_ptr<QTextDocument> copy(text->document()->clone());
        // Printed settings (network names, keys) are typed back by people and copied out of
        // the file: each letter prints as itself, never joined into a ligature.
        QFont font = copy->defaultFont();
        font.setStyleStrategy(QFont::StyleStrategy(font.styleStrategy() | QFont::PreferNoShaping));
        copy->setDefaultFont(font);
        copy->print(&printer);
        return true;
    }
    QPainter painter;
    if (!painter.begin(&printer))
        return false;
    // The view keeps its size on paper: screen pixels scaled to the printer's resolution.
    const double scale = double(printer.logicalDpiX()) / std::max(1, widget->logicalDpiX());
    const QRectF page = printer.pageLayout().paintRectPixels(printer.resolution());
    const QSizeF drawn(widget->width() * scale, widget->height() * scale);
    const double x = centreH ? std::max(0.0, (page.width() - drawn.width()) / 2) : 0;
    const double y = centreV ? std::max(0.0, (page.height() - drawn.height()) / 2) : 0;
    painter.translate(x, y);
    painter.scale(scale, scale);
    widget->render(&painter, QPoint(), QRegion(), QWidget::DrawChildren);
    return painter.end();
}

} // namespace

void SetPrintPanelHookForTesting(std::function<bool(QPrinter&)> hook) {
    std::lock_guard<std::mutex> lock(gHookMutex);
    Hook() = std::move(hook);
}

} // namespace vardo::ak

using namespace vardo::ak;

Ref<NSPrintInfo> NSPrintInfo::sharedPrintInfo() {
    static Ref<NSPrintInfo>* info = new Ref<NSPrintInfo>(New<NSPrintInfo>());
    return *info;
}

Ref<NSPrintOperation> NSPrintOperation::printOperationWithView(NSView* view, NSPrintInfo* info) {
    if (!view)
        return nullptr;
    auto op = New<NSPrintOperation>();
    op->fView = Ref<NSView>(view);
    op->fInfo = info ? Ref<NSPrintInfo>(info) : NSPrintInfo::sharedPrintInfo();
    return op;
}

BOOL NSPrintOperation::runOperation() {
    if (isNil() || !fView)
        return NO;
    Ref<NSString> title = fView->printJobTitle();
    const std::string jobTitle = title ? title->UTF8String() : std::string();
    return Ask([&]() -> BOOL {
        QWidget* widget = fView->widget();
        if (!widget)
            return NO;
        QPrinter printer(QPrinter::HighResolution);
        printer.setDocName(QString::fromStdString(jobTitle));
        if (fShowPanels && !AskPanel(printer))
            return NO;  // cancelled: nothing printed
        // A file appears only whole: print into a work file beside it (a link is followed to
        // its file), then put it in place. What is printed may hold secrets (a network's key):
        // the file is its owner's alone, whatever the umask or the mode of a file it replaces.
        const QString target = printer.outputFormat() == QPrinter::PdfFormat ? printer.outputFileName() : QString();
        vardo::files::WorkFile work;
        if (!target.isEmpty()) {
            if (work.Create(target.toStdString()) != noErr || ::fchmod(work.descriptor(), 0600) != 0) {
                NSLogLine("print: cannot write beside the chosen file");
                return NO;
            }
            printer.setOutputFileName(QString::fromStdString(work.path()));
        }
        bool printed = false;
        Guarded("print", [&] {
            printed = PrintWidget(widget, printer, fInfo->isHorizontallyCentered(), fInfo->isVerticallyCentered());
        });
        if (!work.active())
            return printed ? YES : NO;
        printer.setOutputFileName(QString());  // closes the output
        struct stat st {};
        if (printed && ::fstat(work.descriptor(), &st) == 0 && st.st_size > 0 && work.Commit() == noErr)
            return YES;
        return NO;  // the work file goes with `work`
    });
}
