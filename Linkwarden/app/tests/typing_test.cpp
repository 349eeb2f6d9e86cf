// What the user types into the wizard's real window, key by key: the fields' limits and
// character sets while typing, the network key judged per security item when Next is pressed,
// and the address dialog's rule when its OK is pressed.
#include "Linkwarden/app/tests/support/WizardFixture.h"

namespace {

class Typing : public Wizard {
protected:
    void SetUp() override {
        Wizard::SetUp();
        SetGUID("0a1b2c3d-4e5f-6a7b-8c9d-aabbccddeeff");
        Launch();
        Click("btnNext");
        Click("d1_radioDetail");
        Click("btnNext");
        ASSERT_EQ(Current(), "D3_M");
    }
    QLineEdit* Edit(const char* name) {
        auto* e = qobject_cast<QLineEdit*>(Get<NSView>(name)->widget());
        EXPECT_TRUE(e) << name;
        return e;
    }
    // Empties the field with the keyboard (select all, delete), then types the text.
    void Retype(const char* name, const std::string& text) {
        QLineEdit* e = Edit(name);
        e->setFocus();
        QTest::keyClick(e, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(e, Qt::Key_Backspace);
        // Letters beyond ASCII come as a key press that only carries its text, as from an
        // input method.
        for (const QChar c : QString::fromUtf8(text)) {
            if (c.unicode() < 128)
                QTest::keyClick(e, char(c.unicode()));
            else
                QTest::sendKeyEvent(QTest::Click, e, Qt::Key_unknown, QString(c), Qt::NoModifier);
        }
        QApplication::processEvents();
    }
    std::string Shown(const char* name) { return Edit(name)->text().toStdString(); }
    bool AllSelected(const char* name) {
        QLineEdit* e = Edit(name);
        return !e->text().isEmpty() && e->selectedText() == e->text();
    }
    // Runs the address dialog from the settings page; `act` runs inside its modal run and must
    // end it.
    void InAddressDialog(std::function<void()> act) {
        QTimer::singleShot(0, [&, act] {
            EXPECT_EQ(NSApp->modalWindow().get(), Get<NSWindow>("pnl_setIP").get());
            act();
            if (NSApp->modalWindow()) {
                ADD_FAILURE() << "the address dialog is still open";
                NSApp->stopModalWithCode(kLWDModalCancelled);
            }
        });
        Click("d3m_btnIPSetting");
    }
    struct Address {
        int mode = -1;
        uint32_t ip = 1, mask = 1;
        bool operator==(const Address& o) const { return mode == o.mode && ip == o.ip && mask == o.mask; }
    };
    Address Stored() {
        Address a;
        lw->dataManager()->Get_IPmode(&a.mode, nullptr);
        lw->dataManager()->Get_IPaddress(&a.ip, nullptr);
        lw->dataManager()->Get_SubnetMask(&a.mask, nullptr);
        return a;
    }
};

// Each field keeps what is typed, key by key, however long and whatever its letters; Next
// refuses what the camera's record cannot hold with the alert that says why, the field's text
// selected for retyping, and nothing cut or dropped reaches the camera.
TEST_F(Typing, EachFieldKeepsWhatIsTypedAndNextSaysWhatDoesNotFit) {
    const std::string keyAlert = LWDText("ErrMes_InvalidCharNetKey") + "\n\n";
    struct Row {
        const char* field;
        int item;  // the security item chosen first
        std::string typed;
        std::string alert;  // empty: the next page
    };
    const Row rows[] = {
        {"d3m_editSSID", 4, "My Net~!", ""},
        {"d3m_editSSID", 4, std::string(32, 'a'), ""},
        {"d3m_editSSID", 4, std::string(33, 'a'), LWDText("ErrMes_TooLongSSID")},
        {"d3m_editSSID", 4, "Caf\xC3\xA9-\xC3\x9C net", LWDFormatText("ErrMes_InvalidChar", LWDText("ItemName_SSID"))},
        {"d3m_editNetKey", 1, std::string(26, 'F'), ""},
        {"d3m_editNetKey", 1, std::string(28, 'F'), keyAlert + LWDText("ErrMes_InvalidCharWEP")},
        {"d3m_editNetKey", 4, std::string(65, 'k'), keyAlert + LWDText("ErrMes_InvalidCharTKIP")},
        {"d3m_editNetKey", 4, "cl\xC3\xA9-wpa-\xC3\xBCnicode", LWDFormatText("ErrMes_InvalidChar", LWDText("ItemName_NetKey"))},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.field) + " <- " + row.typed);
        Retype("d3m_editSSID", "field-net");
        Pick("d3m_cmbNetAuth", row.item);
        Retype("d3m_editNetKey", row.item == 4 ? "field-key-2024" : "12345");
        Retype(row.field, row.typed);
        EXPECT_EQ(Shown(row.field), row.typed);
        alerts.clear();
        Click("btnNext");
        if (row.alert.empty()) {
            EXPECT_TRUE(alerts.empty()) << alerts[0];
            ASSERT_EQ(Current(), "D4_2_1");
            Click("btnPrev");
            ASSERT_EQ(Current(), "D3_M");
            continue;
        }
        ASSERT_EQ(alerts.size(), 1u);
        EXPECT_EQ(alerts[0], row.alert);
        EXPECT_EQ(Current(), "D3_M");
        EXPECT_TRUE(AllSelected(row.field));
        EXPECT_EQ(Shown(row.field), row.typed) << "the text stays as typed";
    }
    // Clearing a field is always taken.
    Retype("d3m_editSSID", "");
    EXPECT_EQ(Shown("d3m_editSSID"), "");

