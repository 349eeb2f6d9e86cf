// The wizard's real window offscreen, made from the built bundle's main nib, against the
// simulated camera behind the real device host and the real Kestrel.bundle from the bundle's
// resources; the interaction hook answers the alerts. Shared by the window's test programs.
#pragma once

#include "Linkwarden/app/Linkwarden.h"
#include "Linkwarden/Classes/PairingRecord.h"

#include "appkit/Nib.h"
#include "corefoundation/CFBundle.h"
#include "hitoolbox/Events.h"
#include "hitoolbox/Interaction.h"
#include "hitoolbox/MacWindows.h"
#include "imagecapture/ImageCapture.h"
#include "testing/linkwarden/SimcamHost.h"
#include "testing/support/TurnUntil.h"
#include "testing/camera/fixtures/CameraFixtures.h"
#include "testing/linkwarden/SimcamHost.h"
#include "testing/camera/fixtures/CameraFixtures.h"
#include "testing/support/NetworkManagerFake.h"
#include "testing/support/TestSupport.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QPrinter>
#include <QTableView>
#include <QTest>
#include <QTextEdit>
#include <QTimer>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

using Bytes = std::vector<uint8_t>;

// Mac virtual key codes of the debug chord Option+Command+J.
inline const std::vector<UInt8> kDebugChord = {vardo::hit::kVirtualOptionKey, vardo::hit::kVirtualCommandKey, 0x26};

// Quits the program asked for (the terminate hook stands in for the process's end).
inline int gTerminations = 0;

