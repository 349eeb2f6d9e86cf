// Printing views through the print panel's hook into PDF files read back by poppler's tools,
// and the document class used as a plain helper.
#include "appkit/AppKit.h"
#include "testing/support/MissingTool.h"
#include "testing/support/TestSupport.h"

#include <QImage>
#include <QPrinter>
#include <QTextEdit>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <string>

namespace {

using vardo::test::FileExists;
using vardo::test::ReadFile;
using vardo::test::RunCommand;

// A text view whose print job is named after the program, as the wizard's summary view is.
class SummaryView : public NSView {
public:
    Ref<NSString> printJobTitle() override { return NSString::stringWithUTF8String("Camera summary"); }
    const char* className() const override { return "SummaryView"; }
};

// A grey view with a black square in its bottom-left corner.
class SquareView : public NSView {
public:
    void drawRect(NSRect) override {
        NSColor::colorWithDeviceRed(0.5, 0.5, 0.5, 1)->set();
        NSRectFill(bounds());
        NSColor::blackColor()->set();
        NSRectFill(NSMakeRect(0, 0, 100, 100));
    }
    const char* className() const override { return "SquareView"; }
};

bool HavePoppler() { return vardo::test::ToolInstalled("pdftotext") && vardo::test::ToolInstalled("pdfinfo"); }

class Printing : public ::testing::Test {
protected:
    void SetUp() override {
        vardo::hit::InitializeUserInterface();
        text = New<SummaryView>();
        auto* edit = new QTextEdit;
        edit->resize(400, 500);
        edit->setPlainText(QStringLiteral("------\nSSID : field-net\nChannel : 11\n------\n"));
        text->attachWidget(edit);
        NSPrintInfo::sharedPrintInfo()->setHorizontallyCentered(NO);
        NSPrintInfo::sharedPrintInfo()->setVerticallyCentered(NO);
    }
    void TearDown() override {
        vardo::ak::SetPrintPanelHookForTesting(nullptr);
        delete text->widget();
    }
    // The panel answers `accept` after pointing the printer at path.
    void Panel(const std::string& path, bool accept) {
        vardo::ak::SetPrintPanelHookForTesting([=, this](QPrinter& printer) {
            ++panels;
            printer.setOutputFormat(QPrinter::PdfFormat);
            printer.setOutputFileName(QString::fromStdString(path));
            return accept;
        });
    }
    BOOL Print(NSView* view) {
        Ref<NSPrintOperation> op = NSPrintOperation::printOperationWithView(view, NSPrintInfo::sharedPrintInfo().get());
        op->setShowPanels(YES);
        return op->runOperation();
    }
    vardo::test::TempFolder folder{"appkit-print"};
    Ref<SummaryView> text;
    int panels = 0;
};

TEST_F(Printing, ATextViewPrintsItsTextUnderItsJobTitle) {
    if (!HavePoppler())
        VARDO_MISSING_TOOL() << "poppler-utils is not installed";
    const std::string pdf = folder.Path("summary.pdf");
    Panel(pdf, true);
    EXPECT_EQ(Print(text.get()), YES);
    EXPECT_EQ(panels, 1);
    auto words = RunCommand({"pdftotext", "-layout", pdf, "-"});
    ASSERT_EQ(words.status, 0) << words.err;
    EXPECT_NE(words.out.find("SSID : field-net"), std::string::npos) << words.out;
    EXPECT_NE(words.out.find("Channel : 11"), std::string::npos) << words.out;
    auto info = RunCommand({"pdfinfo", pdf});
    ASSERT_EQ(info.status, 0) << info.err;
    const size_t at = info.out.find("Title:");
    ASSERT_NE(at, std::string::npos) << info.out;
    const std::string line = info.out.substr(at, info.out.find('\n', at) - at);
    EXPECT_EQ(line.substr(line.find_first_not_of(' ', 6)), "Camera summary") << info.out;
    EXPECT_EQ(RunCommand({"sh", "-c", "ls '" + folder.path() + "'"}).out, "summary.pdf\n") << "no work file left";
}

// Cancel prints nothing and leaves a file of that name as it was; a print that cannot be
// written leaves nothing behind.
TEST_F(Printing, CancelOrFailureLeavesTheFolderAsItWas) {
    struct Row {
        const char* why;
        std::string path;
        bool accept;
    };
    const std::string kept = folder.Path("kept.pdf");
    ASSERT_TRUE(vardo::test::WriteFile(kept, "the user's file"));
    const Row rows[] = {
        {"cancel over an existing file", kept, false},
        {"cancel", folder.Path("new.pdf"), false},
        {"a folder that is not there", folder.Path("missing/out.pdf"), true},
    };
    for (const Row& r : rows) {
        Panel(r.path, r.accept);
        EXPECT_EQ(Print(text.get()), NO) << r.why;
    }
    EXPECT_EQ(ReadFile(kept), "the user's file");
    EXPECT_EQ(RunCommand({"sh", "-c", "ls -A '" + folder.path() + "'"}).out, "kept.pdf\n");
}

// A printed summary holds the network's key: the file is its owner's alone (0600) whatever the
// umask, new or printed over a file that others could read, and no work file stays.
TEST_F(Printing, APrintedFileIsItsOwnersAlone) {
    const std::string fresh = folder.Path("new.pdf"), over = folder.Path("over.pdf");
    ASSERT_TRUE(vardo::test::WriteFile(over, "old"));
    ASSERT_EQ(::chmod(over.c_str(), 0644), 0);
    const mode_t saved = ::umask(022);
    for (const std::string& path : {fresh, over}) {
        Panel(path, true);
        EXPECT_EQ(Print(text.get()), YES) << path;
        struct stat st {};
        ASSERT_EQ(::stat(path.c_str(), &st), 0) << path;
        EXPECT_EQ(st.st_mode & 07777, 0600u) << path;
        EXPECT_GT(st.st_size, 3) << path;
    }
    ::umask(saved);
    EXPECT_EQ(RunCommand({"sh", "-c", "ls -A '" + folder.path() + "'"}).out, "new.pdf\nover.pdf\n");
}

// Any other view prints as it draws, y upwards: the black square stands at the bottom left of
// the printed view, not mirrored to the top.
TEST_F(Printing, AViewPrintsWhatItDraws) {
    if (!vardo::test::ToolInstalled("pdftoppm"))
        VARDO_MISSING_TOOL() << "poppler-utils is not installed";
    auto square = New<SquareView>();
    square->initWithFrame(NSMakeRect(0, 0, 300, 200));
    const std::string pdf = folder.Path("square.pdf");
    Panel(pdf, true);
    ASSERT_EQ(Print(square.get()), YES);
    auto r = RunCommand({"pdftoppm", "-r", "96", "-png", "-singlefile", pdf, folder.Path("page")});
    ASSERT_EQ(r.status, 0) << r.err;
    QImage page(QString::fromStdString(folder.Path("page.png")));
    ASSERT_FALSE(page.isNull());
    // The first marked pixel is the view's top-left corner.
    QPoint corner(-1, -1);
    for (int y = 0; y < page.height() && corner.x() < 0; ++y)
        for (int x = 0; x < page.width(); ++x)
            if (qGray(page.pixel(x, y)) < 240) {
                corner = QPoint(x, y);
                break;
            }
    ASSERT_GE(corner.x(), 0) << "the view was printed";
    auto grey = [&](int dx, int dy) { return qGray(page.pixel(corner + QPoint(dx, dy))); };
    EXPECT_LT(grey(50, 150), 64) << "the square at the bottom left";
    EXPECT_GT(grey(50, 50), 96) << "grey above it";
    EXPECT_LT(grey(50, 50), 160);
    EXPECT_GT(grey(150, 150), 96) << "the square is 100 wide";
    EXPECT_GT(grey(310, 100), 240) << "the view is 300 wide";
}

// The document class as the import program uses it: never opened, answering for a document.
TEST(Document, ASubclassAnswersForADocumentNeverOpened) {
    class Helper : public NSDocument {
    public:
        Ref<NSString> windowNibName() override { return NSString::stringWithUTF8String("Helper"); }
        BOOL loadDataRepresentation(NSObject*, const std::string&) override { return YES; }
    };
    auto doc = New<Helper>();
    EXPECT_EQ(doc->windowNibName()->UTF8String(), "Helper");
    EXPECT_FALSE(doc->dataRepresentationOfType("JPEG"));
    EXPECT_EQ(doc->loadDataRepresentation(nullptr, "JPEG"), YES);
    Ref<NSDocument> nil;
    EXPECT_EQ(nil->loadDataRepresentation(nullptr, "JPEG"), NO);
}

} // namespace
