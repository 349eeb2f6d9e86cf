// The four read-only property windows (a storyboard movie, a still image, an audio-lane item, a
// transition), filled from the model's property record each time the user asks, modeless, and
// all hidden by a close of any one.
#pragma once

#include "cineloom/engine/model/CineloomModel.h"
#include "cineloom/engine/model/MVModelValues.h"

#include "hitoolbox/CarbonEvents.h"
#include "hitoolbox/MacWindows.h"

#include <string>

enum : SInt32 {
    kCNLPropertyNumberCtlID = 2001,
    kCNLPropertyPlayStartTimeCtlID = 2002,
    kCNLPropertyPlayEndTimeCtlID = 2003,
    kCNLPropertyTextCtlID = 2004,
    kCNLPropertyEffectCtlID = 2005,
    kCNLPropertyAudioFadeInCtlID = 2006,
    kCNLPropertyAudioFadeOutCtlID = 2007,
    kCNLPropertyFileNameCtlID = 2008,
    kCNLPropertyFilePathCtlID = 2009,
    kCNLPropertyFileDateCtlID = 2010,
    kCNLPropertyFileSizeCtlID = 2011,
    kCNLPropertyVideoSizeCtlID = 2012,
    kCNLPropertyColorDepthCtlID = 2013,
    kCNLPropertyDurationCtlID = 2014,
    kCNLPropertyVideoFrameRateCtlID = 2015,
    kCNLPropertyVideoFormatCtlID = 2016,
    kCNLPropertyAudioSampleRateCtlID = 2017,
    kCNLPropertyAudioSampleSizeCtlID = 2018,
    kCNLPropertyAudioChannelsCtlID = 2019,
    kCNLPropertyAudioFormatCtlID = 2020,
    kCNLPropertyPlayTimeCtlID = 2021,
    kCNLPropertyTransitionCtlID = 2022,
    kCNLPropertyRotationCtlID = 2023,
    kCNLPropertyZoomCtlID = 2024,
};

// The texts of the fields, for the windows and their tests.
namespace propertytext {
// "%d:%02d%c%1d": minutes, seconds, the locale's separator, tenths.
std::string Time(double seconds);
// "1,023 KB (1,047,552 byte)" and its MB and GB forms: the size on disk, then the bytes.
std::string FileSize(UInt64 logicalBytes, UInt64 physicalBytes);
// The frame rate (16.16) with as many decimals as it has, at most three.
std::string FrameRate(long rate);
// Kilohertz with three decimals.
std::string SampleRate(int hertz);
// The local date and time with seconds of a UTC file date; "---" when it cannot be made.
std::string FileDate(UTCDateTime date);
} // namespace propertytext

class PropertyController {
public:
    explicit PropertyController(CineloomModel* model);
    PropertyController(const PropertyController&) = delete;
    PropertyController& operator=(const PropertyController&) = delete;
    virtual ~PropertyController();
    // Creates the four windows and installs the handler; CineloomException with the failing
    // status (windows made before the failure stay with the controller).
    virtual void Init();

    // The model's failures (1003 for an index outside, a file's catalogue status) pass to the
    // caller; the window is then neither filled nor shown.
    void ShowStoryBoardPropertyDialog(short n);
    void ShowMoviePropertyDialog(short n);
    void ShowImagePropertyDialog(short n);
    void ShowAudioLanePropertyDialog(short n);
    void ShowTransitionPropertyDialog(short n);
    void HidePropertyDialog();

    WindowRef GetMovieWindow() const { return fMovieWindow; }
    WindowRef GetImageWindow() const { return fImageWindow; }
    WindowRef GetAudioWindow() const { return fAudioWindow; }
    WindowRef GetTransitionWindow() const { return fTransitionWindow; }

private:
    CineloomModel* fModel;
    WindowRef fMovieWindow = nullptr;
    WindowRef fImageWindow = nullptr;
    WindowRef fAudioWindow = nullptr;
    WindowRef fTransitionWindow = nullptr;
    EventHandlerUPP fHandlerUPP = nullptr;
};

OSStatus PropertyDialogEventHandler(EventHandlerCallRef call, EventRef event, void* controller);
