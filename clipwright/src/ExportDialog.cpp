#include "clipwright/src/ExportDialog.h"

#include <cstring>

#include "clipwright/client/ClipwrightClient.h"
#include "clipwright/src/OpenDMLExportSettings.h"
#include "hitoolbox/Dialogs.h"
#include "toolbox/MacMemory.h"

// The user-interface layer belongs to the host program: one window list and one modal stack
// per process. The component never links it; these references bind to the host's copy when
// the shared object is loaded, and stay null in a program without one.
#define CLIPWRIGHT_HOST_UI __attribute__((weak))
DialogRef GetNewDialog(SInt16 dialogID, void* storage, WindowRef behind) CLIPWRIGHT_HOST_UI;
OSErr SetDialogDefaultItem(DialogRef dialog, DialogItemIndex item) CLIPWRIGHT_HOST_UI;
OSErr SetDialogCancelItem(DialogRef dialog, DialogItemIndex item) CLIPWRIGHT_HOST_UI;
OSErr GetDialogItemAsControl(DialogRef dialog, DialogItemIndex item, ControlRef* outControl) CLIPWRIGHT_HOST_UI;
SInt32 GetControl32BitValue(ControlRef control) CLIPWRIGHT_HOST_UI;
void SetControl32BitValue(ControlRef control, SInt32 value) CLIPWRIGHT_HOST_UI;
WindowRef GetDialogWindow(DialogRef dialog) CLIPWRIGHT_HOST_UI;
void ShowWindow(WindowRef window) CLIPWRIGHT_HOST_UI;
void ModalDialog(ModalFilterUPP filter, DialogItemIndex* itemHit) CLIPWRIGHT_HOST_UI;
void DisposeDialog(DialogRef dialog) CLIPWRIGHT_HOST_UI;

