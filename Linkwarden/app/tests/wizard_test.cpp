// The wizard's real window offscreen against the simulated camera: the start-up checks, the
// walk through the detail mode to a written registration (the camera's own slot bytes checked),
// the print-out read back, the step colours and the registrations table by pixel, deleting a
// registration, the glossary under the pointer and the Quit item following the close box.
#include "Linkwarden/app/tests/support/WizardFixture.h"
#include "testing/support/MissingTool.h"

namespace {

// Every way the start-up can end before the wizard runs: the alert, then the quit sequence.
TEST_F(Wizard, StartUpChecksAsATable) {
    struct Row {
        const char* what;
        const char* guid;
        int index;
        const char* alert;
    };
    const Row rows[] = {
        {"no initiator GUID", nullptr, 0, "cannot start"},
        {"no launch event", "0a1b2c3d-4e5f-6a7b-8c9d-aabbccddeeff", -1, "from the camera import program"},
        {"index past the list", "0a1b2c3d-4e5f-6a7b-8c9d-aabbccddeeff", 3, "could not be reached"},
        {"a camera that pairs", "0a1b2c3d-4e5f-6a7b-8c9d-aabbccddeeff", 0, nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        CFPreferencesSetValue(CFSTR("InitiatorGUID"), nullptr, CFSTR("com.vardo.Lookout"), kCFPreferencesAnyUser,
                              kCFPreferencesCurrentHost);
        if (row.guid)
            SetGUID(row.guid);
        g_cameraIndex = row.index;
        alerts.clear();
        gTerminations = 0;
        Launch();
        EXPECT_EQ(Current(), "D_Start");
        if (row.alert) {
            ASSERT_EQ(alerts.size(), 1u);
            EXPECT_NE(alerts[0].find(row.alert), std::string::npos) << alerts[0];
            EXPECT_EQ(gTerminations, 1);
            EXPECT_FALSE(Get<NSWindow>("dlgMain")->isVisible());
        } else {
            EXPECT_TRUE(alerts.empty()) << alerts[0];
            EXPECT_EQ(gTerminations, 0);
            EXPECT_TRUE(Get<NSWindow>("dlgMain")->isVisible());
            NSApp->terminate(nullptr);
        }
        EXPECT_EQ(Completed(), "") << "nothing written, no PairingComplete";
        Dismiss();
    }
}

// The detail mode through to a written registration: the camera's slot holds the setting and
// this computer's GUID, the summary lists it, the print-out reads it back, and the quit sends
// PairingComplete after the write.
TEST_F(Wizard, DetailModeWritesARegistrationIntoAFreeSlot) {
    SetGUID("0a1b2c3d-4e5f-6a7b-8c9d-aabbccddeeff");
    Launch();
    ASSERT_EQ(Current(), "D_Start");
    EXPECT_FALSE(Enabled("btnPrev"));
    EXPECT_TRUE(Get<NSWindow>("dlgMain")->isCloseButtonEnabled());
    DetailSettings("field-net");
    Click("btnNext");
    ASSERT_EQ(Current(), "D4_2_1");
    EXPECT_EQ(Get<NSTextField>("d421_editRegName")->stringValue()->UTF8String(), "Computer-1");
    const std::string confirm = Get<NSTextView>("d421_txtvRegContents")->string()->UTF8String();
    EXPECT_NE(confirm.find("field-net"), std::string::npos) << confirm;
    EXPECT_NE(confirm.find("field-key-2024"), std::string::npos) << confirm;
    EXPECT_TRUE(Slot(1).empty());
    Click("btnNext");
    ASSERT_EQ(Current(), "D4_3") << (alerts.empty() ? "" : alerts[0]);
    const Bytes record = Slot(1);
    ASSERT_EQ(record.size(), pairing::kRecordSize);
    EXPECT_EQ(Field(record, pairing::kSSID, pairing::kSSIDField), "field-net");
    EXPECT_EQ(Field(record, pairing::kName, pairing::kNameField), "Computer-1");
    EXPECT_EQ(Field(record, pairing::kKey, pairing::kKeyField), "field-key-2024");
    std::string uuid;
    ASSERT_TRUE(pairing::UUIDConvUUIDArray2String(record.data() + pairing::kHeaderSize + pairing::kUUID, &uuid));
    EXPECT_EQ(uuid, "{0A1B2C3D-4E5F-6A7B-8C9D-AABBCCDDEEFF}");
    EXPECT_FALSE(Enabled("btnPrev")) << "the camera has changed";
    EXPECT_FALSE(Get<NSWindow>("dlgMain")->isCloseButtonEnabled());

    const std::string summary = Get<NSTextView>("d43_txtvRegContents")->string()->UTF8String();
    EXPECT_NE(summary.find("00-1E-8F-0A-0B-0C"), std::string::npos) << summary;
    if (vardo::test::ToolInstalled("pdftotext")) {
        const std::string pdf = dir / "summary.pdf";
        vardo::ak::SetPrintPanelHookForTesting([&](QPrinter& printer) {
            printer.setOutputFormat(QPrinter::PdfFormat);
            printer.setOutputFileName(QString::fromStdString(pdf));
            return true;
        });
        Click("d43_btnPrint");
        const std::string text = vardo::test::RunCommand({"pdftotext", "-layout", pdf, "-"}).out;
        EXPECT_NE(text.find("Linkwarden Wireless Setup"), std::string::npos) << text;
        EXPECT_NE(text.find("field-net"), std::string::npos) << text;
        EXPECT_NE(text.find("Computer-1"), std::string::npos) << text;
    }
    EXPECT_EQ(Completed(), "");
    Click("btnNext");
    ASSERT_EQ(Current(), "D5");
    EXPECT_EQ(Get<NSButton>("btnNext")->title()->UTF8String(), "Finish");
    Click("btnNext");
    EXPECT_EQ(gTerminations, 1);
    EXPECT_EQ(Completed(), "1");
}

// The easy mode on the computer's network as NetworkManager's fake reports it (a remembered
// WPA2 network): page "D3_1" with the network's name and security, the key typed, the
// registration written; no secret was asked of NetworkManager.
TEST_F(Wizard, EasyModeTakesTheComputersNetwork) {
    using vardo::test::NetworkManagerFake;
    if (!NetworkManagerFake::Available())
        VARDO_MISSING_TOOL() << "needs a session bus and python3-dbusmock";
    NetworkManagerFake fake;
    const std::string log = dir / "nm-calls.log";
    ASSERT_TRUE(fake.Start(log));
    NetworkManagerFake::AssociatedWifi("field-ap", 2462);
    ASSERT_TRUE(NetworkManagerFake::AddWifiConnection(
        "field-ap", "infrastructure", {{"key-mgmt", "s", {"wpa-psk"}}, {"pairwise", "as", {"1", "ccmp"}}}));
    SetGUID("0a1b2c3d-4e5f-6a7b-8c9d-aabbccddeeff");
    Launch();
    Click("btnNext");
    Click("btnNext");  // easy mode
    ASSERT_EQ(Current(), "D3_1");
    EXPECT_EQ(Get<NSTextField>("d31_editSSID")->stringValue()->UTF8String(), "field-ap");
    EXPECT_FALSE(Enabled("d31_editSSID"));
    EXPECT_EQ(Get<NSPopUpButton>("d31_cmbNetAuth")->indexOfSelectedItem(), 4);
    EXPECT_TRUE(Get<NSView>("d31_cmbKeyIndex")->isHidden()) << "WPA: no key index";
    EXPECT_FALSE(Enabled("btnNext"));
    Type("d31_editNetKey", "field-ap-key");
    Click("btnNext");
    ASSERT_EQ(Current(), "D4_2_1") << (alerts.empty() ? "" : alerts.back());
    Click("btnNext");
    ASSERT_EQ(Current(), "D4_3") << (alerts.empty() ? "" : alerts.back());
    EXPECT_EQ(Field(Slot(1), pairing::kSSID, pairing::kSSIDField), "field-ap");
    EXPECT_EQ(vardo::test::ReadFile(log).find("GetSecrets"), std::string::npos);
    unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
}

// The easy mode on a computer without a usable wireless network: page "D2", a new ad hoc
// network with a random name and key, written into the camera, and the computer's settings
// shown in their panel (its address, no registration name) before the last page.
TEST_F(Wizard, EasyModeMakesANewAdhocNetwork) {
    setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/vardo-no-bus", 1);
    SetGUID("0a1b2c3d-4e5f-6a7b-8c9d-aabbccddeeff");
    Launch();
    NewAdhocSettings();
    const std::string ssid = Get<NSTextField>("d34_editSSID")->stringValue()->UTF8String();
    const std::string key = Get<NSTextField>("d34_editNetKey")->stringValue()->UTF8String();
    EXPECT_EQ(ssid.rfind("VARDO-WLCAMERA-", 0), 0u) << ssid;
    EXPECT_EQ(key.size(), 13u) << key;
    EXPECT_TRUE(Enabled("btnNext"));
    Click("btnNext");
    ASSERT_EQ(Current(), "D4_2_1") << (alerts.empty() ? "" : alerts.back());
    Click("btnNext");
    ASSERT_EQ(Current(), "D4_3") << (alerts.empty() ? "" : alerts.back());
    const Bytes record = Slot(1);
    ASSERT_EQ(record.size(), pairing::kRecordSize);
    EXPECT_EQ(Field(record, pairing::kSSID, pairing::kSSIDField), ssid);
    EXPECT_EQ(Field(record, pairing::kKey, pairing::kKeyField), key);

    std::string panel;
    bool modal = false;
    QTimer::singleShot(0, [&] {
        modal = NSApp->modalWindow().get() == Get<NSWindow>("pnl_regAlert").get();
        panel = Get<NSTextView>("pnl_regAlert_text")->string()->UTF8String();
        Click("pnl_regAlert_ok");
    });
    Click("btnNext");
    EXPECT_TRUE(modal);
    EXPECT_NE(panel.find(ssid), std::string::npos) << panel;
    EXPECT_NE(panel.find("169.254."), std::string::npos) << panel;
    EXPECT_EQ(panel.find(LWDText("ItemName_RegName")), std::string::npos) << panel;
    EXPECT_EQ(Current(), "D5");
    unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
}

// The step labels show the page's step in orange by pixel, the Quit item follows the close box,
// and closing the window asks first: No keeps the wizard, Yes ends it through the quit sequence.
TEST_F(Wizard, StepColoursQuitItemAndTheClosingQuestion) {
    SetGUID("0a1b2c3d-4e5f-6a7b-8c9d-aabbccddeeff");
    Launch();
    auto steps = [&] {
        std::string on;
        for (const char* l : {"lblStep1", "lblStep2", "lblStep3", "lblStep4"})
            on += OrangePixels(Get<NSView>(l)->widget()) > 10 ? '1' : '0';
        return on;
    };
    Ref<NSMenuItem> quit = Get<NSMenuItem>("quitItem");
    EXPECT_EQ(steps(), "0000");
    EXPECT_TRUE(lw->validateMenuItem(quit.get()));
    Click("btnNext");
    EXPECT_EQ(steps(), "1000");
    EXPECT_EQ(OrangePixels(Get<NSView>("lblStep1Process")->widget()) > 0, true);
    Click("d1_radioDetail");
    Click("btnNext");
    EXPECT_EQ(steps(), "0100");
    EXPECT_EQ(lw->validateMenuItem(quit.get()), Get<NSWindow>("dlgMain")->isCloseButtonEnabled());

    // The glossary follows the pointer over the page's captions.
    QWidget* ssidLabel = Get<NSView>("d3m_lblSSID")->widget();
    QWidget* next = Get<NSView>("btnNext")->widget();
    QTest::mouseMove(next, next->rect().center());  // the rectangles are assumed inside at first
    QApplication::processEvents();
    QTest::mouseMove(ssidLabel, ssidLabel->rect().center());
    QApplication::processEvents();
    EXPECT_EQ(Get<NSTextField>("lblGlossary")->stringValue()->UTF8String(), LWDText("Glossary_SSID"));
    QTest::mouseMove(next, next->rect().center());
    QApplication::processEvents();
    EXPECT_EQ(Get<NSTextField>("lblGlossary")->stringValue()->UTF8String(), "");

    alerts.clear();
    answers = {1};  // No, the default
    Get<NSWindow>("dlgMain")->performClose(nullptr);
    QApplication::processEvents();
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_NE(alerts[0].find("Quit the wireless setup?"), std::string::npos) << alerts[0];
    EXPECT_TRUE(Get<NSWindow>("dlgMain")->isVisible());
    EXPECT_EQ(gTerminations, 0);
    answers = {2};  // Yes
    Get<NSWindow>("dlgMain")->performClose(nullptr);
    QApplication::processEvents();
    EXPECT_FALSE(Get<NSWindow>("dlgMain")->isVisible());
    EXPECT_EQ(gTerminations, 1);
    EXPECT_EQ(Completed(), "") << "nothing written";
}

// A camera whose slots 1 to 3 are taken: the deletion page (row 0 grey), a deletion answered No
// then Yes, and the new registration in the slot freed.
class FullCamera : public Wizard {
protected:
    void PrepareCard() override {
        Registration(1, "office-net", "Office", 0);
        Registration(2, "home-net", "Home", 0);
        Registration(3, "print-net", "Printer", 1);
    }
};

TEST_F(FullCamera, ARegistrationIsDeletedBeforeTheNewOneIsWritten) {
    SetGUID("0a1b2c3d-4e5f-6a7b-8c9d-aabbccddeeff");
    Launch();
    const Bytes office = Slot(1), home = Slot(2);
    ASSERT_FALSE(office.empty());
    DetailSettings("field-net");
    Click("btnNext");
    ASSERT_EQ(Current(), "D4_2_1_0");
    auto* table = qobject_cast<QTableView*>(Get<NSView>("d420_tblvRegContents")->widget());
    ASSERT_TRUE(table);
    ASSERT_EQ(table->model()->rowCount(), 4);
    EXPECT_EQ(table->model()->index(1, 0).data().toString().toStdString(), "Office");
    EXPECT_EQ(table->model()->index(3, 2).data().toString().toStdString(), LWDText("ConnectTo_Printer"));
    EXPECT_EQ(Get<NSTableView>("d420_tblvRegContents")->selectedRow(), 1);
    const QImage image = table->viewport()->grab().toImage();
    auto darkest = [&](int row) {
        const QRect r = table->visualRect(table->model()->index(row, 0));
        int best = 255;
        for (int y = r.top(); y <= r.bottom(); ++y)
            for (int x = r.left(); x <= r.right(); ++x)
                best = std::min(best, qGray(image.pixel(x, y)));
        return best;
    };
    EXPECT_GE(darkest(0), 100) << "row 0 grey";
    EXPECT_FALSE(Enabled("btnNext"));
    EXPECT_TRUE(Enabled("btnPrev"));

    answers = {1};  // No
    Click("d420_btnDelete");
    EXPECT_EQ(Slot(1), office);
    EXPECT_FALSE(Enabled("btnNext"));
    answers = {2};  // Yes
    Click("d420_btnDelete");
    EXPECT_NE(Slot(1), office);
    EXPECT_EQ(Slot(2), home);
    EXPECT_TRUE(Enabled("btnNext"));
    EXPECT_FALSE(Enabled("btnPrev"));
    EXPECT_FALSE(Enabled("btnGoStart"));
    Click("btnNext");
    ASSERT_EQ(Current(), "D4_2_1");
    EXPECT_FALSE(Enabled("btnPrev")) << "a deletion cannot be undone";
    Click("btnNext");
    ASSERT_EQ(Current(), "D4_3") << (alerts.empty() ? "" : alerts.back());
    EXPECT_EQ(Field(Slot(1), pairing::kSSID, pairing::kSSIDField), "field-net");
    EXPECT_EQ(Slot(2), home);
}

// The edit mode: a cancelled edit and an edit the camera refuses (the same registration as
// another slot's) both leave the slot's bytes as they were; an accepted one changes them and
// leaves only Next.
TEST_F(FullCamera, EditsInTheRegistrationDialog) {
    SetGUID("0a1b2c3d-4e5f-6a7b-8c9d-aabbccddeeff");
    Launch();
    const Bytes office = Slot(1);
    Click("btnNext");
    Click("d1_chkEdit");
    EXPECT_FALSE(Enabled("d1_radioMode"));
    Click("btnNext");
    ASSERT_EQ(Current(), "D4_2_2");
    EXPECT_FALSE(Enabled("btnNext")) << "computers' registrations: nothing edited yet";
    EXPECT_EQ(Get<NSTextField>("d422_lblCameraAdd")->stringValue()->UTF8String(), "00-1E-8F-0A-0B-0C");

    auto inDialog = [&](std::function<void()> act) {
        QTimer::singleShot(0, [&, act] {
            EXPECT_EQ(NSApp->modalWindow().get(), Get<NSWindow>("pnl_regModal").get());
            EXPECT_EQ(Get<NSTextField>("rm_editRegName")->stringValue()->UTF8String(), "Office");
            act();
            // A dialog the step left open fails the test instead of hanging it.
            if (NSApp->modalWindow()) {
                ADD_FAILURE() << "the dialog is still open; alerts: " << alerts.size();
                NSApp->stopModalWithCode(kLWDModalCancelled);
            }
        });
        Click("d422_btnEdit");
    };
    inDialog([&] {
        Type("rm_editSSID", "-x");
        Click("rm_btnCancel");
    });
    EXPECT_EQ(Slot(1), office);
    EXPECT_TRUE(Enabled("btnPrev"));

    // The same registration as slot 2's: refused, the old one put back byte for byte.
    inDialog([&] {
        auto* name = qobject_cast<QLineEdit*>(Get<NSView>("rm_editRegName")->widget());
        name->selectAll();
        QTest::keyClicks(name, "Home");
        auto* ssid = qobject_cast<QLineEdit*>(Get<NSView>("rm_editSSID")->widget());
        ssid->selectAll();
        QTest::keyClicks(ssid, "home-net");
        // Changing the name of a WPA setting read from the camera empties its key.
        EXPECT_EQ(Get<NSTextField>("rm_editNetKey")->stringValue()->UTF8String(), "");
        Type("rm_editNetKey", "other-key-5678");
        alerts.clear();
        Click("rm_btnOK");
        EXPECT_EQ(alerts.size(), 1u);
        if (!alerts.empty()) {
            EXPECT_EQ(alerts[0], LWDText("ErrMes_FailedSetSameReg"));
        }
        EXPECT_EQ(Slot(1), office);
        Click("rm_btnCancel");
    });
    EXPECT_EQ(Slot(1), office);

    inDialog([&] {
        Type("rm_editSSID", "-new");
        EXPECT_EQ(Get<NSTextField>("rm_editNetKey")->stringValue()->UTF8String(), "");
        Type("rm_editNetKey", "office-key-99");
        Click("rm_btnOK");
    });
    EXPECT_NE(Slot(1), office);
    EXPECT_EQ(Field(Slot(1), pairing::kSSID, pairing::kSSIDField), "office-net-new");
    EXPECT_FALSE(Enabled("btnPrev"));
    EXPECT_TRUE(Enabled("btnNext"));
    Click("btnNext");
    EXPECT_EQ(Current(), "D5");
}

// Escape and Ctrl+. (Command-period) are the registration dialog's Cancel: the dialog ends, the
// slot keeps its bytes and the page still offers every way back.
TEST_F(FullCamera, EscapeAndCtrlPeriodCancelTheRegistrationDialog) {
    SetGUID("0a1b2c3d-4e5f-6a7b-8c9d-aabbccddeeff");
    Launch();
    const Bytes office = Slot(1);
    Click("btnNext");
    Click("d1_chkEdit");
    Click("btnNext");
    ASSERT_EQ(Current(), "D4_2_2");
    for (const auto& [key, mods] : {std::pair{Qt::Key_Escape, Qt::KeyboardModifiers()},
                                    std::pair{Qt::Key_Period, Qt::KeyboardModifiers(Qt::ControlModifier)}}) {
        SCOPED_TRACE(key == Qt::Key_Escape ? "Escape" : "Ctrl+.");
        bool ran = false;
        QTimer::singleShot(0, [&, key = key, mods = mods] {
            ran = true;
            EXPECT_EQ(NSApp->modalWindow().get(), Get<NSWindow>("pnl_regModal").get());
            Type("rm_editSSID", "-x");
            auto* field = qobject_cast<QLineEdit*>(Get<NSView>("rm_editSSID")->widget());
            QTest::keyClick(field, key, mods);
            if (NSApp->modalWindow()) {
                ADD_FAILURE() << "the key left the dialog open";
                NSApp->stopModalWithCode(kLWDModalCancelled);
            }
        });
        Click("d422_btnEdit");
        EXPECT_TRUE(ran);
        EXPECT_EQ(Slot(1), office);
        EXPECT_TRUE(Enabled("btnPrev")) << "nothing was edited";
        EXPECT_TRUE(Enabled("d422_btnEdit"));
    }
}

} // namespace
