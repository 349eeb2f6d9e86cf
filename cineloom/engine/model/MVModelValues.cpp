/*
 * Implements the value objects whose copying or cleanup takes more than plain assignment:
 * captions, effect and transition parameters, zoom, movie sources and property summaries. Strings
 * and atom containers are copied on the way in and released by the object that holds them, so two
 * value objects can be changed or destroyed independently. The movie source instead holds unique
 * resources: QuickTime movies, a controller and temporary files on disk. Its cleanup detaches the
 * controller before disposing of the thumbnail, and pairs each temporary file with a flag that
 * decides whether there is anything to delete.
 */
#include "cineloom/engine/model/MVModelValues.h"

#include "quicktime/MovieFileSpec.h"
#include "toolbox/Gestalt.h"

#include <cstring>

namespace {

// Replaces a held string by a private copy of another (or none).
void ReplaceString(CFStringRef* held, CFStringRef given) {
    // Lets a caller pass back the very string a getter returned; without this test it would be
    // released before it is copied.
    if (*held == given)
        return;
    if (*held)
        CFRelease(*held);
    *held = given ? CFStringCreateCopy(nullptr, given) : nullptr;
}

// Deletes the file if the flag says one is held, and clears the flag in every case, so a second
// call does nothing. DeleteMovieFile needs an FSSpec, hence the conversion; if that fails, the
// file is simply forgotten.
void DeleteWorkFile(Boolean* has, const FSRef& file) {
    if (*has) {
        FSSpec spec;
        if (FSGetCatalogInfo(&file, kFSCatInfoNone, nullptr, nullptr, &spec, nullptr) == noErr)
            DeleteMovieFile(&spec);
    }
    *has = false;
}

} // namespace

// ---- caption

MVModelText::MVModelText() {
    // Starting from 0 makes an unanswered Gestalt call count as an old version: 0 is not above
    // 0x06FFFFFF, so the style becomes 8. A version of 0x07000000 gives 0.
    SInt32 version = 0;
    Gestalt('qtim', &version);
    // Before QuickTime 7 plain captions were hard to read over pictures.
    fFontStyle = version > 0x06FFFFFF ? 0 : 8;
}

MVModelText::MVModelText(const MVModelText& other)
    : fKind(other.fKind), fFontSize(other.fFontSize), fFontStyle(other.fFontStyle),
      fFontColor(other.fFontColor), fShadowColor(other.fShadowColor),
      fOutlineColor(other.fOutlineColor), fStart(other.fStart), fEnd(other.fEnd) {
    // The header initialises both strings to null, which ReplaceString relies on because it looks
    // at the held value first.
    ReplaceString(&fText, other.fText);
    ReplaceString(&fFontName, other.fFontName);
}

MVModelText& MVModelText::operator=(const MVModelText& other) {
    if (this == &other)
        return *this;
    fKind = other.fKind;
    ReplaceString(&fText, other.fText);
    ReplaceString(&fFontName, other.fFontName);
    fFontSize = other.fFontSize;
    fFontStyle = other.fFontStyle;
    fFontColor = other.fFontColor;
    fShadowColor = other.fShadowColor;
    fOutlineColor = other.fOutlineColor;
    fStart = other.fStart;
    fEnd = other.fEnd;
    return *this;
}

MVModelText::~MVModelText() {
    if (fText)
        CFRelease(fText);
    if (fFontName)
        CFRelease(fFontName);
}

void MVModelText::SetTextData(CFStringRef text) { ReplaceString(&fText, text); }

void MVModelText::SetTextFontName(CFStringRef name) { ReplaceString(&fFontName, name); }

// ---- parameter containers

MVModelParameter::MVModelParameter(const MVModelParameter& other) {
    // Passing kParentAtomIsContainer copies the whole container. A failed copy leaves this object
    // without a parameter and reports nothing.
    if (other.fContainer && QTCopyAtom(other.fContainer, kParentAtomIsContainer, &fContainer) != noErr)
        fContainer = nullptr;
}

