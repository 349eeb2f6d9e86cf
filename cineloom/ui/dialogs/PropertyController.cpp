/*
 * Shows the properties of a storyboard item, an audio-lane item or a transition as text in one of
 * four windows. Init loads all four from one nib and gives them the same command handler; the show
 * methods depend on that. Each of them reads a property record from the model, returns at once if
 * the record is of the wrong type, and otherwise writes texts through a Filler before the window
 * comes to the front. The texts are not refreshed until the next showing. The functions in
 * propertytext turn times, sizes, rates and dates into those texts.
 */
#include "cineloom/ui/dialogs/PropertyController.h"

#include "cineloom/ui/dialogs/DialogSupport.h"
#include "cineloom/ui/dialogs/EditingDialog.h"

#include "cineloom/engine/model/MVModelUtility.h"

#include "library/Foundation/CineloomException.h"
#include "library/Foundation/NumberFormat.h"
#include "library/Foundation/ProgramTraits.h"
#include "library/Foundation/CineloomException.h"
#include "library/Foundation/NumberFormat.h"
#include "hitoolbox/Nibs.h"
#include "toolbox/PascalString.h"
#include "toolbox/TextUtilities.h"

#include <cmath>
#include <cstdio>
#include <initializer_list>

namespace {

// This file's copies of the editor's number formats.
const CFStringRef kCNLOutputFormatReal = CFSTR("####0.#;-####0.#;0.0");
// The three parts of these formats are for positive, negative and zero values, so a zero reads "0"
// instead of an empty text.
const CFStringRef kBytesFormat = CFSTR("###,###,###,###;0;0");
const CFStringRef kWholeFormat = CFSTR("#,###;0;0");
const CFStringRef kTwoDecimalsFormat = CFSTR("#,###.##;0;0");
const CFStringRef kKiloHertzFormat = CFSTR("####.000;0;0");

constexpr const char* kNone = "---";

// The created string belongs to this function, which releases it once its characters have been
// copied out.
std::string Number(double value, CFStringRef format) {
    CFStringRef text = CreateStringWithLocaleFormat(value, format);
    std::string s = StdString(text);
    if (text)
        CFRelease(text);
    return s;
}

// The bundle's text of a key with "%@" places filled in order. A translation with another
// count of places is not used.
std::string FillPlaces(const char* key, std::initializer_list<std::string> values) {
    // Steps two characters past each match, the length of "%@", so that each place is counted
    // once.
    auto count = [](const std::string& s) {
        size_t n = 0;
        for (size_t at = s.find("%@"); at != std::string::npos; at = s.find("%@", at + 2))
            ++n;
        return n;
    };
    std::string text = BundleLocalizedText(key);
    // The key is itself the English text with the right places, so it can stand in for an
    // unsuitable translation.
    if (count(text) != values.size())
        text = key;
    std::string out;
    size_t from = 0;
    // Values are appended to a separate string and the search goes on in the pattern alone, so a
    // "%@" inside a value is not taken for a place. "%@ KB (%@ byte)" with "4" and "1,234" becomes
    // "4 KB (1,234 byte)".
    for (const std::string& v : values) {
        const size_t at = text.find("%@", from);
        if (at == std::string::npos)
            break;
        out.append(text, from, at - from);
        out += v;
        from = at + 2;
    }
    out.append(text, from, std::string::npos);
    return out;
}

// The bundle's printf format of a key with integers.
std::string FormatInts(const char* key, int a, int b = 0) {
    char text[256];
    std::snprintf(text, sizeof text, LocalizedPrintfFormat(key).c_str(), a, b);
    return text;
}

// The table is indexed by the kind's numeric value, so its order must follow the enumeration.
// Anything outside 1 to 15 falls back to the first key. The four functions below work the same way
// with their own ranges, and a longer enumeration needs both a new entry and a new upper limit.
std::string TextKey(MVMTextKind kind) {
    static const char* const keys[] = {
        "TxtNone",         "TxtLeftUp",           "TxtUp",              "TxtRightUp",
        "TxtLeft",         "TxtCenter",           "TxtRight",           "TxtLeftDown",
        "TxtDown",         "TxtRightDown",        "TxtUpLeftScroll",    "TxtCenterLeftScroll",
        "TxtDownLeftScroll", "TxtLeftUpScroll",   "TxtCenterUpScroll",  "TxtRightUpScroll"};
    const int k = int(kind);
    return k >= 1 && k <= 15 ? keys[k] : keys[0];
}

const char* EffectKey(MVMEffectType type) {
    static const char* const keys[] = {"EfeNone",  "EfeRGBColorBalance", "EfeSepia",
                                       "EfeBlackWhite", "EfeEmboss", "EfeFilmNoise",
                                       "EfeBrightnessContrast"};
    const int k = int(type);
    return k >= 0 && k <= 6 ? keys[k] : keys[0];
}

const char* RotationKey(MVMRotationType type) {
    static const char* const keys[] = {"RotNone",         "RotRight90",         "RotLeft90",
                                       "RotMirrorUpDown", "RotMirrorRightLeft", "Rot180"};
    const int k = int(type);
    return k >= 0 && k <= 5 ? keys[k] : keys[0];
}

const char* ZoomKey(MVMZoomType type) {
    static const char* const keys[] = {"ZomNone", "Zom120", "Zom150", "Zom200", "Zom300", "ZomAuto"};
    const int k = int(type);
    return k >= 0 && k <= 5 ? keys[k] : keys[0];
}

const char* TransitionKey(MVMTransitionType type) {
    static const char* const keys[] = {"TrsNone",      "TrsWipeDown", "TrsWipeRight", "TrsRotate",
                                       "TrsCrossFade", "TrsSpiral",   "TrsPushLeft",  "TrsPushRight",
                                       "TrsZoom",      "TrsPage"};
    const int k = int(type);
    return k >= 0 && k <= 9 ? keys[k] : keys[0];
}

std::string Localized(const char* key) { return BundleLocalizedText(key); }

std::string CodecName(OSType format, bool video) {
    // Starts out zeroed, so a lookup that writes nothing yields an empty name.
    Str255 name{};
    if (video)
        MVModelUtility::GetVisualCodecName(format, name);
    else
        MVModelUtility::GetAudioCodecName(format, name);
    return vardo::PascalToString(name);
}

// One window's fields, set as whole texts.
class Filler {
public:
    explicit Filler(WindowRef window) : fWindow(window) {}
    void Set(SInt32 id, const std::string& text) {
        if (ControlRef c = CNLControl(fWindow, id))
            SetControlText(c, text);
    }
    // Shortened in the middle to the control's width.
    void SetTruncated(SInt32 id, CFStringRef text) {
        ControlRef c = CNLControl(fWindow, id);
        if (!c)
            return;
        Rect b{};
        GetControlBounds(c, &b);
        // The room is taken from the control's present bounds. If no shortened copy can be made,
        // the text is set unshortened.
        CFMutableStringRef shortened =
            MVModelUtility::TruncateMiddleText(text ? text : CFSTR(""), short(b.right - b.left));
        SetControlText(c, shortened ? StdString(shortened) : StdString(text));
        if (shortened)
            CFRelease(shortened);
    }

private:
    WindowRef fWindow;
};

void FillFile(Filler& f, const MVModelProperty& p) {
    f.SetTruncated(kCNLPropertyFileNameCtlID, p.GetFileName());
    f.SetTruncated(kCNLPropertyFilePathCtlID, p.GetFilePath());
    f.Set(kCNLPropertyFileDateCtlID, propertytext::FileDate(p.GetFileDate()));
    f.Set(kCNLPropertyFileSizeCtlID,
          propertytext::FileSize(p.GetFileLogicalSize(), p.GetFilePhysicalSize()));
}

// The audio fields; "---" for a value of 0 under the record's audio bit, or for all of them.
void FillSampleRate(Filler& f, const MVModelProperty& p, bool none) {
    const bool rule = none || ((p.GetMultiTrackType() & 2) && p.GetAudioSampleRate() == 0);
    f.Set(kCNLPropertyAudioSampleRateCtlID,
          rule ? kNone : propertytext::SampleRate(p.GetAudioSampleRate()));
}
void FillSampleSize(Filler& f, const MVModelProperty& p, bool none) {
    const bool rule = none || ((p.GetMultiTrackType() & 2) && p.GetAudioSampleSize() == 0);
    f.Set(kCNLPropertyAudioSampleSizeCtlID,
          rule ? kNone : FormatInts("%d bit", p.GetAudioSampleSize()));
}
void FillChannels(Filler& f, const MVModelProperty& p, bool none) {
    const int n = p.GetAudioChannels();
    const bool rule = none || ((p.GetMultiTrackType() & 2) && n == 0);
    // Counts other than 1 and 2 have no word of their own and use the key made of two blanks.
    f.Set(kCNLPropertyAudioChannelsCtlID,
          rule ? kNone : Localized(n == 1 ? "mono" : n == 2 ? "stereo" : "  "));
}
void FillAudioFormat(Filler& f, const MVModelProperty& p, bool none) {
    const bool rule = none || ((p.GetMultiTrackType() & 2) && p.GetAudioFormat() == 0);
    f.Set(kCNLPropertyAudioFormatCtlID, rule ? kNone : CodecName(p.GetAudioFormat(), false));
}

// Colour depth and video format follow the rule of the audio fields, but under bit 1, the video
// bit, and without a way to force the dashes.
void FillColorDepth(Filler& f, const MVModelProperty& p) {
    const bool rule = (p.GetMultiTrackType() & 1) && p.GetVideoColorDepth() == 0;
    f.Set(kCNLPropertyColorDepthCtlID,
          rule ? kNone : FormatInts("%d bit", p.GetVideoColorDepth()));
}
void FillVideoFormat(Filler& f, const MVModelProperty& p) {
    const bool rule = (p.GetMultiTrackType() & 1) && p.GetVideoFormat() == 0;
    f.Set(kCNLPropertyVideoFormatCtlID, rule ? kNone : CodecName(p.GetVideoFormat(), true));
}

void ShowFilled(WindowRef window) {
    ShowWindow(window);
    SelectWindow(window);
}

} // namespace

