// What the user types into the wizard's real window, key by key: the fields' limits and
// character sets while typing, the network key judged per security item when Next is pressed,
// and the address dialog's rule when its OK is pressed.
#include "Linkwarden/app/tests/support/WizardFixture.h"

#include <QAccessible>
#include <QClipboard>

#include <functional>
#include <vector>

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

// Each field refuses, key by key, an edit that would make it longer than the camera's record
// holds or put a character outside its set into it: the text stays as it was and the desktop's
// beep says so, once per refused key. What fits is taken as typed.
TEST_F(Typing, EachFieldRefusesWhileTypingWhatItCannotHoldAndBeeps) {
    struct Row {
        const char* field;
        int item;  // the security item chosen first
        std::string typed;
        std::string shown;
        int refused;
    };
    const Row rows[] = {
        {"d3m_editSSID", 4, "My Net~!", "My Net~!", 0},
        {"d3m_editSSID", 4, std::string(32, 'a'), std::string(32, 'a'), 0},
        {"d3m_editSSID", 4, std::string(33, 'a'), std::string(32, 'a'), 1},
        {"d3m_editSSID", 4, "Caf\xC3\xA9-\xC3\x9C net", "Caf- net", 2},
        {"d3m_editNetKey", 1, std::string(26, 'F'), std::string(26, 'F'), 0},
        {"d3m_editNetKey", 1, std::string(28, 'F'), std::string(26, 'F'), 2},
        {"d3m_editNetKey", 4, std::string(65, 'k'), std::string(64, 'k'), 1},
        {"d3m_editNetKey", 4, "cl\xC3\xA9-wpa-\xC3\xBCnicode", "cl-wpa-nicode", 2},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.field) + " <- " + row.typed);
        Retype("d3m_editSSID", "field-net");
        Pick("d3m_cmbNetAuth", row.item);
        Retype("d3m_editNetKey", row.item == 4 ? "field-key-2024" : "12345");
        const int beeps = vardo::hit::BeepCount();
        Retype(row.field, row.typed);
        EXPECT_EQ(Shown(row.field), row.shown);
        EXPECT_EQ(vardo::hit::BeepCount() - beeps, row.refused);
    }
    // Clearing a field is always taken.
    const int beeps = vardo::hit::BeepCount();
    Retype("d3m_editSSID", "");
    EXPECT_EQ(Shown("d3m_editSSID"), "");
    EXPECT_EQ(vardo::hit::BeepCount(), beeps);

    // The address fields take digits and dots, fifteen at most; OK still judges the form.
    InAddressDialog([&] {
        Click("ip_radioManual");
        const std::pair<std::string, std::string> typed[] = {
            {"192.168.0.a1", "192.168.0.1"}, {"1 2", "12"}, {std::string(16, '.'), std::string(15, '.')}};
        for (const auto& [text, shown] : typed) {
            const int before = vardo::hit::BeepCount();
            Retype("ip_editIP", text);
            EXPECT_EQ(Shown("ip_editIP"), shown);
            EXPECT_EQ(vardo::hit::BeepCount() - before, 1) << text;
        }
        Retype("ip_editIP", "192.168.0");
        Retype("ip_editSubnetMask", "255.255.255.0");
        alerts.clear();
        Click("ip_btnOK");
        EXPECT_EQ(alerts, std::vector<std::string>{LWDText("ErrMes_InvalidIP")});
        Click("ip_btnCancel");
    });

    // The registration name on the confirmation page: ten printable ASCII characters.
    Retype("d3m_editSSID", "field-net");
    Pick("d3m_cmbNetAuth", 4);
    Retype("d3m_editNetKey", "field-key-2024");
    Click("btnNext");
    ASSERT_EQ(Current(), "D4_2_1") << (alerts.empty() ? "" : alerts.back());
    const std::pair<std::string, std::string> names[] = {
        {"Zimmer-K\xC3\xBC" "che12", "Zimmer-Kch"},
        {"0123456789AB", "0123456789"},
    };
    for (const auto& [typed, shown] : names) {
        const int before = vardo::hit::BeepCount();
        Retype("d421_editRegName", typed);
        EXPECT_EQ(Shown("d421_editRegName"), shown);
        EXPECT_GT(vardo::hit::BeepCount(), before) << typed;
    }
    // A name that did not come through the keyboard is still judged by Next.
    Get<NSTextField>("d421_editRegName")->setStringValue("0123456789AB");
    alerts.clear();
    Click("btnNext");
    EXPECT_EQ(alerts, std::vector<std::string>{LWDText("ErrMes_TooLongRegName")});
    EXPECT_EQ(Current(), "D4_2_1");
    EXPECT_TRUE(AllSelected("d421_editRegName"));
    EXPECT_TRUE(Slot(1).empty()) << "nothing was written";
}