    // The address fields keep letters and spaces too; OK names the address as malformed.
    InAddressDialog([&] {
        Click("ip_radioManual");
        for (const std::string& text : {std::string("192.168.0.a1"), std::string("1 2"), std::string(16, '.')}) {
            Retype("ip_editIP", text);
            EXPECT_EQ(Shown("ip_editIP"), text);
        }
        Retype("ip_editIP", "192.168.0.a1");
        Retype("ip_editSubnetMask", "255.255.255.0");
        alerts.clear();
        Click("ip_btnOK");
        EXPECT_EQ(alerts, std::vector<std::string>{LWDText("ErrMes_InvalidIP")});
        Click("ip_btnCancel");
    });

    // The registration name on the confirmation page: ten ASCII characters.
    Retype("d3m_editSSID", "field-net");
    Pick("d3m_cmbNetAuth", 4);
    Retype("d3m_editNetKey", "field-key-2024");
    Click("btnNext");
    ASSERT_EQ(Current(), "D4_2_1") << (alerts.empty() ? "" : alerts.back());
    const std::pair<std::string, std::string> names[] = {
        {"Zimmer-K\xC3\xBC" "che12", LWDFormatText("ErrMes_InvalidChar", LWDText("ItemName_RegName"))},
        {"0123456789AB", LWDText("ErrMes_TooLongRegName")},
    };
    for (const auto& [typed, alert] : names) {
        Retype("d421_editRegName", typed);
        EXPECT_EQ(Shown("d421_editRegName"), typed);
        alerts.clear();
        Click("btnNext");
        EXPECT_EQ(alerts, std::vector<std::string>{alert}) << typed;
        EXPECT_EQ(Current(), "D4_2_1");
        EXPECT_TRUE(AllSelected("d421_editRegName"));
    }
    EXPECT_TRUE(Slot(1).empty()) << "nothing was written";
}