MVModelParameter& MVModelParameter::operator=(const MVModelParameter& other) {
    // Every object owns its own container, so equal pointers between two objects mean that both
    // hold none.
    if (this == &other || fContainer == other.fContainer)
        return *this;
    Clear();
    if (other.fContainer && QTCopyAtom(other.fContainer, kParentAtomIsContainer, &fContainer) != noErr)
        fContainer = nullptr;
    return *this;
}

MVModelParameter::~MVModelParameter() { Clear(); }

QTAtomContainer MVModelParameter::Copy() const {
    QTAtomContainer copy = nullptr;
    if (fContainer && QTCopyAtom(fContainer, kParentAtomIsContainer, &copy) != noErr)
        return nullptr;
    return copy;
}

// Stores a copy, so the caller still owns what it passed. The argument must not be the container
// Held returns, because Clear disposes of that one before the copy is made. A null argument only
// clears, and the result is then that of the disposal.
OSErr MVModelParameter::Set(QTAtomContainer container) {
    OSErr err = Clear();
    if (!container)
        return err;
    err = QTCopyAtom(container, kParentAtomIsContainer, &fContainer);
    if (err != noErr)
        fContainer = nullptr;
    return err;
}

OSErr MVModelParameter::Clear() {
    if (!fContainer)
        return noErr;
    OSErr err = QTDisposeAtomContainer(fContainer);
    // Dropped even when the disposal reports an error, so the destructor does not dispose of it
    // again.
    fContainer = nullptr;
    return err;
}

// ---- zoom

double MVModelZoom::GetZoomPercent() const {
    switch (fType) {
    case kMVMZoomNone: return 100.0;
    case kMVMZoom120: return 120.0;
    case kMVMZoom150: return 150.0;
    case kMVMZoom200: return 200.0;
    case kMVMZoom300: return 300.0;
    case kMVMZoomAuto: return fPercent;
    default: return 100.0;
    }
}

// Keeps fPercent in step with the fixed types, while the automatic type leaves the stored value
// alone. After 150 is chosen, switching to automatic starts at 150.0 until SetZoomPercent changes
// it. Only the type without zoom also resets the position.
void MVModelZoom::SetZoomType(MVMZoomType type) {
    fType = type;
    switch (type) {
    case kMVMZoomNone:
        fPercent = 100.0;
        fLeft = fTop = 0.0;
        break;
    case kMVMZoom120: fPercent = 120.0; break;
    case kMVMZoom150: fPercent = 150.0; break;
    case kMVMZoom200: fPercent = 200.0; break;
    case kMVMZoom300: fPercent = 300.0; break;
    default: break;
    }
}

void MVModelZoom::GetZoomPosition(double* left, double* top) const {
    if (left)
        *left = fLeft;
    if (top)
        *top = fTop;
}

// ---- source

MVModelMovie::MVModelMovie() {
    // The file references have no initialisers in the class, so they are zeroed here; the flags
    // tell whether a work file is held.
    std::memset(&fFile, 0, sizeof fFile);
    std::memset(&fWorkTemp, 0, sizeof fWorkTemp);
    std::memset(&fWaveTemp, 0, sizeof fWaveTemp);
    std::memset(&fAviTemp, 0, sizeof fAviTemp);
}

// The controller lets go of its movie before the thumbnail is disposed of, and is itself disposed
// of afterwards. The work files go last, when no movie held here can still have them open.
MVModelMovie::~MVModelMovie() {
    if (fController)
        MCRemoveMovie(fController);
    if (fThumbnail)
        DisposeMovie(fThumbnail);
    if (fMovie)
        DisposeMovie(fMovie);
    if (fController)
        DisposeMovieController(fController);
    DelWorkTemp();
    DelWaveTemp();
    DelAviTemp();
}

void MVModelMovie::DelMovie() {
    if (fMovie)
        DisposeMovie(fMovie);
    // Cleared so that the destructor does not dispose of the movie twice.
    fMovie = nullptr;
}

