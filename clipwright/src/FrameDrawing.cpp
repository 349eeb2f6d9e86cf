#include "clipwright/src/FrameDrawing.h"

#include <cmath>
#include <vector>

#include "quicktime/MovieCompositor.h"
#include "quickdraw/PixelDraw.h"
#include "toolbox/MacErrors.h"

namespace clipwright {

Rect LetterboxRect(short movieWidth, short movieHeight, short exportWidth, short exportHeight) {
    const double sx = double(exportWidth) / movieWidth;
    const double sy = double(exportHeight) / movieHeight;
    if (sx < sy) {
        const long h = std::lround(movieHeight * sx);
        const short m = short((exportHeight - h) / 2);
        return Rect{m, 0, short(exportHeight - m), exportWidth};
    }
    const long w = std::lround(movieWidth * sy);
    const short m = short((exportWidth - w) / 2);
    return Rect{0, m, exportHeight, short(exportWidth - m)};
}

namespace {

bool Inside(const Rect& r, const Rect& bounds) {
    return r.left >= bounds.left && r.top >= bounds.top && r.right <= bounds.right &&
           r.bottom <= bounds.bottom && r.left < r.right && r.top < r.bottom;
}

// Whether a copy from 32-bit pixels may bypass the general copy: both rectangles inside their
// maps and no clip of the current port on the destination.
bool WholeCopy(const BitMap* source, const BitMap* destination, const Rect& s, const Rect& d) {
    if (source->pixelSize != 32 || !Inside(s, source->bounds) || !Inside(d, destination->bounds))
        return false;
    CGrafPtr port = nullptr;
    GDHandle device = nullptr;
    GetGWorld(&port, &device);
    std::vector<Rect> clip;
    return !(port && &port->pixMap == destination && vardo::qd::PortClip(port, &clip));
}

// The common case of every export at the movie's own size: 32-bit pixels to 24-bit ones,
// no scaling, no clip. A plain row conversion instead of the general copy's per-pixel
// source look-up.
bool CopyUnscaled(const BitMap* source, const BitMap* destination, const Rect& s, const Rect& d) {
    if (destination->pixelSize != 24 || s.right - s.left != d.right - d.left ||
        s.bottom - s.top != d.bottom - d.top || !WholeCopy(source, destination, s, d))
        return false;
    const int width = s.right - s.left;
    for (int y = 0; y < s.bottom - s.top; ++y) {
        const UInt8* in = reinterpret_cast<const UInt8*>(source->baseAddr) +
                          long(s.top - source->bounds.top + y) * source->rowBytes +
                          long(s.left - source->bounds.left) * 4;
        UInt8* out = reinterpret_cast<UInt8*>(destination->baseAddr) +
                     long(d.top - destination->bounds.top + y) * destination->rowBytes +
                     long(d.left - destination->bounds.left) * 3;
        for (int x = 0; x < width; ++x, in += 4, out += 3) {
            out[0] = in[1];
            out[1] = in[2];
            out[2] = in[3];
        }
    }
    vardo::qd::SetQDError(noErr);
    return true;
}

// A frame made smaller for the export: every source pixel counts towards the destination
// pixel it falls in (a box filter). The point-sampled copy would keep one pixel of each block
// and lose the detail between. Enlarged frames keep the plain copy.
bool CopyShrunk(const BitMap* source, const BitMap* destination, const Rect& s, const Rect& d) {
    const int sw = s.right - s.left, sh = s.bottom - s.top, dw = d.right - d.left, dh = d.bottom - d.top;
    if (dw > sw || dh > sh || (dw == sw && dh == sh) || !WholeCopy(source, destination, s, d))
        return false;
    vardo::qd::Source pixels;
    pixels.argb = reinterpret_cast<const UInt8*>(source->baseAddr) +
                  long(s.top - source->bounds.top) * source->rowBytes + long(s.left - source->bounds.left) * 4;
    pixels.rowBytes = source->rowBytes;
    pixels.width = sw;
    pixels.height = sh;
    vardo::qd::Placement placement;
    placement.toPort = vardo::qd::Then(vardo::qd::Scale(double(dw) / sw, double(dh) / sh),
                                       vardo::qd::Translate(d.left, d.top));
    placement.mode = vardo::qd::kCopyMode;
    placement.boxWhenShrunk = true;
    const OSErr err = vardo::qd::Draw(*destination, pixels, placement);
    vardo::qd::SetQDError(err);
    return err == noErr;
}

} // namespace

void MyCopyBits(const BitMap* source, const BitMap* destination, const Rect& sourceRect,
                const Rect& destinationRect) {
    if (CopyUnscaled(source, destination, sourceRect, destinationRect) ||
        CopyShrunk(source, destination, sourceRect, destinationRect))
        return;
    CopyBits(source, destination, &sourceRect, &destinationRect, srcCopy, nullptr);
    if (QDError() == noErr)
        return;
    const short sourceHalf = short((sourceRect.right - sourceRect.left) / 2);
    const short destinationHalf = short((destinationRect.right - destinationRect.left) / 2);
    if (sourceHalf <= 1 || destinationHalf <= 1)
        return;  // given up: the frame keeps what was there
    Rect sl = sourceRect, sr = sourceRect, dl = destinationRect, dr = destinationRect;
    sl.right = sr.left = short(sourceRect.left + sourceHalf);
    dl.right = dr.left = short(destinationRect.left + destinationHalf);
    MyCopyBits(source, destination, sl, dl);
    MyCopyBits(source, destination, sr, dr);
}

CTestJPEG::CTestJPEG(Movie movie, const COpenDMLAtom& settings)
    : fBuilder(settings), fMovie(movie), fSettings(settings) {
    Fixed w = 0, h = 0;
    settings.getwdth(&w);
    settings.gethegt(&h);
    const Rect exportBounds{0, 0, short(h >> 16), short(w >> 16)};
    if (NewGWorld(&fExport, 24, &exportBounds, nullptr, nullptr, 0) != noErr)
        fExport = nullptr;
    Rect box{};
    GetMovieBox(movie, &box);
    if (NewGWorld(&fMovieWorld, 32, &box, nullptr, nullptr, 0) != noErr)
        fMovieWorld = nullptr;  // a movie without pictures: frames stay black
    GetGWorld(&fPreviousPort, &fPreviousDevice);
    GetMovieGWorld(movie, &fPreviousMoviePort, &fPreviousMovieDevice);
    if (fMovieWorld) {
        SetMovieGWorld(movie, fMovieWorld, nullptr);
        SetGWorld(fMovieWorld, nullptr);
    }
    SetMovieTimeValue(movie, 0);
    if (fMovieWorld) {
        MoviesTask(movie, 0);
        ++fDraws;
    }
}

CTestJPEG::~CTestJPEG() {
    SetGWorld(fPreviousPort, fPreviousDevice);
    SetMovieGWorld(fMovie, fPreviousMoviePort, fPreviousMovieDevice);
    if (fMovieWorld)
        DisposeGWorld(fMovieWorld);
    if (fExport)
        DisposeGWorld(fExport);
}

void CTestJPEG::drawMovie(TimeValue movieTime) {
    if (movieTime > fLastTime && fLastTime >= 0) {
        SetMovieTimeValue(fMovie, movieTime);
        const TimeValue now = GetMovieTime(fMovie, nullptr);
        if (now != fLastTime && fMovieWorld) {
            fLastTime = now;
            MoviesTask(fMovie, 0);
            ++fDraws;
        }
    }
}

bool CTestJPEG::wholeSample(TimeValue movieTime, vardo::qt::compositor::WholeSample* out) {
    if (!fMovieWorld || fLastTime < 0 || movieTime <= fLastTime || movieTime >= GetMovieDuration(fMovie) ||
        GetMovieRate(fMovie) != 0 || !vardo::qt::compositor::WholeSampleAt(fMovie, movieTime, out))
        return false;
    fLastTime = movieTime;
    return true;
}

bool CTestJPEG::exportIsTheMoviePicture() const {
    if (!fMovieWorld || !fExport)
        return false;
    Rect movie{}, out{};
    GetPortBounds(fMovieWorld, &movie);
    GetPortBounds(fExport, &out);
    // Same size: the copy is the plain row conversion (a letterbox of the same size is the
    // whole frame, drawn over its black), no scaling, no clip.
    std::vector<Rect> clip;
    return movie.right - movie.left == out.right - out.left && movie.bottom - movie.top == out.bottom - out.top &&
           (**GetGWorldPixMap(fMovieWorld)).pixelSize == 32 && !vardo::qd::PortClip(fExport, &clip);
}

void CTestJPEG::drawImageToOffscreen(TimeValue movieTime) {
    drawMovie(movieTime);
    if (!fMovieWorld)
        return;
    Rect source{}, destination{};
    GetPortBounds(fMovieWorld, &source);
    GetPortBounds(fExport, &destination);
    CGrafPtr port = nullptr;
    GDHandle device = nullptr;
    GetGWorld(&port, &device);
    SetGWorld(fExport, nullptr);
    UInt8 keep = 0;
    fSettings.getKpAR(&keep);
    if (keep) {
        PaintRect(&destination);  // the port's fore colour: black
        destination = LetterboxRect(short(source.right - source.left),
                                    short(source.bottom - source.top), destination.right,
                                    destination.bottom);
    }
    MyCopyBits(GetPortBitMapForCopyBits(fMovieWorld), GetPortBitMapForCopyBits(fExport), source,
               destination);
    SetGWorld(port, device);
}

OSErr CTestJPEG::CreateOpenDMLMJPEG(TimeValue movieTime, Ptr* data, long* size) {
    if (!fExport)
        return paramErr;
    drawImageToOffscreen(movieTime);
    return fBuilder.CreateOpenDMLMJPEG(GetGWorldPixMap(fExport), data, size);
}

} // namespace clipwright
