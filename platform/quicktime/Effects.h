// Effects: effect tracks and the effects themselves.
//
// An effect track is a 'vide' track whose sample descriptions carry an effect type as codec
// type and whose samples are effect parameter containers (AtomContainer.h). Its media's input
// map names the sources: an 'in' atom (ID = the index of an 'ssrc' track reference from the
// effect track to the source) holding 'ty' = 'vide' and 'dtst' = the source name ('srcA',
// 'srcB'). At time t the compositor applies the effect to the pictures its sources show at t
// (each at its own track size, scaled to the effect track's) and draws the result in the
// effect track's place. A source is drawn only through an enabled effect that has material at
// t; elsewhere it draws as usual.
//
// Parameters are read from the container (big-endian atoms, ID 1 under the root); a missing or
// short atom takes its neutral value. Tweened parameters ('pcnt', 'amnt', 'xcnt', 'ycnt': a
// parent holding 'twnt' = 3 and 'data' = start and end Fixed) take
// start + (end - start) x f, f being the time's fraction of its sample. A transition without
// 'pcnt' runs from 0 to 1.
//
// The effects are the layer's own deterministic pixel code on 32-bit A,R,G,B maps:
//   'brco'  brightness 'bryt' and contrast 'cntr' (-100..100); 0 and 0 is the identity.
//   'rgbb'  channel gains 'rmul', 'gmul', 'bmul' (0..200, 100 unchanged).
//   'tint'  luminance Y (BT.601) with brightness 'brig' and contrast 'cont' applied, mapped by
//           the kind 'tint': 1 grey (back + Y x (fore - back)); 3 sepia, whose tone is fixed:
//           (R, G, B) = (Y x 1.07, Y x 0.74, Y x 0.43) clipped, i.e. warm brown in the shadows
//           to pale cream at white, then the same back/fore stretch; mixed with the source by
//           'amnt' (0..1, default 1).
//   'embs'  relief: each channel convolved with a kernel of 'ksiz' (3..15, odd) whose
//           upper-left half is -1 and lower-right half is +1 (anti-diagonal 0), divided by
//           the kernel's side, plus 128 (edges repeat their pixels); flat areas turn mid grey.
//   'fmns'  film noise: fading ('fade' percent toward a warm grey), scratches ('sden',
//           'swid', held for 'sdur' frames), dust ('dden', 'dsiz') and hairs ('hden', 'hlen')
//           drawn over the source, their places drawn from a generator seeded by the sample's
//           bytes and the frame's media time, so a frame is always the same picture.
//   'smpt'  wipes: 'wpID' 1 left to right, 2 top to bottom; 'smp3' 201 clockwise sweep from
//           12 o'clock; 'smp4' 310 spiral of cells inwards from the top-left corner clockwise;
//           'hori' and 'vert' repeats, 'widt' border width (Fixed pixels) in 'bclr', 'soft'
//           edge; other codes answer noCodecErr.
//   'dslv'  (1 - p) A + p B, rounded.
//   'push'  'from' 2: B enters from the right pushing A out to the left; 4: from the left.
//   'zoom'  B grows from a point ('xcnt', 'ycnt' -1..1, 0 the centre) to the full frame.
//   'xplo'  A breaks into tiles flying outwards from the centre ('xcnt', 'ycnt'), B shows
//           through; the progress 0..0.7 of the stored containers is stretched to 0..1.
#pragma once

#include "quickdraw/QDOffscreen.h"
#include "quickdraw/QuickDraw.h"
#include "quicktime/AtomContainer.h"
#include "quicktime/ImageCompression.h"
#include "quicktime/Movies.h"
#include "toolbox/MacTypes.h"

// Parameter container atoms.
enum : OSType {
    kParameterWhatName = 'what',
    kParameterSourceCountName = 'srcs',
    kEffectSourceName = 'src ',
    kEffectDataSourceType = 'dtst',
    kParameterTweenAtom = 'pcnt',  // the transition's progress
    kTweenEntry = 'twen',
    kTweenType = 'twnt',
    kTweenData = 'data',
    kInputMapSubInputID = 'subi',
    kSourceOneName = 'srcA',
    kSourceTwoName = 'srcB',
};
// The two short atom types of input maps: 'in' and 'ty' as two-character codes.
enum : QTAtomType { kTrackModifierInput = 0x696E, kTrackModifierType = 0x7479 };
enum : long { kTweenTypeShort = 1, kTweenTypeFixed = 3 };
enum : long { kTrackModifierTypeVolume = 3, kTrackModifierTypeImage = 'vide' };

// The twelve effect types.
enum : OSType {
    kBrightnessContrastImageFilterType = 'brco',
    kRGBColorBalanceImageFilterType = 'rgbb',
    kColorTintImageFilterType = 'tint',
    kFilmNoiseImageFilterType = 'fmns',
    kEmbossImageFilterType = 'embs',
    kWipeTransitionType = 'smpt',
    kRadialWipeTransitionType = 'smp3',
    kMatrixWipeTransitionType = 'smp4',
    kCrossFadeTransitionType = 'dslv',
    kPushTransitionType = 'push',
    kZoomTransitionType = 'zoom',
    kExplodeTransitionType = 'xplo',
};

// A new image description for an effect type: size 86, codec type = the effect, vendor 'appl',
// version 0, both qualities 0x200, 72 dpi, depth 24, frame count 1, no clut, width and height
// 0 (the caller sets them). Unknown types answer noCodecErr and no description.
OSErr MakeImageDescriptionForEffect(OSType effectType, ImageDescriptionHandle* description);