class Wizard : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        vardo::SetMainBundlePathForTesting(LINKWARDEN_APP);
        vardo::hit::InitializeUserInterface();
        LWDRegisterClasses();
        NSApplication::SetTerminateHookForTesting([] { ++gTerminations; });
    }
    void SetUp() override {
        gTerminations = 0;
        g_bDebugMode = false;
        g_cameraIndex = 0;
        alerts.clear();
        answers.clear();
        vardo::hit::SetInteractionHook([this](const vardo::hit::InteractionRequest& r) -> SInt32 {
            if (r.kind != vardo::hit::InteractionRequest::Alert)
                return -1;
            alerts.push_back(r.message.toStdString());
            if (answers.empty())
                return 1;
            SInt32 a = answers.front();
            answers.erase(answers.begin());
            return a;
        });
        int space = TakeIdSpace();
        ASSERT_GE(space, 0);
        runtime = dir / "run";
        mkdir(runtime.c_str(), 0700);
        simcamtest::MakeCard(dir / "card1");
        PrepareCard();
        control = runtime + "/simcam.control";
        setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
        setenv("VARDO_IMAGECAPTURED", VARDO_IMAGECAPTURED, 1);
        setenv("VARDO_IMAGECAPTURE_HOTPLUG", SIMCAM_MODULE_BUNDLE, 1);
        setenv("VARDO_IMAGECAPTURE_IDLE", "1", 1);
        setenv("VARDO_IMAGECAPTURE_ID_SPACE", std::to_string(space).c_str(), 1);
        std::string folders = dir / "card1", models = "Vardo Wireless";
        for (int n = 2; n <= Cameras(); ++n) {
            simcamtest::MakeCard(dir / ("card" + std::to_string(n)));
            folders += ":" + (dir / ("card" + std::to_string(n)));
            models += ":Vardo Wireless";
        }
        setenv("VARDO_SIMCAM_FOLDERS", folders.c_str(), 1);
        setenv("VARDO_SIMCAM_MODELS", models.c_str(), 1);
        setenv("VARDO_SIMCAM_CONTROL", control.c_str(), 1);
        setenv("VARDO_SIMCAM_VENDOR", "1", 1);
        setenv("VARDO_SIMCAM_PAIRING_SLOTS", "4", 1);
        setenv("VARDO_SIMCAM_FIRMWARE", Firmware(), 1);
        setenv("VARDO_SIMCAM_MODEL_ID", ModelID(), 1);
        setenv("VARDO_SIMCAM_REFUSE", Refusals(), 1);
        setenv("VARDO_IMAGECAPTURE_FRAMEWORK", VARDO_IMAGECAPTURE_FRAMEWORK, 1);
        setenv("VARDO_SYSTEM_PREFERENCES_DIR", (dir / "system").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (dir / "home").c_str(), 1);
        ICAGetDeviceListPB pb{};
        ASSERT_EQ(ICAGetDeviceList(&pb, nullptr), 0);
        for (int i = 0; i < 500 && Count(pb.object) < UInt32(Cameras()); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_EQ(Count(pb.object), UInt32(Cameras()));
    }
    void TearDown() override {
        Dismiss();
        vardo::hit::SetInteractionHook(nullptr);
        vardo::hit::HoldKeysForTesting({});
        vardo::ak::SetPrintPanelHookForTesting(nullptr);
        vardo::imagecapture::DisconnectFromHost();
        QApplication::processEvents();
        if (spaceFd >= 0)
            close(spaceFd);
    }

    // Ends one launch (a table's row, or the test): the quit sequence unless it ran, the
    // windows put away and the nib's objects released.
    void Dismiss() {
        if (lw && gTerminations == 0)
            NSApp->terminate(nullptr);
        for (const char* w : {"dlgMain", "pnlDebug", "pnl_setIP", "pnl_regModal", "pnl_regAlert"})
            if (auto win = ref_cast<NSWindow>(nib.find(w))) {
                win->setDelegate(nullptr);
                win->orderOut(nullptr);
            }
        NSApp->setDelegate(nullptr);
        lw = nullptr;
        nib = {};
        QApplication::processEvents();
    }
    virtual void PrepareCard() {}
    // The camera's identity, and the operations it refuses from its start.
    virtual const char* Firmware() const { return "01010000"; }
    virtual const char* ModelID() const { return "01650000"; }
    virtual const char* Refusals() const { return ""; }
    // How many cameras the host has on its USB door (their cards are card1, card2...).
    virtual int Cameras() const { return 1; }
    // A registration in a slot of the camera's card, as the camera keeps it (read at its start).
    void Registration(int slot, const char* ssid, const char* name, int deviceType) {
        LWDDataManager m;
        m.Set_SSID(CStringObject(ssid));
        m.Set_ConnectionType(0);
        m.Set_AutheEnc(4);
        m.Set_Authentication(3);
        m.Set_Encryption(3);
        m.Set_NetworkKey(CStringObject("other-key-5678"));
        m.Set_CameraSettingName(CStringObject(name));
        m.Set_DeviceType(deviceType);
        m.Set_DeviceUUID(CStringObject("{0A1B2C3D-4E5F-6A7B-8C9D-AABBCCDDEEFF}"));
        uint8_t record[pairing::kRecordSize];
        ASSERT_TRUE(pairing::MakeWirelessSettingFromOptionMngr(slot, 4, &m, record));
        // The wizard writes computers' registrations only; other devices' come from elsewhere.
        const uint32_t type = uint32_t(pairing::GetDeviceTypeW2C(deviceType));
        for (int i = 0; i < 4; ++i)
            record[pairing::kHeaderSize + pairing::kDeviceType + i] = uint8_t(type >> (8 * i));
        simcamtest::WriteAll((dir / "card1") + "/.pairing-slot-" + std::to_string(slot), Bytes(record, record + sizeof record));
    }
    // The darkest grey and the number of orange pixels of a widget as drawn.
    static int OrangePixels(QWidget* w) {
        const QImage image = w->grab().toImage();
        int n = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) {
                const QColor c = image.pixelColor(x, y);
                n += c.red() > 200 && c.green() > 100 && c.green() < 190 && c.blue() < 60;
            }
        return n;
    }
    // Provisor's preference, as it writes it.
    void SetGUID(const char* guid) {
        CFStringRef v = CFStringCreateWithCString(nullptr, guid, kCFStringEncodingUTF8);
        CFPreferencesSetValue(CFSTR("InitiatorGUID"), v, CFSTR("com.vardo.Lookout"), kCFPreferencesAnyUser,
                              kCFPreferencesCurrentHost);
        CFPreferencesSynchronize(CFSTR("com.vardo.Lookout"), kCFPreferencesAnyUser, kCFPreferencesCurrentHost);
        CFRelease(v);
    }
    // The program's launch: the nib (objects, connections, awakening), then the end of the launch.
    void Launch() {
        ASSERT_TRUE(vardo::ak::LoadNib("MainMenu", NSApp.operator->(), &nib))
            << (nib.errors.empty() ? "" : nib.errors[0]);
        lw = ref_cast<Linkwarden>(nib.find("linkwarden"));
        ASSERT_TRUE(lw);
        ASSERT_EQ(NSApp->delegate(), lw.get());
        lw->applicationDidFinishLaunching(nullptr);
        QApplication::processEvents();
    }
    template <class T>
    Ref<T> Get(const char* name) {
        Ref<T> t = ref_cast<T>(nib.find(name));
        EXPECT_TRUE(t) << name;
        return t;
    }
    void Click(const char* name) {
        auto* b = qobject_cast<QAbstractButton*>(Get<NSView>(name)->widget());
        ASSERT_TRUE(b) << name;
        ASSERT_TRUE(b->isEnabled()) << name;
        // Radio buttons and check boxes take clicks on their mark and title only.
        QTest::mouseClick(b, Qt::LeftButton, {}, b->isCheckable() ? QPoint(8, b->height() / 2) : b->rect().center());
        QApplication::processEvents();
    }
    void Type(const char* name, const char* text) {
        auto* e = qobject_cast<QLineEdit*>(Get<NSView>(name)->widget());
        ASSERT_TRUE(e) << name;
        e->setFocus();
        QTest::keyClicks(e, QString::fromUtf8(text));
        QApplication::processEvents();
    }
    void Pick(const char* name, int index) {
        auto* c = qobject_cast<QComboBox*>(Get<NSView>(name)->widget());
        ASSERT_TRUE(c) << name;
        c->setCurrentIndex(index);
        emit c->activated(index);
        QApplication::processEvents();
    }
    bool Enabled(const char* name) { return Get<NSView>(name)->widget()->isEnabled(); }
    std::string Current() { return lw->currentPageId(); }

    int TakeIdSpace() { return lwdtest::TakeIdSpace(&spaceFd); }
    static UInt32 Count(ICAObject object) { return lwdtest::ChildCount(object); }
    void Control(const std::string& line) { lwdtest::SendControl(control, line); }
    Bytes Slot(int slot) const {
        std::string path = (dir / "card1") + "/.pairing-slot-" + std::to_string(slot);
        return std::filesystem::exists(path) ? simcamtest::ReadAll(path) : Bytes();
    }
    std::string Completed() const {
        std::string path = (dir / "card1") + "/.pairing-complete";
        if (!std::filesystem::exists(path))
            return "";
        Bytes b = simcamtest::ReadAll(path);
        return std::string(b.begin(), b.end());
    }
    static std::string Field(const Bytes& record, size_t entryOffset, size_t width) {
        return pairing::FieldText(record.data() + pairing::kHeaderSize, entryOffset, width);
    }
    // The detail mode up to the network settings page, with an infrastructure WPA (AES) setting.
    void DetailSettings(const char* ssid) {
        Click("btnNext");
        ASSERT_EQ(Current(), "D1");
        Click("d1_radioDetail");
        Click("btnNext");
        ASSERT_EQ(Current(), "D3_M");
        EXPECT_FALSE(Enabled("btnNext")) << "no network name yet";
        Type("d3m_editSSID", ssid);
        Pick("d3m_cmbNetAuth", 4);
        EXPECT_FALSE(Enabled("btnNext")) << "an enabled key field still empty";
        Type("d3m_editNetKey", "field-key-2024");
        EXPECT_TRUE(Enabled("btnNext"));
    }

    // The easy mode on a computer without a usable wireless network, up to the page of a new
    // ad hoc network.
    void NewAdhocSettings() {
        Click("btnNext");
        ASSERT_EQ(Current(), "D1");
        Click("btnNext");  // easy mode
        ASSERT_EQ(Current(), "D2");
        Click("d2_radioNoUseAP");
        Click("btnNext");
        ASSERT_EQ(Current(), "D3_4");
    }

    simcamtest::TempDir dir;
    std::string runtime, control;
    int spaceFd = -1;
    vardo::ak::NibContents nib;
    Ref<Linkwarden> lw;
    std::vector<std::string> alerts;
    std::vector<SInt32> answers;
};
