// What the transfer engine asks of the rest of the program: the progress and viewer windows,
// the status menu, the application controller, the camera hub's events, and the maker's image
// routines. The program implements them on its windows and bundles; tests record the calls.
// Every default does nothing (and answers "off" or "failed"), so a program part that is not
// there yet leaves the camera road working with the preview off.
#pragma once

#include "toolbox/MacTypes.h"

#include <cstdint>
#include <string>
#include <vector>

class HLEngineHooks {
public:
    virtual ~HLEngineHooks() = default;

    // Active progress window (the normal one, or the shooting-mode one).
    virtual void progressFile(const std::string& /*name*/, UInt32 /*now*/, UInt32 /*total*/) {}
    virtual void progressKey(const char* /*key*/) {}  // "ProgressMsgWait", "RecProgressMsgTransfer"...
    virtual void progressBar(UInt32 /*max*/, UInt32 /*value*/) {}
    virtual void progressPercent(const std::string& /*text*/) {}
    virtual void showProgress(bool /*wallpaper*/) {}
    // The progress window's title ("ProgressTitle" with the camera's model) and level.
    virtual void setProgressTitle(const std::string& /*model*/) {}
    // The viewer's title ("ViewerTitleWait").
    virtual void setViewerTitleWait() {}
    virtual void closeProgress() {}
    // Viewer.
    virtual void showDialogFull() {}
    virtual void closeViewer() {}
    // The viewer window out of the way when it is up, nothing else of a close.
    virtual void orderOutViewer() {}
    virtual void drawCameraImage() {}
    virtual void startDrawImageThread() {}
    virtual void setFrontHLProcess() {}
    // Alerts: a critical alert (returns at once), and the controller's modal alert, which
    // blocks the calling thread until the person (or 'KTLA') dismisses it.
    virtual void showAlert(const char* /*key*/) {}
    virtual void showModalAlert(const char* /*key*/) {}
    // A file of the import could not be written (as showAlert): the folder it was to go in and
    // the file layer's reason (dskFulErr, afpAccessDenied, wPrErr...). A program that cannot
    // say more gives the plain alert.
    virtual void showWriteFailure(const std::string& /*folder*/, OSErr /*why*/) { showAlert("FileOpenErr"); }
    // The disk-full alert (as showModalAlert): the folder the pictures were to go into and how
    // many pictures of the import were not imported. A program that cannot say more gives the
    // plain alert.
    virtual void showDiskFull(const std::string& /*folder*/, UInt32 /*notImported*/) { showModalAlert("HDDoverflows"); }
    // A request of the camera refused while the disk-full alert is up (as showAlert): the folder
    // with no room and how many pictures the request asked for (0 when not known).
    virtual void showNoRoom(const std::string& /*folder*/, UInt32 /*notImported*/) { showAlert("HDDoverflows"); }
    // A picture could not be read from the camera (as showAlert): how many pictures of the
    // import were not imported, that one among them. A program that cannot say more gives the
    // plain alert.
    virtual void showReadFailure(UInt32 /*notImported*/) { showAlert("CameraReadErr"); }
    // The camera asked for more pictures than one request takes (as showAlert): how many of
    // them were not offered for import. Nothing is said by a program that cannot say it.
    virtual void showNotOffered(UInt32 /*notOffered*/) {}
    // Preferences: the hub's folder layout and target folder (left as they are by default).
    virtual void loadWindowProperties(int* /*type*/, std::string* /*folder*/) {}
    // Status menu.
    virtual void setAnimeStart(int /*on*/) {}
    virtual bool prevChkState() { return false; }
    virtual bool luChkState() { return false; }
    // Photo library, camera hub, direct print, desktop picture.
    virtual void launchLU() {}
    virtual void sendChangeModeAE(int /*mode*/) {}
    virtual void unloadCamera() {}
    virtual void directPrintAppleEvent() {}
    // The camera hub's 'GLYM'/'DIWI' (the camera entered direct transfer).
    virtual void sendDIWI() {}
    // The progress outlets follow the camera's mode (normal or shooting-mode window).
    virtual void changeProgressObjects() {}
    // The viewer's drawing thread stops at its next check (mDrawStop).
    virtual void stopDrawing() {}
    // Linkwarden for the camera; true when it was started and has ended well.
    virtual bool launchWirelessSetup() { return false; }
    // VKCloseSourceEx on the open source; true on success.
    virtual bool closeSource() { return true; }
    // crop: the picture is wider or taller than the main screen.
    virtual void setDesktopPicture(const std::string& /*path*/, bool /*crop*/) {}
    // The main screen's size in pixels; false when it is not known.
    virtual bool mainScreenSize(UInt32* /*width*/, UInt32* /*height*/) { return false; }

    // The maker's image routines (orientation in degrees, colour-space code, the JPEG inside a
    // raw file); 0 on success, -1 when the routine or its bundle is not there.
    virtual int getRuntimeTypeProperty(const std::string& /*path*/, UInt16* /*degrees*/) { return -1; }
    virtual int getRuntimeTypeProperty_ColorMatch(const std::string& /*path*/, UInt16* /*space*/) { return -1; }
    virtual int getJPEGFormQXM(const std::string& /*path*/, std::vector<UInt8>* /*jpeg*/) { return -1; }
    // The desktop picture's turned copy of path ("name_wall.ext") by rotation code 1-3; 0 with
    // *out naming it, else the source is used.
    virtual int copyRotateFile(const std::string& /*path*/, std::string* /*out*/, UInt16 /*code*/) { return -1; }
    // The status icon on (a camera is served) or off.
    virtual void setHLicon(bool /*on*/) {}
    // The camera stopped answering (its host gone, the thread that hears it failed): the program
    // ends the import as for a removed camera.
    virtual void cameraLost() {}

    // Version 2's viewer timer has run out: the viewer closes, the photo library gets the
    // files and the hub hears the camera's mode. A program without its own answer closes the
    // viewer as any close does.
    virtual void closeViewerTimer() { closeViewer(); }
    // The status icon's blink thread, started as a transfer begins (it runs until the transfer
    // ends: setAnimeStart(0)).
    virtual void startAnimeTimer() {}
};