namespace propertytext {

std::string Time(double seconds) {
    const long t10 = std::lround(seconds * 10.0);
    char text[64];
    std::snprintf(text, sizeof text, "%d:%02d%c%1d", int(t10 / 600), int((t10 % 600) / 10),
                  GetDecimalSeparatorCharacter(), int((t10 % 600) % 10));
    return text;
}

// The leading figure comes from the physical size and the byte count in brackets from the logical
// one, so the two need not agree: 1234 bytes stored in 4096 read "4 KB (1,234 byte)". Units change
// at 1024 KB and at 1048576 KB.
std::string FileSize(UInt64 logicalBytes, UInt64 physicalBytes) {
    const std::string bytes = Number(double(logicalBytes), kBytesFormat);
    const UInt64 kb = physicalBytes / 1024;
    if (kb < 1024)
        return FillPlaces("%@ KB (%@ byte)", {Number(double(kb), kWholeFormat), bytes});
    if (kb < 1048576) {
        // Integer division cuts the tenths off instead of rounding them. 1536 KB leave a rest of
        // 512, which gives 5 tenths and so 1.5 MB; 2047 KB give 1.9 and not 2.0. When there are no
        // tenths, a format without a decimal part is used.
        const UInt64 mb = kb / 1024, tenths = ((kb % 1024) * 10) / 1024;
        const std::string value = tenths ? Number(double(mb) + double(tenths) / 10.0,
                                                  kTwoDecimalsFormat)
                                         : Number(double(mb), kWholeFormat);
        return FillPlaces("%@ MB (%@ byte)", {value, bytes});
    }
    // The same calculation with hundredths: 1310720 KB are 1 GB and a rest of 262144 KB, which
    // gives 25 hundredths and so 1.25 GB.
    const UInt64 gb = kb / 1048576, hundredths = ((kb % 1048576) * 100) / 1048576;
    const std::string value = hundredths ? Number(double(gb) + double(hundredths) / 100.0,
                                                  kTwoDecimalsFormat)
                                         : Number(double(gb), kWholeFormat);
    return FillPlaces("%@ GB (%@ byte)", {value, bytes});
}

std::string FrameRate(long rate) {
    // The rate is a fixed-point number with 16 fraction bits, turned here into thousandths and cut
    // off: 1964113 gives 29969, shown as 29.969. The product needs the wider type, since 60 frames
    // per second, stored as 3932160, already passes the signed 32-bit range when multiplied by
    // 1000.
    const long long m = (static_cast<long long>(rate) * 1000) / 65536;
    // Picks the format with just as many decimals as the value needs: 30000 thousandths read 30,
    // and 25500 read 25.5.
    CFStringRef format = m % 10 != 0     ? CFSTR("###.###;0;0")
                         : m % 100 != 0  ? CFSTR("###.##;0;0")
                         : m % 1000 != 0 ? CFSTR("###.#;0;0")
                                         : CFSTR("###;0;0");
    return FillPlaces("%@ frame/sec", {Number(double(m) / 1000.0, format)});
}

// Three decimals are kept even when they are zeros, so 44100 reads "44.100 KHz".
std::string SampleRate(int hertz) {
    return FillPlaces("%@ KHz", {Number(double(hertz) / 1000.0, kKiloHertzFormat)});
}

// Gives the date and the time of day, with seconds, in the local time zone. A conversion that
// fails yields the dashes instead of a partial text.
std::string FileDate(UTCDateTime date) {
    LocalDateTime local{};
    if (ConvertUTCToLocalDateTime(&date, &local) != noErr)
        return kNone;
    // The date routines take one 64-bit count of seconds, so the high part is widened before it is
    // shifted; the fraction of a second is dropped.
    const LongDateTime seconds =
        (static_cast<LongDateTime>(local.highSeconds) << 32) | local.lowSeconds;
    Str255 day{}, time{};
    if (LongDateString(&seconds, abbrevDate, day, nullptr) != noErr ||
        LongTimeString(&seconds, true, time, nullptr) != noErr)
        return kNone;
    TextEncoding encoding = 0;
    if (UpgradeScriptInfoToTextEncoding(IntlScript(), kTextLanguageDontCare, kTextRegionDontCare,
                                        nullptr, &encoding) != noErr ||
        encoding != kTextEncodingUnicodeUTF8)
        return kNone;
    return vardo::PascalToString(day) + "  " + vardo::PascalToString(time);
}

} // namespace propertytext