// Return presses the default button of the window the keyboard is in (Next on the wizard, OK in
// the address dialog) from a text field or a pop-up; a screen reader hears each field by its
// label and which step is the current one.
TEST_F(Typing, ReturnPressesTheDefaultButtonAndAScreenReaderHearsNamesAndTheStep) {
    EXPECT_EQ(Edit("d3m_editSSID")->accessibleName().toStdString(), "Network name (SSID)");
    EXPECT_EQ(Edit("d3m_editNetKey")->accessibleName().toStdString(), "Network key");
    EXPECT_EQ(Get<NSView>("d3m_cmbNetAuth")->widget()->accessibleName().toStdString(), "Authentication and encryption");
    auto stepName = [&](const char* label) { return Get<NSView>(label)->widget()->accessibleName().toStdString(); };
    const std::string current = " (" + LWDText("Step_Current") + ")";
    EXPECT_EQ(stepName("lblStep2"), "2. Network" + current);
    EXPECT_EQ(stepName("lblStep1"), "1. Start");

    InAddressDialog([&] {
        EXPECT_EQ(Edit("ip_editIP")->accessibleName().toStdString(), "IP address");
        Click("ip_radioManual");
        Retype("ip_editIP", "192.168.1.10");
        Retype("ip_editSubnetMask", "255.255.255.0");
        QTest::keyClick(Edit("ip_editSubnetMask"), Qt::Key_Return);  // Retype left the keyboard there
        EXPECT_FALSE(NSApp->modalWindow()) << "Return pressed OK";
    });
    EXPECT_TRUE(Stored() == (Address{1, 0xC0A8010A, 0xFFFFFF00}));

    Retype("d3m_editSSID", "field-net");
    Pick("d3m_cmbNetAuth", 4);
    Retype("d3m_editNetKey", "field-key-2024");
    Get<NSView>("d3m_cmbNetAuth")->widget()->setFocus();
    QTest::keyClick(Get<NSView>("d3m_cmbNetAuth")->widget(), Qt::Key_Enter, Qt::KeypadModifier);
    ASSERT_EQ(Current(), "D4_2_1") << "Enter on the pop-up pressed Next";
    EXPECT_EQ(stepName("lblStep3"), "3. Camera" + current);
    EXPECT_EQ(stepName("lblStep2"), "2. Network");
    EXPECT_EQ(Edit("d421_editRegName")->accessibleName().toStdString(), "Registration name");
    Click("btnPrev");
    ASSERT_EQ(Current(), "D3_M");
    Edit("d3m_editSSID")->setFocus();
    QTest::keyClick(Edit("d3m_editSSID"), Qt::Key_Return);
    EXPECT_EQ(Current(), "D4_2_1") << "Return in a text field pressed Next";
}

// The network key is judged on Next by its security item: the two-part alert and the key
// selected for retyping, or the next page.
TEST_F(Typing, NetworkKeyIsJudgedPerSecurityItemOnNext) {
    struct Row {
        int item;
        std::string key;
        const char* error;
    };
    const Row rows[] = {
        {1, "abcde", nullptr},
        {1, "abcdefghij", "ErrMes_InvalidCharWEP"},
        {1, "0123456789", nullptr},
        {1, "a!c@e#g$i%k^m", nullptr},
        {1, std::string(26, 'x'), "ErrMes_InvalidCharWEP"},
        {1, std::string(26, 'A'), nullptr},
        {2, "abcdef", "ErrMes_InvalidCharWEP"},
        {3, "1234567", "ErrMes_InvalidCharTKIP"},
        {3, "12345678", nullptr},
        {4, std::string(63, 'z'), nullptr},
        {4, std::string(64, 'z'), "ErrMes_InvalidCharTKIP"},
        {4, std::string(64, 'e'), nullptr},
    };
    Retype("d3m_editSSID", "field-net");
    for (const Row& row : rows) {
        SCOPED_TRACE(std::to_string(row.item) + " " + row.key);
        Pick("d3m_cmbNetAuth", row.item);
        Retype("d3m_editNetKey", row.key);
        ASSERT_TRUE(Enabled("btnNext"));
        alerts.clear();
        Click("btnNext");
        if (row.error) {
            ASSERT_EQ(alerts.size(), 1u);
            EXPECT_EQ(alerts[0], LWDText("ErrMes_InvalidCharNetKey") + "\n\n" + LWDText(row.error));
            EXPECT_EQ(Current(), "D3_M");
            EXPECT_TRUE(AllSelected("d3m_editNetKey"));
            EXPECT_TRUE(lw->pageStack().empty() || lw->pageStack().back() != "D3_M") << "nothing pushed";
        } else {
            EXPECT_TRUE(alerts.empty()) << alerts[0];
            ASSERT_EQ(Current(), "D4_2_1");
            Click("btnPrev");
            ASSERT_EQ(Current(), "D3_M");
        }
    }
    // An enabled key field left empty keeps Next disabled; no key at all (item 0) lets it go.
    Pick("d3m_cmbNetAuth", 3);
    Retype("d3m_editNetKey", "");
    EXPECT_FALSE(Enabled("btnNext"));
    Pick("d3m_cmbNetAuth", 0);
    EXPECT_FALSE(Enabled("d3m_editNetKey"));
    EXPECT_TRUE(Enabled("btnNext"));
}

