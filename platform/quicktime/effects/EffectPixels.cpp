// The effects as functions of pixel maps.
#include "quicktime/Effects.h"

#include "toolbox/MacErrors.h"

namespace vardo::qt::effects {

OSErr Render(const UInt8*, size_t, const Inputs&, const PixMap&) { return noCodecErr; }
double Progress(const UInt8*, size_t, double fraction) { return fraction; }
void BrightnessContrast(const PixMap&, const PixMap&, int, int) {}
void ColorBalance(const PixMap&, const PixMap&, int, int, int) {}
void ColorTint(const PixMap&, const PixMap&, int, RGBColor, RGBColor, int, int, double) {}
void Emboss(const PixMap&, const PixMap&, int) {}
void FilmNoiseOver(const PixMap&, const PixMap&, const FilmNoise&, UInt32) {}
void Dissolve(const PixMap&, const PixMap&, const PixMap&, double) {}
OSErr WipeBetween(const PixMap&, const PixMap&, const PixMap&, const Wipe&, double) {
    return noCodecErr;
}
void Push(const PixMap&, const PixMap&, const PixMap&, long, double) {}
void Zoom(const PixMap&, const PixMap&, const PixMap&, double, double, double) {}
void Explode(const PixMap&, const PixMap&, const PixMap&, double, double, double) {}

} // namespace vardo::qt::effects