// A name the program puts in the field that already breaks its rule (one from the camera's
// record: too long, or not ASCII) takes no key or paste that lengthens it past the limit or adds
// a character outside the set; each refusal beeps and leaves the text whole. Deleting is taken.
TEST_F(Typing, ANameThatAlreadyBreaksTheRuleTakesDeletionsOnly) {
    Retype("d3m_editSSID", "field-net");
    Pick("d3m_cmbNetAuth", 4);
    Retype("d3m_editNetKey", "field-key-2024");
    Click("btnNext");
    ASSERT_EQ(Current(), "D4_2_1") << (alerts.empty() ? "" : alerts.back());
    QLineEdit* e = Edit("d421_editRegName");
    struct Step {
        const char* what;
        std::function<void()> act;
        std::string shown;
        int beeps;
    };
    auto paste = [&](const std::string& text) {
        QApplication::clipboard()->setText(QString::fromUtf8(text));
        QTest::keyClick(e, Qt::Key_V, Qt::ControlModifier);
    };
    const std::pair<std::string, std::vector<Step>> roads[] = {
        {"abcdefghijkl",
         {{"x typed", [&] { QTest::keyClick(e, 'x'); }, "abcdefghijkl", 1},
          {"y typed", [&] { QTest::keyClick(e, 'y'); }, "abcdefghijkl", 1},
          {"a key deleted", [&] { QTest::keyClick(e, Qt::Key_Backspace); }, "abcdefghijk", 0},
          {"z typed", [&] { QTest::keyClick(e, 'z'); }, "abcdefghijk", 1}}},
        {"Caf\xC3\xA9",
         {{"twenty pasted", [&] { paste(std::string(20, 'p')); }, "Caf\xC3\xA9", 1},
          {"a letter outside ASCII", [&] { paste("\xC3\xBC"); }, "Caf\xC3\xA9", 1},
          {"the letter deleted", [&] { QTest::keyClick(e, Qt::Key_Backspace); }, "Caf", 0},
          {"e typed", [&] { QTest::keyClick(e, 'e'); }, "Cafe", 0}}},
    };
    for (const auto& [name, steps] : roads) {
        Get<NSTextField>("d421_editRegName")->setStringValue(name);
        QApplication::processEvents();
        e->setFocus();
        e->end(false);
        for (const Step& step : steps) {
            SCOPED_TRACE(name + ": " + step.what);
            const int beeps = vardo::hit::BeepCount();
            step.act();
            QApplication::processEvents();
            EXPECT_EQ(Shown("d421_editRegName"), step.shown);
            EXPECT_EQ(vardo::hit::BeepCount() - beeps, step.beeps);
        }
    }
}

// A paste that would break a field's rule is refused whole, with the beep: the field keeps its
// text, never a paste cut to fit or stripped of what it may not hold. A paste that fits is taken.
TEST_F(Typing, APasteThatBreaksTheRuleIsRefusedWholeNeverCut) {
    struct Row {
        const char* field;
        std::string before, pasted, shown;
    };
    const Row rows[] = {
        {"d3m_editSSID", "net", std::string(30, 'b'), "net"},
        {"d3m_editSSID", "", std::string(33, 'c'), ""},
        {"d3m_editSSID", "", "Caf\xC3\xA9 net", ""},
        {"d3m_editSSID", "my", "-net", "my-net"},
        {"d3m_editNetKey", "", std::string(65, 'k'), ""},
        {"d3m_editNetKey", "", std::string(64, 'k'), std::string(64, 'k')},
    };
    Pick("d3m_cmbNetAuth", 4);
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.field) + " <- " + row.pasted);
        Retype(row.field, row.before);
        QApplication::clipboard()->setText(QString::fromUtf8(row.pasted));
        const int beeps = vardo::hit::BeepCount();
        QTest::keyClick(Edit(row.field), Qt::Key_V, Qt::ControlModifier);
        QApplication::processEvents();
        EXPECT_EQ(Shown(row.field), row.shown);
        EXPECT_EQ(vardo::hit::BeepCount() - beeps, row.shown == row.before ? 1 : 0);
    }
    InAddressDialog([&] {
        Click("ip_radioManual");
        const std::pair<std::string, std::string> pastes[] = {
            {"192.168.1.10 ", ""}, {"192.168.100.200.", ""}, {"192.168.1.10", "192.168.1.10"}};
        for (const auto& [pasted, shown] : pastes) {
            Retype("ip_editIP", "");
            QApplication::clipboard()->setText(QString::fromStdString(pasted));
            QTest::keyClick(Edit("ip_editIP"), Qt::Key_V, Qt::ControlModifier);
            QApplication::processEvents();
            EXPECT_EQ(Shown("ip_editIP"), shown) << pasted;
        }
        Click("ip_btnCancel");
    });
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