// The address dialog's OK: a malformed address or mask is refused with its alert, the text
// selected and nothing stored; good ones are stored as numbers; automatic stores zeros whatever
// was typed; the close box is a cancel.
TEST_F(Typing, AddressDialogJudgesItsFieldsOnOK) {
    struct Row {
        std::string ip, mask;
        const char* error;
        const char* selected;  // the field whose text is selected for retyping
        Address stored;
    };
    const Address before = Stored();
    const Row rows[] = {
        {"192.168.1", "255.255.255.0", "ErrMes_InvalidIP", "ip_editIP", before},
        {"1.2.3.256", "255.255.255.0", "ErrMes_InvalidIP", "ip_editIP", before},
        {"1..2.3", "255.255.255.0", "ErrMes_InvalidIP", "ip_editIP", before},
        {"1.2.3.999999999", "255.255.255.0", "ErrMes_InvalidIP", "ip_editIP", before},
        {"10.0.0.2", "255.255.0", "ErrMes_InvalidSubnet", "ip_editSubnetMask", before},
        {"10.0.0.2", "", "ErrMes_InvalidSubnet", nullptr, before},
        {"192.168.1.10", "255.255.255.0", nullptr, nullptr, {1, 0xC0A8010A, 0xFFFFFF00}},
        {"010.0.0.1", "255.0.0.0", nullptr, nullptr, {1, 0x0A000001, 0xFF000000}},
        // Well-formed but no network a camera can join: a mask with gaps, no mask at all, an
        // address that is nobody's or everybody's.
        {"10.0.0.2", "255.255.0.255", "ErrMes_InvalidSubnetMask", "ip_editSubnetMask", before},
        {"0.0.0.0", "0.0.0.0", "ErrMes_InvalidSubnetMask", "ip_editSubnetMask", before},
        {"0.0.0.0", "255.255.255.0", "ErrMes_InvalidIPHost", "ip_editIP", before},
        {"192.168.1.255", "255.255.255.0", "ErrMes_InvalidIPHost", "ip_editIP", before},
        {"169.254.18.52", "255.255.0.0", nullptr, nullptr, {1, 0xA9FE1234, 0xFFFF0000}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.ip + " / " + row.mask);
        const Address was = Stored();
        alerts.clear();
        InAddressDialog([&] {
            Click("ip_radioManual");
            Retype("ip_editIP", row.ip);
            Retype("ip_editSubnetMask", row.mask);
            Click("ip_btnOK");
            if (row.error) {
                EXPECT_EQ(NSApp->modalWindow().get(), Get<NSWindow>("pnl_setIP").get()) << "stays open";
                if (row.selected) {
                    EXPECT_TRUE(AllSelected(row.selected));
                }
                Click("ip_btnCancel");
            }
        });
        if (row.error) {
            ASSERT_EQ(alerts.size(), 1u);
            EXPECT_EQ(alerts[0], LWDText(row.error));
            EXPECT_TRUE(Stored() == was);
        } else {
            EXPECT_TRUE(alerts.empty()) << alerts[0];
            EXPECT_TRUE(Stored() == row.stored) << std::hex << Stored().ip << " " << Stored().mask;
        }
    }

    // Reopened in manual mode, the fields show the stored values; automatic empties and
    // disables them, manual again leaves them empty, and OK on automatic stores zeros.
    InAddressDialog([&] {
        EXPECT_EQ(Shown("ip_editIP"), "169.254.18.52");
        EXPECT_EQ(Shown("ip_editSubnetMask"), "255.255.0.0");
        Click("ip_radioAuto");
        EXPECT_EQ(Shown("ip_editIP"), "");
        EXPECT_FALSE(Enabled("ip_editIP"));
        Click("ip_radioManual");
        EXPECT_EQ(Shown("ip_editSubnetMask"), "");
        EXPECT_TRUE(Enabled("ip_editSubnetMask"));
        Retype("ip_editIP", "10.1.1.1");
        Click("ip_radioAuto");
        Click("ip_btnOK");
    });
    EXPECT_TRUE(Stored() == (Address{0, 0, 0}));

    // The close box cancels: nothing typed is stored.
    InAddressDialog([&] {
        Click("ip_radioManual");
        Retype("ip_editIP", "10.1.1.1");
        Retype("ip_editSubnetMask", "255.0.0.0");
        Get<NSWindow>("pnl_setIP")->performClose(nullptr);
    });
    EXPECT_TRUE(Stored() == (Address{0, 0, 0}));
}

} // namespace
