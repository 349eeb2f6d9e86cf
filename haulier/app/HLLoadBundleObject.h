// The nib's "LoadBundle": the camera road (LoadBundle) with the program's answers to what it
// asks (progress windows, alerts, status menu, camera hub events), the tie to the SDK bundle,
// and the viewer's side, forwarded to the viewer windows once they are plugged in.
#pragma once

#include "haulier/Classes/Engine/HLMakerBundles.h"
#include "haulier/app/HLSDKConnection.h"
#include "haulier/Classes/Engine/LoadBundle.h"
#include "haulier/Classes/MenuControl.h"
#include "haulier/Classes/Viewer/ViewerWindows.h"

#include "appkit/AppKit.h"

#include <memory>
#include <string>

class Haulier;

// The program's bundle folder.
std::string HLMainBundlePath();

// The alert's text of a file that could not be written into `folder`, with the file layer's
// reason in words ("no room", "no permission"...).
std::string HLWriteFailureText(const std::string& folder, OSErr why);
// The disk-full alert's text: what to do, then the folder the pictures were to go into and how
// many pictures of the import were not imported.
std::string HLDiskFullText(const std::string& folder, UInt32 notImported);
// Where there is no room, and how many pictures of the import were not imported for it (0: the
// number is not known).
std::string HLNoRoomText(const std::string& folder, UInt32 notImported);
// The alert's text of a picture that could not be read from the camera, with how many pictures
// of the import were not imported.
std::string HLReadFailureText(UInt32 notImported);

// What the viewer windows do for the camera road. Until they are plugged in, nothing: the road
// then runs as with the preview off.
class HLViewerForward {
public:
    virtual ~HLViewerForward() = default;
    virtual void showDialogFull() {}
    virtual void startDrawImageThread() {}
    virtual void drawCameraImage() {}
    virtual void stopDrawing() {}
    virtual void closeViewer() {}
    virtual void orderOutViewer() {}
    virtual void closeViewerTimer() {}
    virtual void setViewerTitleWait() {}
};

class HLLoadBundle : public NSObject {
public:
    HLLoadBundle();
    ~HLLoadBundle() override;
    NSObject* init() override;
    void dealloc() override;
    // Installs the handler of the pairing wizard's end ('obit').
    void awakeFromNib() override;
    const char* className() const override { return "LoadBundle"; }

    // Outlets of the nib.
    Ref<MenuControl> oMenuControl;
    Ref<NSWindow> oProgWindow, oRec_ProgWindow;
    Ref<NSTextField> oProgmsg, oPercent, oRec_Progmsg, oRec_Percent;
    Ref<NSProgressIndicator> oProgress, oRec_Progress;

    // Keeps the controller and reads the colour-management settings.
    void setHaulier(Haulier* controller);
    Haulier* haulier() const { return cHaulier; }
    // The viewer windows (none: the viewer does nothing).
    void setViewer(HLViewerForward* viewer);

    // The progress window's controls in use follow the camera's mode.
    void changeProgressObjects();
    void closeProgress();
    void setFrontHLProcess();

    // The photo library: found beside the registry, the local Applications folder or the
    // program's own folder, launched and handed the files of this transfer that still exist.
    std::string findLU();
    static bool checkExistAndContentsOfLU(const std::string& path);
    void launchLU();
    // The pairing wizard for the camera whose EventEmulateMode is 2 (it asked for wireless
    // set-up), found beside the program's folder; true when it was started.
    bool launchWirelessSetup();
    // The wizard has ended: mode event 0, status icon on, EventEmulateMode 4.
    void revivalFromPairingSetup();
    // The photo library's colour settings: the profiles' URL texts copied out; true only when
    // matching is switched on and both profile files exist.
    static bool loadColorManagemant(std::string* adobeRGB, std::string* sRGB);

    LoadBundle& engine() { return *fEngine; }
    HLSDKConnection& sdk() { return *fSDK; }
    // The maker's image bundles, loaded at start-up.
    HLMakerBundles& maker() { return fMaker; }

private:
    class Hooks;
    Haulier* cHaulier = nullptr;
    HLViewerForward fNoViewer;
    HLViewerForward* fViewer = &fNoViewer;
    std::unique_ptr<Hooks> fHooks;
    std::unique_ptr<LoadBundle> fEngine;
    std::unique_ptr<HLSDKConnection> fSDK;
    HLMakerBundles fMaker;
    std::unique_ptr<HLViewerWindows> fViewerWindows;
    std::unique_ptr<HLViewerForward> fViewerPlug;
    Ref<NSWindow> mOutletProgWindow;
    Ref<NSTextField> mOutletProgmsg, mOutletPercent;
    Ref<NSProgressIndicator> mOutletProgress;
};

// At quit: a file the transfer cut off (fewer bytes than its object) is removed, with its
// emptied folder and a cut-off sound memo; true when files were written in this transfer.
bool HLDeleteIncompleteFile(LoadBundle& engine);

// Registers the program's nib classes (the program and its tests call it once).
void HLRegisterClasses();
