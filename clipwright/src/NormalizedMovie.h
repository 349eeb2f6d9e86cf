// The movie the export reads: the source itself when it has no sound tracks of the camera
// maker's ASF media ('aASF'); otherwise a temporary copy in which each such track is replaced
// by a 16-bit PCM track with the same edits, decoded by the component's own readers.
#pragma once

#include <string>
#include <vector>

#include "clipwright/src/OpenDMLExportComponent.h"
#include "files/Files.h"

class AudioDecWrapper;
class AudioMediaStreamReader;
class AudioRawHandleOut;
class GetAudioAU;

namespace clipwright {

class CNormalizedMovie {
public:
    CNormalizedMovie(Movie movie, OpenDMLExportGlobals globals);
    ~CNormalizedMovie();
    CNormalizedMovie(const CNormalizedMovie&) = delete;
    CNormalizedMovie& operator=(const CNormalizedMovie&) = delete;
    Movie GetMovie() const { return fCopy ? fCopy : fSource; }
    OSErr error() const { return fError; }

    static bool hasMPEG4ASFAudio(Movie movie);
    static bool isASFAudioTrack(Track track);

    // What the last construction dropped of corrupt samples (for the caller's note).
    static long droppedSampleCount();

private:
    OSErr doIt();
    OSErr writeMovieToFileAndReopenMovie(Movie* movie, short* fileRef, short* resId);

    Movie fSource;
    Movie fCopy = nullptr;
    short fFileRef = -1;
    FSSpec fSpec{};
    std::string fPath;
    OpenDMLExportGlobals fGlobals;
    OSErr fError = noErr;
};

// Decodes one 'aASF' track into a new PCM track of another movie.
class ASFAudioTrack {
public:
    ASFAudioTrack(Movie movie, Track track);
    virtual ~ASFAudioTrack();
    ASFAudioTrack(const ASFAudioTrack&) = delete;
    ASFAudioTrack& operator=(const ASFAudioTrack&) = delete;

    OSErr Open();
    OSErr Close();
    OSErr Export(Movie destination, short fileRef, short resId, Track* newTrack,
                 MovieProgressUPP progress, long refcon);

private:
    OSErr OpenAudioDecoder();
    void CloseAudioDecoder();
    OSErr ConvertSoundMedia(Movie destination, short fileRef, short resId, Track* decoded,
                            MovieProgressUPP progress, long refcon);
    OSErr CopyTrackWithEditList(Movie destination, Track* newTrack, Track decoded, Track source);
    OSErr ReadDecodedSample(TimeValue time, Handle* pcm, int* offset, int* size);
    OSErr DecodeAudioFrame(Handle sample, Handle* pcm, int* offset, int* size);

    Movie fMovie;
    Track fTrack;
    Media fMedia;
    GetAudioAU* fFramer = nullptr;
    AudioRawHandleOut* fOutput = nullptr;
    AudioDecWrapper* fDecoder = nullptr;
    AudioMediaStreamReader* fReader = nullptr;
    std::vector<unsigned char> fConfiguration;  // the framer's, to start it afresh
};

// Sound tween references of the old track, carried over to the new one; errors are ignored.
OSErr reAttachTweenTrackToAppleSoundTrackIfNeeded(Track newTrack, Track oldTrack);
OSErr getAtomIdOfTweenEntry(Track tweenTrack, QTAtomID* atomId);
OSErr QTSndTween_AddTweenEntryToInputMap(QTAtomContainer inputMap, long referenceIndex,
                                         QTAtomID atomId);

} // namespace clipwright