PropertyController::PropertyController(CineloomModel* model) : fModel(model) {}

PropertyController::~PropertyController() {
    DisposeEventHandlerUPP(fHandlerUPP);
    // The windows' event handlers were installed without keeping a reference and go away with
    // their windows. A window can still be null here when Init failed before reaching it.
    for (WindowRef w : {fMovieWindow, fImageWindow, fAudioWindow, fTransitionWindow})
        if (w)
            DisposeWindow(w);
}

void PropertyController::Init() {
    IBNibRef nib = nullptr;
    OSStatus err = CreateNibReference(CFSTR("propertyDialog"), &nib);
    if (err == noErr) {
        const std::pair<const char*, WindowRef*> windows[] = {
            {"PropertyMovieDialog", &fMovieWindow},
            {"PropertyImageDialog", &fImageWindow},
            {"PropertyAudioDialog", &fAudioWindow},
            {"PropertyTransitionDialog", &fTransitionWindow}};
        // A failure only leaves the loop, so that the nib reference is released before the
        // exception is thrown. Windows made by then stay in their members for the destructor.
        for (const auto& [name, window] : windows) {
            CFStringRef n = CreateCFString(name);
            err = CreateWindowFromNib(nib, n, window);
            CFRelease(n);
            if (err != noErr)
                break;
        }
        DisposeNibReference(nib);
    }
    if (err != noErr)
        throw CineloomException(err, nullptr);
    fHandlerUPP = NewEventHandlerUPP(PropertyDialogEventHandler);
    const EventTypeSpec command{kEventClassCommand, kEventCommandProcess};
    for (WindowRef w : {fMovieWindow, fImageWindow, fAudioWindow, fTransitionWindow}) {
        err = InstallEventHandler(GetWindowEventTarget(w), fHandlerUPP, 1, &command, this, nullptr);
        if (err != noErr)
            throw CineloomException(err, nullptr);
    }
}

