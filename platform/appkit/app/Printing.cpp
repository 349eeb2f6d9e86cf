// Printing a view on Qt's print support, after the print panel (or the hook that stands in for
// it). A text view prints its text as a document; any other view prints as it draws.
#include "appkit/NSPrint.h"

#include "appkit/NSLog.h"

#include <QFileInfo>
#include <QPainter>
#include <QPrintDialog>
#include <QPrinter>
#include <QTextDocument>
#include <QTextEdit>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>
#include <mutex>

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

// A new empty file beside target (made with the permissions a new file gets), or empty.
QString WorkFileBeside(const QString& target) {
    static std::atomic<unsigned> counter{0};
    for (int attempt = 0; attempt < 100; ++attempt) {
        QString name = target + QStringLiteral(".printing-%1-%2").arg(getpid()).arg(counter++);
        int fd = ::open(name.toLocal8Bit().constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            ::close(fd);
            return name;
        }
        if (errno != EEXIST)
            return QString();
    }
    return QString();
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
        // A file appears only whole: print beside it, then put it in place.
        const QString target = printer.outputFormat() == QPrinter::PdfFormat ? printer.outputFileName() : QString();
        QString work;
        if (!target.isEmpty()) {
            work = WorkFileBeside(target);
            if (work.isEmpty()) {
                NSLogLine("print: cannot write beside the chosen file");
                return NO;
            }
            printer.setOutputFileName(work);
        }
        bool printed = false;
        Guarded("print", [&] {
            printed = PrintWidget(widget, printer, fInfo->isHorizontallyCentered(), fInfo->isVerticallyCentered());
        });
        if (work.isEmpty())
            return printed ? YES : NO;
        printer.setOutputFileName(QString());  // closes the output
        if (printed && QFileInfo(work).size() > 0 &&
            std::rename(work.toLocal8Bit().constData(), target.toLocal8Bit().constData()) == 0)
            return YES;
        std::remove(work.toLocal8Bit().constData());
        return NO;
    });
}
