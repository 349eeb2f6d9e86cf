// Printing a view and the document class. A print operation shows the print panel (through a
// hook tests replace with a PDF file), then prints the view on Qt's print support: a text view's
// text as a document, any other view as it draws. The job is named by the view's printJobTitle.
// Files appear whole: a PDF is written beside its name and renamed when complete.
#pragma once

#include "appkit/AppKit.h"

#include <functional>

class QPrinter;

class NSPrintInfo : public NSObject {
public:
    static Ref<NSPrintInfo> sharedPrintInfo();
    void setHorizontallyCentered(BOOL on) { fCentredH = on; }
    BOOL isHorizontallyCentered() const { return fCentredH; }
    void setVerticallyCentered(BOOL on) { fCentredV = on; }
    BOOL isVerticallyCentered() const { return fCentredV; }
    const char* className() const override { return "NSPrintInfo"; }

private:
    std::atomic<BOOL> fCentredH{YES}, fCentredV{YES};
};

class NSPrintOperation : public NSObject {
public:
    static Ref<NSPrintOperation> printOperationWithView(NSView* view, NSPrintInfo* info);
    void setShowPanels(BOOL on) { fShowPanels = on; }
    BOOL showPanels() const { return fShowPanels; }
    // Runs on the main thread: the panel (when shown), then the printing. NO when the user
    // cancelled (nothing is printed) or the printing failed (nothing is left behind).
    BOOL runOperation();
    const char* className() const override { return "NSPrintOperation"; }

private:
    Ref<NSView> fView;
    Ref<NSPrintInfo> fInfo;
    bool fShowPanels = true;
};

namespace vardo::ak {
// Stands in for the print panel: sets the printer up (tests: a PDF file) and answers whether
// the user chose to print. Empty: Qt's print dialog.
void SetPrintPanelHookForTesting(std::function<bool(QPrinter&)> hook);
} // namespace vardo::ak

// A document class the programs subclass as a helper that is never opened as a document.
class NSDocument : public NSObject {
public:
    virtual Ref<NSString> windowNibName() { return nullptr; }
    // The document's contents to save; nil: none.
    virtual Ref<NSObject> dataRepresentationOfType(const std::string& type) { return nullptr; }
    // Takes contents read from a file; NO: not taken.
    virtual BOOL loadDataRepresentation(NSObject* data, const std::string& type) { return NO; }
    const char* className() const override { return "NSDocument"; }
};