// Only picks the window by the item's type; the chosen method reads the record again for itself.
// An item that is neither a movie nor a still shows nothing.
void PropertyController::ShowStoryBoardPropertyDialog(short n) {
    const MVModelProperty p = fModel->GetMovieProperty(n);
    if (p.GetMovieType() == kMVMMovieTypeMovie)
        ShowMoviePropertyDialog(n);
    else if (p.GetMovieType() == kMVMMovieTypeStill)
        ShowImagePropertyDialog(n);
}

void PropertyController::ShowMoviePropertyDialog(short n) {
    const MVModelProperty p = fModel->GetMovieProperty(n);
    if (p.GetMovieType() != kMVMMovieTypeMovie)
        return;
    Filler f(fMovieWindow);
    // Records count from 0 and the window from 1, so the first item reads "1".
    f.Set(kCNLPropertyNumberCtlID, std::to_string(p.GetNumber() + 1));
    f.Set(kCNLPropertyPlayStartTimeCtlID, propertytext::Time(p.GetStartTime()));
    f.Set(kCNLPropertyPlayEndTimeCtlID, propertytext::Time(p.GetEndTime()));
    f.Set(kCNLPropertyTextCtlID, Localized(TextKey(p.GetTextKind()).c_str()));
    f.Set(kCNLPropertyEffectCtlID, Localized(EffectKey(p.GetEffectType())));
    f.Set(kCNLPropertyRotationCtlID, Localized(RotationKey(p.GetRotationType())));
    f.Set(kCNLPropertyZoomCtlID, Localized(ZoomKey(p.GetZoomType())));
    f.Set(kCNLPropertyAudioFadeInCtlID, Localized(p.GetAudioFadeIn() ? "FadeOn" : "FadeOff"));
    f.Set(kCNLPropertyAudioFadeOutCtlID, Localized(p.GetAudioFadeOut() ? "FadeOn" : "FadeOff"));
    FillFile(f, p);
    f.Set(kCNLPropertyVideoSizeCtlID,
          FormatInts("%d * %d", int(p.GetVideoWidth()), int(p.GetVideoHeight())));
    FillColorDepth(f, p);
    f.Set(kCNLPropertyDurationCtlID, propertytext::Time(p.GetDuration()));
    // Same rule as the other video fields: dashes stand for a rate of 0 only while the video bit
    // is set.
    const bool noRate = (p.GetMultiTrackType() & 1) && p.GetVideoFrameRate() == 0;
    f.Set(kCNLPropertyVideoFrameRateCtlID,
          noRate ? kNone : propertytext::FrameRate(p.GetVideoFrameRate()));
    FillVideoFormat(f, p);
    // A movie without sound gets dashes in all four audio fields, whatever numbers its record
    // carries.
    const bool soundless = p.GetAudioType() == kMVMAudioTypeNone;
    FillSampleRate(f, p, soundless);
    FillSampleSize(f, p, soundless);
    FillChannels(f, p, soundless);
    FillAudioFormat(f, p, soundless);
    ShowFilled(fMovieWindow);
}

