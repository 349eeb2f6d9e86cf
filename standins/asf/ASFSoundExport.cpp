/*
 * Exports a movie's sound in two steps: the sound is first decoded into a temporary copy of the
 * movie, then a WAVE exporter writes that copy to the file. One record per component instance is
 * made on open, passed back as storage to the later calls and deleted on close. A progress
 * procedure has to be set before the export call, which reads it from the record. Both steps
 * report through one relay, which maps each onto half of the client's bar.
 */
#include "standins/asf/ASFSoundExport.h"

#include "clipwright/src/NormalizedMovie.h"

#include "quicktime/MovieExport.h"
#include "toolbox/FixMath.h"
#include "toolbox/MacErrors.h"

#include <algorithm>
#include <new>
#include <type_traits>

namespace asfstandin {

namespace {

struct Converter {
    // First, so that the normalisation's progress calls (refcon = this record) reach StepProgress
    // with the converter itself.
    clipwright::OpenDMLExportGlobalsRecord globals{};
    MovieProgressUPP proc = nullptr;
    long refcon = 0;
    // The share of the bar the current step covers: decoding the first half, writing the rest.
    double base = 0;
    Movie source = nullptr;
};

// StepProgress turns the address of globals back into the whole record, which the language allows
// only for a standard-layout type. Adding a virtual function, for example, stops the build here.
static_assert(std::is_standard_layout_v<Converter>);

// Folds an inner step's progress into the client's one bar; a stop answer passes through.
OSErr StepProgress(Movie, short message, short, Fixed percent, long refcon) {
    auto* self = reinterpret_cast<Converter*>(refcon);
    // The open and close messages of the inner steps are dropped, because ConverterToFile sends
    // the client one pair of its own.
    if (!self || !self->proc || message != movieProgressUpdatePercent)
        return noErr;
    // In the writing step base is 0.5, so an inner 40 percent becomes 0.5 + 0.5 * 0.4 = 0.7. The
    // clamp keeps an inner value outside 0 to 1 from leaving the step's half.
    const double value = self->base + 0.5 * std::clamp(Fix2X(percent), 0.0, 1.0);
    // The client is given its own movie, not the temporary copy that the inner step may report on.
    return self->proc(self->source, movieProgressUpdatePercent, progressOpExportMovie, X2Fix(value),
                      self->refcon);
}

ComponentResult ConverterOpen(Converter*, ComponentInstance self) {
    auto* storage = new (std::nothrow) Converter;
    if (!storage)
        return memFullErr;
    SetComponentInstanceStorage(self, reinterpret_cast<Handle>(storage));
    return noErr;
}

ComponentResult ConverterClose(Converter* self, ComponentInstance) {
    delete self;
    return noErr;
}

ComponentResult ConverterSetProgressProc(Converter* self, MovieProgressUPP proc, long refcon) {
    self->proc = proc;
    self->refcon = refcon;
    return noErr;
}

// The camera sound decoded into PCM tracks of a temporary copy (the export component's own
// normalisation), then the layer's WAVE exporter over the copy.
ComponentResult ConverterToFile(Converter* self, const FSSpec* file, Movie movie, Track only,
                                TimeValue start, TimeValue duration) {
    // Only whole movies are taken: a request for a single track is refused before any progress
    // message is sent.
    if (!file || !movie || only)
        return paramErr;
    self->source = movie;
    MovieProgressUPP step = NewMovieProgressUPP(&StepProgress);
    OSErr err = noErr;
    // A nonzero answer to the open message skips both steps, but the close message is still sent.
    if (self->proc)
        err = self->proc(movie, movieProgressOpen, progressOpExportMovie, 0, self->refcon);
    if (!err) {
        self->globals = clipwright::OpenDMLExportGlobalsRecord{};
        self->globals.ownProgressProc = self->proc ? step : nullptr;
        self->base = 0;
        // The copy lives until the end of this block, so it outlasts the exporter that reads it
        // and is gone before the close message.
        clipwright::CNormalizedMovie decoded(movie, &self->globals);
        err = decoded.error();
        ComponentInstance wave = err ? nullptr : OpenDefaultComponent(MovieExportType, 'WAVE');
        if (!err && !wave)
            err = cantFindHandler;
        if (!err) {
            self->base = 0.5;
            if (self->proc)
                MovieExportSetProgressProc(wave, step, reinterpret_cast<long>(self));
            // The time range is applied here, to the copy; the decoding step above is given none.
            err = OSErr(MovieExportToFile(wave, file, decoded.GetMovie(), nullptr, start, duration));
            CloseComponent(wave);
        }
    }
    // Sent after failures and stops too; the answer is ignored, so err keeps the result of the
    // export. The value 0x10000 is 1.0 as a Fixed.
    if (self->proc)
        self->proc(movie, movieProgressClose, progressOpExportMovie, 0x10000, self->refcon);
    DisposeMovieProgressUPP(step);
    return err;
}

ComponentResult ConverterExtension(Converter*, OSType* extension) {
    if (!extension)
        return paramErr;
    *extension = 'wav ';
    return noErr;
}

ComponentFunctionUPP Routine(SInt16 selector) {
    switch (selector) {
    case kComponentOpenSelect: return ComponentFunction<&ConverterOpen>();
    case kComponentCloseSelect: return ComponentFunction<&ConverterClose>();
    case kMovieExportToFileSelect: return ComponentFunction<&ConverterToFile>();
    case kMovieExportSetProgressProcSelect: return ComponentFunction<&ConverterSetProgressProc>();
    case kMovieExportGetFileNameExtensionSelect: return ComponentFunction<&ConverterExtension>();
    default: return nullptr;
    }
}

} // namespace

ComponentResult SoundConverterDispatch(ComponentParameters* params, Handle storage) {
    return vardo::DispatchComponentSelector(params, storage, &Routine, 0x00010000);
}

} // namespace asfstandin
