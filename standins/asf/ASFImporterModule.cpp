// The component shared object of the ASF importer stand-in.
#include "standins/asf/ASFMovieImport.h"
#include "standins/asf/ASFSoundExport.h"
#include "standins/asf/ASFVideoDecoder.h"

#include "files/FileBridge.h"
#include "quicktime/MovieExport.h"
#include "quicktime/MovieFileSpec.h"

#include "toolbox/MacErrors.h"

namespace {

ComponentResult ImportFile(Handle, const FSSpec* theFile, Movie theMovie, Track, Track* usedTrack,
                           TimeValue atTime, TimeValue* addedDuration, long, long* outFlags) {
    try {
        std::string path;
        if (OSErr err = vardo::files::PathOfSpec(theFile, &path))
            return err;
        // Tracks are numbered from 1 and new ones come last, so before + 1 is the first one added.
        // With two tracks already present that is track 3. ImportASF adds pictures before sound,
        // so it is the video track whenever the file has one.
        long before = GetMovieTrackCount(theMovie);
        TimeValue added = 0;
        if (OSErr err = asfstandin::ImportASF(path, theMovie, atTime, &added))
            return err;
        if (usedTrack)
            *usedTrack = GetMovieIndTrack(theMovie, before + 1);
        if (addedDuration)
            *addedDuration = added;
        if (outFlags)
            *outFlags = 0;
        return noErr;
    } catch (...) {
        // Turns an exception into an error code, so that none unwinds into the component's caller.
        return internalComponentErr;
    }
}

ComponentResult Dispatch(ComponentParameters* params, Handle storage) {
    switch (params->what) {
    case kComponentOpenSelect:
    case kComponentCloseSelect: return noErr;
    case kComponentVersionSelect: return 0x00010000;
    case kComponentCanDoSelect: {
        SInt16 selector = SInt16(params->params[0]);
        // The standard selectors are negative, running from version (-4) to open (-1), so the
        // range covers version, can-do, close and open. A selector added to the switch must be
        // reported here too.
        return selector == kMovieImportFileSelect ||
               (selector >= kComponentVersionSelect && selector <= kComponentOpenSelect);
    }
    case kMovieImportFileSelect:
        return CallComponentFunctionWithStorage(storage, params, ComponentFunction<&ImportFile>());
    default: return badComponentSelector;
    }
}

// The accessor below returns a bare pointer without a count, so the row of zeros has to stay last
// as the end mark. Both sound entries share one dispatcher and differ in subtype.
const VardoComponentRegistration kRegistrations[] = {
    {{MovieImportType, 'ASF ', 'VRDO', canMovieImportFiles | movieImportSubTypeIsFileExtension, 0},
     &Dispatch, "ASF", "Opens camera ASF movies (stand-in)"},
    {{decompressorComponentType, 'vASF', 'VRDO', codecReadsOwnSamples, 0},
     &asfstandin::VideoDecompressorDispatch, "ASF MPEG4 video",
     "Draws the pictures of camera ASF movies (stand-in)"},
    {{MovieExportType, 'aASF', 'VRDO', 0, 0}, &asfstandin::SoundConverterDispatch, "ASF sound",
     "Writes the sound of camera ASF movies as WAVE (stand-in)"},
    {{MovieExportType, 'm2AS', 'VRDO', 0, 0}, &asfstandin::SoundConverterDispatch,
     "MPEG-2 PS sound", "Writes a movie's sound as WAVE (stand-in)"},
    {{0, 0, 0, 0, 0}, nullptr, nullptr, nullptr},
};

} // namespace

// C linkage and default visibility keep the symbol findable by its plain name in the shared
// object.
extern "C" __attribute__((visibility("default"))) const VardoComponentRegistration*
VardoComponentRegistrations() {
    return kRegistrations;
}