void PropertyController::ShowImagePropertyDialog(short n) {
    const MVModelProperty p = fModel->GetMovieProperty(n);
    if (p.GetMovieType() != kMVMMovieTypeStill)
        return;
    Filler f(fImageWindow);
    f.Set(kCNLPropertyNumberCtlID, std::to_string(p.GetNumber() + 1));
    // A still has one playing time instead of a start and an end, so the difference is shown: from
    // 2.0 to 7.0 seconds reads 0:05.0.
    f.Set(kCNLPropertyPlayTimeCtlID, propertytext::Time(p.GetEndTime() - p.GetStartTime()));
    f.Set(kCNLPropertyTextCtlID, Localized(TextKey(p.GetTextKind()).c_str()));
    f.Set(kCNLPropertyEffectCtlID, Localized(EffectKey(p.GetEffectType())));
    f.Set(kCNLPropertyRotationCtlID, Localized(RotationKey(p.GetRotationType())));
    f.Set(kCNLPropertyZoomCtlID, Localized(ZoomKey(p.GetZoomType())));
    FillFile(f, p);
    f.Set(kCNLPropertyVideoSizeCtlID,
          FormatInts("%d * %d", int(p.GetVideoWidth()), int(p.GetVideoHeight())));
    FillColorDepth(f, p);
    FillVideoFormat(f, p);
    ShowFilled(fImageWindow);
}