namespace vardo::qt::effects {

// True for the twelve types above.
bool IsEffectType(OSType type);
// True for the transitions (two sources).
bool IsTransition(OSType type);

// What an effect needs at one time.
struct Inputs {
    const PixMap* a = nullptr;  // 'srcA', at the destination's size
    const PixMap* b = nullptr;  // 'srcB', at the destination's size (transitions)
    double fraction = 0;        // the time's place in its sample, 0..1
    UInt32 frameSeed = 0;       // the frame time, for film noise
};

// The effect of a parameter container (its bytes) applied to the inputs, written into the
// destination (32-bit, same size as the inputs). A missing source counts as black.
// Errors: paramErr for a container that cannot be read or has no 'what'; noCodecErr for an
// unknown effect or wipe code.
OSErr Render(const UInt8* container, size_t size, const Inputs& in, const PixMap& destination);

// The transition progress at a fraction of the sample ('pcnt', default 0 -> 1).
double Progress(const UInt8* container, size_t size, double fraction);

// The effects alone, on pixel maps of equal size (destination may be the source for the
// filters). Each is what Render calls once the parameters are read.
void BrightnessContrast(const PixMap& src, const PixMap& dst, int brightness, int contrast);
void ColorBalance(const PixMap& src, const PixMap& dst, int red, int green, int blue);
void ColorTint(const PixMap& src, const PixMap& dst, int kind, RGBColor fore, RGBColor back,
               int brightness, int contrast, double amount);
void Emboss(const PixMap& src, const PixMap& dst, int kernelSize);
struct FilmNoise {
    int hairDensity = 0, hairLength = 0, scratchDensity = 0, scratchDuration = 1,
        scratchWidth = 1, dustDensity = 0, dustSize = 0, fade = 0;
};
void FilmNoiseOver(const PixMap& src, const PixMap& dst, const FilmNoise& noise, UInt32 seed);
void Dissolve(const PixMap& a, const PixMap& b, const PixMap& dst, double progress);
struct Wipe {
    OSType type = 'smpt';
    long code = 1;
    int horizontal = 1, vertical = 1;
    double borderWidth = 0;  // pixels
    RGBColor border{0, 0, 0};
    double soft = 0;
};
// noCodecErr for codes other than the ones above.
OSErr WipeBetween(const PixMap& a, const PixMap& b, const PixMap& dst, const Wipe& wipe,
                  double progress);
void Push(const PixMap& a, const PixMap& b, const PixMap& dst, long from, double progress);
void Zoom(const PixMap& a, const PixMap& b, const PixMap& dst, double cx, double cy,
          double progress);
void Explode(const PixMap& a, const PixMap& b, const PixMap& dst, double cx, double cy,
             double progress);

} // namespace vardo::qt::effects

// --- effect decompression sequences -----------------------------------------------------
// A still picture run through an effect outside a movie: the same Render as effect tracks,
// so a preview equals what the composed movie shows. Sources are uncompressed 32-bit pixel
// maps (descriptions from MakeImageDescriptionForPixMap) connected as 'srcA' and 'srcB'; a
// source of another size is scaled to the destination. Only the forms the programs use are
// taken: no device, source rectangle, matrix or mask (paramErr otherwise).
struct ImageSequenceRecord;
typedef ImageSequenceRecord* ImageSequence;
struct ImageSequenceSourceRecord;
typedef ImageSequenceSourceRecord* ImageSequenceDataSource;
typedef UInt16 CodecFlags;

// A description of an uncompressed pixel map: codec 'raw ', the map's width, height and depth,
// data size = row bytes x height.
OSErr MakeImageDescriptionForPixMap(PixMapHandle pixmap, ImageDescriptionHandle* description);
// An effect sequence drawing into `port` (a GWorld) with the description's effect and the
// parameter container bytes (copied; a frame may bring its own). noCodecErr for a description
// that is no effect.
OSErr DecompressSequenceBeginS(ImageSequence* sequence, ImageDescriptionHandle effectDescription,
                               Ptr data, long dataSize, CGrafPtr port, GDHandle device,
                               const Rect* sourceRect, MatrixRecordPtr matrix, short mode,
                               RgnHandle mask, CodecFlags flags, CodecQ accuracy, void* codec);
// Source 'srcA' (input 1) or 'srcB' (input 2) described by an image description handle.
OSErr CDSequenceNewDataSource(ImageSequence sequence, ImageSequenceDataSource* source,
                              OSType sourceType, long sourceInputNumber, Handle dataDescription,
                              void* transferProc, void* refCon);
// The source's pixels: its description's height rows of size / height bytes each (at least
// width x 4); the bytes are read at every frame, not copied.
OSErr CDSequenceSetSourceData(ImageSequenceDataSource source, void* data, long dataSize);
// One frame with the given parameter bytes (or the sequence's own when data is null) into the
// destination. paramErr before 'srcA' has pixels or for bytes that cannot be read; noCodecErr
// for an unknown effect or wipe code.
OSErr DecompressSequenceFrameS(ImageSequence sequence, Ptr data, long dataSize, CodecFlags inFlags,
                               CodecFlags* outFlags, void* asyncCompletionProc);
// Ends the sequence and its sources.
OSErr CDSequenceEnd(ImageSequence sequence);