namespace clipwright {

namespace {

enum : DialogItemIndex { kOKItem = 1, kCancelItem = 2, kSizeItem = 3, kRateItem = 4, kAudioItem = 5 };
constexpr SInt16 kSettingsDialogID = 128;

struct Size2 {
    UInt32 width, height;
};
constexpr Size2 kSizes[8] = {{1024, 768}, {640, 480}, {320, 240}, {160, 120},
                             {768, 1024}, {480, 640}, {240, 320}, {120, 160}};
constexpr Fixed kRates[6] = {kRate59_94, kRate30, kRate20, kRate15, kRate12_5, kRate10};
struct Audio {
    UInt32 rate;
    short bits;
    short channels;
};
constexpr Audio kAudio[5] = {{11024, 8, 1}, {16000, 16, 1}, {22050, 16, 1}, {22050, 16, 2}, {44100, 16, 2}};

// Closes what the call opened, whichever way it leaves.
struct Opened {
    SInt16 resFile = 0;
    DialogRef dialog = nullptr;
    ~Opened() {
        if (dialog)
            DisposeDialog(dialog);
        if (resFile > 0)
            CloseComponentResFile(resFile);
    }
};

SInt32 ItemValue(DialogRef d, DialogItemIndex item) {
    ControlRef c = nullptr;
    return GetDialogItemAsControl(d, item, &c) == noErr && c ? GetControl32BitValue(c) : 0;
}

void SetItemValue(DialogRef d, DialogItemIndex item, SInt32 value) {
    ControlRef c = nullptr;
    if (GetDialogItemAsControl(d, item, &c) == noErr && c)
        SetControl32BitValue(c, value);
}

} // namespace

SInt16 SizeItemForWidth(UInt32 width) {
    for (SInt16 i = 0; i < 8; ++i)
        if (kSizes[i].width == width)
            return SInt16(i + 1);
    return 3;
}

SInt16 RateItemForMicroseconds(UInt32 microSecPerFrame) {
    if (microSecPerFrame == 0)
        return 4;
    switch (1000000u / microSecPerFrame) {
    case 10: return 6;
    case 12: return 5;
    case 20: return 3;
    case 30: return 2;
    case 59: return 1;
    default: return 4;
    }
}

SInt16 AudioItemFor(UInt32 rate, UInt32 scale, UInt32 sampleSize, UInt32 channels) {
    if (scale == 0 || channels == 0)
        return 3;
    const UInt32 sampleRate = rate / scale;
    const UInt32 bits = sampleSize / channels * 8;
    for (SInt16 i = 0; i < 5; ++i)
        if (kAudio[i].rate == sampleRate && UInt32(kAudio[i].bits) == bits &&
            UInt32(kAudio[i].channels) == channels)
            return SInt16(i + 1);
    return 3;
}

DialogChoice ChoiceForItems(SInt32 size, SInt32 rate, SInt32 audio) {
    const Size2 s = size >= 1 && size <= 8 ? kSizes[size - 1] : kSizes[2];
    const Fixed r = rate >= 1 && rate <= 6 ? kRates[rate - 1] : kRates[3];
    const Audio a = audio >= 1 && audio <= 5 ? kAudio[audio - 1] : kAudio[2];
    return {Fixed(s.width << 16), Fixed(s.height << 16), r, UnsignedFixed(a.rate) << 16, a.bits,
            a.channels};
}

bool DialogsAvailable() {
    return &GetNewDialog && &SetDialogDefaultItem && &SetDialogCancelItem &&
           &GetDialogItemAsControl && &GetControl32BitValue && &SetControl32BitValue &&
           &GetDialogWindow && &ShowWindow && &ModalDialog && &DisposeDialog;
}

ComponentResult OpenDMLExportDoUserDialog(OpenDMLExportGlobals g, Movie, Track, TimeValue,
                                          TimeValue, Boolean* canceled) {
    if (canceled)
        *canceled = 0;
    if (!g || !DialogsAvailable())
        return internalComponentErr;
    COpenDMLAtom reader;
    reader.initialize(g->settings);
    Opened opened;
    opened.resFile = OpenComponentResFile(GetComponentFromInstance(g->instance));
    if (opened.resFile <= 0)
        return internalComponentErr;
    opened.dialog = GetNewDialog(kSettingsDialogID, nullptr, reinterpret_cast<WindowRef>(-1));
    if (!opened.dialog)
        return internalComponentErr;
    DialogRef d = opened.dialog;
    SetDialogDefaultItem(d, kOKItem);
    SetDialogCancelItem(d, kCancelItem);

    MainAVIHeader avih{};
    MiniAVIStreamHeader asth{};
    pcmwaveformat_tag astf{};
    reader.getAVIH(&avih);
    reader.getAStH(&asth);
    reader.getAStF(&astf);
    SetItemValue(d, kSizeItem, SizeItemForWidth(riff::LE(avih.dwWidth)));
    SetItemValue(d, kRateItem, RateItemForMicroseconds(riff::LE(avih.dwMicroSecPerFrame)));
    SetItemValue(d, kAudioItem, AudioItemFor(riff::LE(asth.dwRate), riff::LE(asth.dwScale),
                                             riff::LE(asth.dwSampleSize), riff::LE(astf.nChannels)));

    ShowWindow(GetDialogWindow(d));
    DialogItemIndex hit = 0;
    do {
        ModalDialog(nullptr, &hit);
        // A dialog that leaves the modal loop with no item (its window gone) counts as Cancel.
    } while (hit != kOKItem && hit != kCancelItem && hit != 0);
    if (hit != kOKItem) {
        if (canceled)
            *canceled = 1;
        return noErr;
    }
    const DialogChoice c = ChoiceForItems(ItemValue(d, kSizeItem), ItemValue(d, kRateItem),
                                          ItemValue(d, kAudioItem));
    // The rewrite works on a copy that replaces the settings only when every atom took it, so
    // a failing rewrite leaves them byte for byte as they were.
    const Size size = g->settings ? GetHandleSize(g->settings) : 0;
    if (!g->settings || size <= 0)
        return internalComponentErr;
    QTAtomContainer copy = NewHandle(size);
    if (!copy)
        return internalComponentErr;
    std::memcpy(*copy, *g->settings, size_t(size));
    if (SetClipwrightAtom(copy, c.width, c.height, c.frameRate, c.sampleRate, c.sampleSize,
                          c.channels) != noErr) {
        QTDisposeAtomContainer(copy);
        return internalComponentErr;
    }
    QTDisposeAtomContainer(g->settings);
    g->settings = copy;
    return noErr;
}

} // namespace clipwright