void PropertyController::ShowAudioLanePropertyDialog(short n) {
    const MVModelProperty p = fModel->GetAudioProperty(n);
    if (p.GetAudioType() == kMVMAudioTypeNone)
        return;
    Filler f(fAudioWindow);
    f.Set(kCNLPropertyNumberCtlID, std::to_string(p.GetNumber() + 1));
    f.Set(kCNLPropertyPlayStartTimeCtlID, propertytext::Time(p.GetStartTime()));
    f.Set(kCNLPropertyPlayEndTimeCtlID, propertytext::Time(p.GetEndTime()));
    f.Set(kCNLPropertyAudioFadeInCtlID, Localized(p.GetAudioFadeIn() ? "FadeOn" : "FadeOff"));
    f.Set(kCNLPropertyAudioFadeOutCtlID, Localized(p.GetAudioFadeOut() ? "FadeOn" : "FadeOff"));
    FillFile(f, p);
    // Passing false is enough here, because an item without audio has already been turned away
    // above. Dashes can then come only from a value of 0 under the audio bit.
    FillSampleRate(f, p, false);
    FillSampleSize(f, p, false);
    f.Set(kCNLPropertyDurationCtlID, propertytext::Time(p.GetDuration()));
    FillChannels(f, p, false);
    FillAudioFormat(f, p, false);
    ShowFilled(fAudioWindow);
}

// The number is that of the storyboard item whose record holds the transition. An item with no
// transition still opens the window, with dashes for the time and the "none" text for the type; a
// duration of 1.5 reads "1.5 sec".
void PropertyController::ShowTransitionPropertyDialog(short n) {
    const MVModelProperty p = fModel->GetMovieProperty(n);
    if (p.GetMovieType() != kMVMMovieTypeMovie && p.GetMovieType() != kMVMMovieTypeStill)
        return;
    Filler f(fTransitionWindow);
    const MVMTransitionType type = p.GetTransitionType();
    f.Set(kCNLPropertyPlayTimeCtlID,
          type == kMVMTransitionNone
              ? std::string(kNone)
              : FillPlaces("%@ sec", {Number(p.GetTransitionDuration(), kCNLOutputFormatReal)}));
    f.Set(kCNLPropertyTransitionCtlID, Localized(TransitionKey(type)));
    ShowFilled(fTransitionWindow);
}

// Hides all four windows, whichever of them was closed. Null members are skipped, so it may also
// be called before Init has made the windows.
void PropertyController::HidePropertyDialog() {
    for (WindowRef w : {fMovieWindow, fImageWindow, fAudioWindow, fTransitionWindow})
        if (w)
            HideWindow(w);
}

// Serves all four windows, with the controller passed as the handler's data. Only the close
// command is taken; any other goes on to the next handler.
OSStatus PropertyDialogEventHandler(EventHandlerCallRef, EventRef event, void* data) {
    auto* controller = static_cast<PropertyController*>(data);
    return RunDialogHandler(controller->GetMovieWindow(), [&]() -> OSStatus {
        HICommand command{};
        if (!CommandOf(event, &command) || command.commandID != kHICommandClose)
            return eventNotHandledErr;
        controller->HidePropertyDialog();
        return noErr;
    });
}