// What a screen reader reads of the pop-ups and the registrations table: each pop-up is heard by
// the caption beside it, its name, with the item it shows as its value and its text, still a
// pop-up with its list of items, labelled by that caption, and opened from the keyboard; the
// tables and the read-only summaries of the confirmation and last pages have names.
TEST_F(Typing, AScreenReaderHearsPopUpsByTheirLabelsAndTheTableByItsName) {
    auto labelOf = [&](const char* control) {
        QAccessibleInterface* a = QAccessible::queryAccessibleInterface(Get<NSView>(control)->widget());
        std::string label;
        for (const auto& [other, relation] : a ? a->relations(QAccessible::Label) : decltype(a->relations())())
            label = other->text(QAccessible::Name).toStdString();
        return label;
    };
    Pick("d3m_cmbNetAuth", 4);
    EXPECT_EQ(labelOf("d3m_editSSID"), "Network name (SSID):");
    struct Row {
        const char* popup;
        const char* label;
        const char* name;
    };
    for (const Row& row : {Row{"d3m_cmbNetAuth", "Authentication and encryption:", "Authentication and encryption"},
                           Row{"d3m_cmbChannel", "Channel:", "Channel"}}) {
        SCOPED_TRACE(row.popup);
        auto* combo = qobject_cast<QComboBox*>(Get<NSView>(row.popup)->widget());
        ASSERT_TRUE(combo);
        QAccessibleInterface* a = QAccessible::queryAccessibleInterface(combo);
        ASSERT_TRUE(a);
        EXPECT_EQ(labelOf(row.popup), row.label);
        EXPECT_EQ(a->text(QAccessible::Name).toStdString(), row.name);
        ASSERT_FALSE(combo->currentText().isEmpty());
        EXPECT_EQ(a->text(QAccessible::Value), combo->currentText());
        QAccessibleTextInterface* text = a->textInterface();
        ASSERT_TRUE(text);
        EXPECT_EQ(text->text(0, text->characterCount()), combo->currentText());
        EXPECT_EQ(a->role(), QAccessible::ComboBox);
        ASSERT_EQ(a->childCount(), 1);
        EXPECT_EQ(a->child(0)->childCount(), combo->count()) << "the list holds the items";
        EXPECT_EQ(a->child(0)->parent(), a);
        EXPECT_TRUE(a->state().focusable);
        // A pop-up the page has turned off is told as unavailable.
        EXPECT_EQ(a->state().disabled, !combo->isEnabled());
        if (!combo->isEnabled())
            continue;
        // The reader's own press opens the list, as the keyboard's Alt+Down does.
        QAccessibleActionInterface* actions = a->actionInterface();
        ASSERT_TRUE(actions);
        EXPECT_TRUE(actions->actionNames().contains(QAccessibleActionInterface::showMenuAction()));
        for (const auto& open : std::vector<std::function<void()>>{
                 [&] { actions->doAction(QAccessibleActionInterface::showMenuAction()); },
                 [&] { QTest::keyClick(combo, Qt::Key_Down, Qt::AltModifier); }}) {
            combo->setFocus();
            open();
            EXPECT_TRUE(combo->view()->isVisible()) << "the list opened";
            combo->hidePopup();
        }
    }
    const std::pair<const char*, const char*> named[] = {
        {"d420_tblvRegContents", "The camera's registrations"},
        {"d422_tblvRegContents", "The camera's registrations"},
        {"d421_txtvRegContents", "The settings to register"},
        {"d43_txtvRegContents", "The registered settings"},
    };
    for (const auto& [control, name] : named) {
        QAccessibleInterface* a = QAccessible::queryAccessibleInterface(Get<NSView>(control)->widget());
        ASSERT_TRUE(a) << control;
        EXPECT_EQ(a->text(QAccessible::Name).toStdString(), name) << control;
    }
}

// Escape and Ctrl+. (Command-period) are the address dialog's Cancel, from its fields and
// buttons alike: the dialog ends and nothing typed is stored.
TEST_F(Typing, EscapeAndCtrlPeriodCancelTheAddressDialog) {
    const Address before = Stored();
    for (const auto& [key, mods] : {std::pair{Qt::Key_Escape, Qt::KeyboardModifiers()},
                                    std::pair{Qt::Key_Period, Qt::KeyboardModifiers(Qt::ControlModifier)}}) {
        for (const char* from : {"ip_editIP", "ip_editSubnetMask"}) {
            SCOPED_TRACE(std::string(from) + (key == Qt::Key_Escape ? " Escape" : " Ctrl+."));
            InAddressDialog([&, key = key, mods = mods] {
                Click("ip_radioManual");
                Retype("ip_editIP", "10.1.1.1");
                Retype("ip_editSubnetMask", "255.0.0.0");
                Edit(from)->setFocus();
                QTest::keyClick(Edit(from), key, mods);
                EXPECT_FALSE(NSApp->modalWindow()) << "the key cancelled the dialog";
            });
            EXPECT_TRUE(Stored() == before);
        }
    }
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
        // A number with a leading zero: decimal here, octal to other tools; refused, not guessed.
        {"192.168.001.032", "255.255.255.0", "ErrMes_InvalidIP", "ip_editIP", before},
        {"010.0.0.1", "255.0.0.0", "ErrMes_InvalidIP", "ip_editIP", before},
        {"10.0.0.1", "255.255.255.000", "ErrMes_InvalidSubnet", "ip_editSubnetMask", before},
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