void MVModelMovie::DelThumbnail() {
    if (fController)
        MCRemoveMovie(fController);
    if (fThumbnail)
        DisposeMovie(fThumbnail);
    if (fController)
        DisposeMovieController(fController);
    fThumbnail = nullptr;
    fController = nullptr;
}

// Deletes the previously held file from disk first, so the new reference must name a different
// file.
void MVModelMovie::SetWorkTempRef(FSRef file) {
    DelWorkTemp();
    fWorkTemp = file;
    fHasWorkTemp = true;
}

void MVModelMovie::DelWorkTemp() { DeleteWorkFile(&fHasWorkTemp, fWorkTemp); }

void MVModelMovie::SetWaveTempRef(FSRef file) {
    DelWaveTemp();
    fWaveTemp = file;
    fHasWaveTemp = true;
}

void MVModelMovie::DelWaveTemp() { DeleteWorkFile(&fHasWaveTemp, fWaveTemp); }

void MVModelMovie::SetAviTempRef(FSRef file) {
    DelAviTemp();
    fAviTemp = file;
    fHasAviTemp = true;
}

void MVModelMovie::DelAviTemp() { DeleteWorkFile(&fHasAviTemp, fAviTemp); }

void MVModelMovie::GetOriginalMovieSize(long* width, long* height) const {
    if (width)
        *width = fWidth;
    if (height)
        *height = fHeight;
}

// ---- property record

MVModelProperty::MVModelProperty(const MVModelProperty& other) { CopyFrom(other); }

MVModelProperty& MVModelProperty::operator=(const MVModelProperty& other) {
    // CopyFrom empties the held strings before it reads the source, so assigning an object to
    // itself would lose both.
    if (this != &other)
        CopyFrom(other);
    return *this;
}

MVModelProperty::~MVModelProperty() {
    if (fFileName)
        CFRelease(fFileName);
    if (fFilePath)
        CFRelease(fFilePath);
}

void MVModelProperty::SetFileName(CFStringRef name) {
    if (fFileName)
        CFRelease(fFileName);
    fFileName = name ? CFStringCreateCopy(nullptr, name) : nullptr;
}

void MVModelProperty::SetFilePath(CFStringRef path) {
    if (fFilePath)
        CFRelease(fFilePath);
    fFilePath = path ? CFStringCreateCopy(nullptr, path) : nullptr;
}

void MVModelProperty::CopyFrom(const MVModelProperty& o) {
    CFStringRef name = fFileName, path = fFilePath;
    // Detached first, since the setters below release whatever is held; the old strings are
    // released once, after the new ones are in place.
    fFileName = fFilePath = nullptr;
    fMovieType = o.fMovieType;
    fAudioType = o.fAudioType;
    fNumber = o.fNumber;
    fStart = o.fStart;
    fEnd = o.fEnd;
    fRotationType = o.fRotationType;
    fTextKind = o.fTextKind;
    fEffectType = o.fEffectType;
    fZoomType = o.fZoomType;
    fFadeIn = o.fFadeIn;
    fFadeOut = o.fFadeOut;
    SetFileName(o.fFileName);
    SetFilePath(o.fFilePath);
    if (name)
        CFRelease(name);
    if (path)
        CFRelease(path);
    fFileDate = o.fFileDate;
    fLogicalSize = o.fLogicalSize;
    fPhysicalSize = o.fPhysicalSize;
    fMultiTrackType = o.fMultiTrackType;
    fVideoFormat = o.fVideoFormat;
    fVideoWidth = o.fVideoWidth;
    fVideoHeight = o.fVideoHeight;
    fVideoDepth = o.fVideoDepth;
    fDuration = o.fDuration;
    fVideoFrameRate = o.fVideoFrameRate;
    fAudioFormat = o.fAudioFormat;
    fAudioSampleRate = o.fAudioSampleRate;
    fAudioSampleSize = o.fAudioSampleSize;
    fAudioChannels = o.fAudioChannels;
    fTransitionType = o.fTransitionType;
    fTransitionDuration = o.fTransitionDuration;
}
