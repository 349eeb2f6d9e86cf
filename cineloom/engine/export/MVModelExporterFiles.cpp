// The exporter's small state, work files and folders, the destination check and replacement,
// the track helpers, and the automatic preview size.
#include "cineloom/engine/export/MVModelExporter.h"

#include "cineloom/engine/model/StoryBoardItemTemp.h"
#include "cineloom/engine/model/EngineGlobals.h"
#include "cineloom/engine/model/MVModelUtility.h"

#include "library/Foundation/CineloomException.h"
#include "library/Foundation/NotificationCenter.h"
#include "library/Foundation/ProgramTraits.h"
#include "library/Foundation/TempDirectory.h"
#include "corefoundation/CFDate.h"
#include "files/FileBridge.h"
#include "files/Folders.h"
#include "files/WorkFile.h"
#include "quicktime/MovieFileSpec.h"
#include "toolbox/FixMath.h"
#include "toolbox/MacErrors.h"
#include "toolbox/MacMemory.h"
#include "cineloom/engine/model/PreferencesModel.h"

#include <cmath>
#include <cstdio>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// Bounds both the search for a free work file name and the one for a free folder name; when all
// tries clash, dupFNErr is what the caller gets.
constexpr int kNameTries = 99;

// The name's UTF-16 characters for the Unicode calls.
std::vector<UniChar> Characters(CFStringRef name) {
    // The result has no terminating zero, so callers pass its size along. A null name gives an
    // empty vector.
    std::vector<UniChar> chars;
    if (!name)
        return chars;
    const CFIndex n = CFStringGetLength(name);
    chars.resize(size_t(n));
    if (n > 0)
        CFStringGetCharacters(name, CFRangeMake(0, n), chars.data());
    return chars;
}

// The string comes from a Create call, so whoever receives it must release it.
CFStringRef MakeString(const std::string& s) {
    return CFStringCreateWithCString(kCFAllocatorDefault, s.c_str(), kCFStringEncodingUTF8);
}

std::string StringOf(CFStringRef s) {
    if (!s)
        return {};
    // Four bytes for each UTF-16 unit are more than UTF-8 can need, as one unit takes at most
    // three and a surrogate pair four in all; the extra byte holds the terminator.
    std::vector<char> buf(size_t(CFStringGetLength(s)) * 4 + 1);
    if (!CFStringGetCString(s, buf.data(), CFIndex(buf.size()), kCFStringEncodingUTF8))
        return {};
    return buf.data();
}

// An unresolvable reference gives an empty path, which callers can't tell apart from other
// failures.
std::string PathOf(const FSRef* ref) {
    std::string path;
    return vardo::files::PathOfRef(ref, &path) == noErr ? path : std::string();
}

// When `name` in `folder` is a symbolic link, the folder holding the file it finally names
// (which may not exist yet), as the exchange that finishes the save resolves it; `out` is left
// alone for anything else.
void FolderOfLinkTarget(const FSRef* folder, CFStringRef name, FSRef* out) {
    const std::string path = PathOf(folder) + "/" + StringOf(name);
    const std::string target = vardo::files::ResolveLinks(path);
    if (target == path)
        return;
    // For a target of /clips/out.avi the parent is /clips. For /out.avi it is empty, and the root
    // is used in its place.
    const std::string parent = target.substr(0, target.find_last_of('/'));
    FSRef ref{};
    if (FSPathMakeRef(reinterpret_cast<const UInt8*>(parent.empty() ? "/" : parent.c_str()), &ref,
                      nullptr) == noErr)
        *out = ref;
}

bool SameFile(const FSRef& a, const FSRef& b) { return FSCompareFSRefs(&a, &b) == noErr; }

// Whether the file is a source or a work file of any item of either list.
bool IsModelFile(const CineloomModel* model, const FSRef& file) {
    // A movie may have up to three work files besides its source. Each of their references is
    // looked at only when the matching flag says such a file is in use.
    auto held = [&](const MVModelMovie* m) {
        if (SameFile(m->GetFileRef(), file))
            return true;
        if (m->IsWorkTemp() && SameFile(m->GetWorkTempRef(), file))
            return true;
        if (m->IsWaveTemp() && SameFile(m->GetWaveTempRef(), file))
            return true;
        return m->IsAviTemp() && SameFile(m->GetAviTempRef(), file);
    };
    StoryBoardIterater sb(model);
    for (sb.First(); sb.More(); sb.Next())
        if (held(sb.Get()->GetMovie()))
            return true;
    AudioLaneIterater al(model);
    for (al.First(); al.More(); al.Next())
        if (held(al.Get()->GetMovie()))
            return true;
    return false;
}

} // namespace

// ---- sizes and flags

void MVModelExporter::SetCanvasSize(long width, long height) {
    fCanvasWidth = SInt32(width);
    fCanvasHeight = SInt32(height);
    // The text track follows the canvas, so a different text size has to be set after this call;
    // the next canvas change replaces it again.
    SetTextTrackSize(width, height);
}

void MVModelExporter::GetCanvasSize(long* width, long* height) const {
    *width = fCanvasWidth;
    *height = fCanvasHeight;
}

void MVModelExporter::SetTextTrackSize(long width, long height) {
    fTextTrackWidth = SInt32(width);
    fTextTrackHeight = SInt32(height);
}

void MVModelExporter::GetTextTrackSize(long* width, long* height) const {
    *width = fTextTrackWidth;
    *height = fTextTrackHeight;
}

void MVModelExporter::GetPreviewSizeForDialog(long* width, long* height) const {
    MVModelUtility::GetPreviewSize(width, height);
    // Only these two exact sizes are shown as 320x240; other sizes reach the dialog as they are
    // stored.
    if ((*width == 640 && *height == 480) || (*width == 1024 && *height == 768)) {
        *width = 320;
        *height = 240;
    }
}

// Keeps the first error of a run. After -43 a later -48 changes nothing, and passing 0 doesn't
// clear it, so callers may hand in each result unchecked. Code that expects an error and recovers
// from it must call ClearStickyError or save and restore the field.
void MVModelExporter::SetStickyError(short code) {
    if (code != 0 && fStickyError == 0)
        fStickyError = code;
}

// ---- file-system operations

OSErr MVModelExporter::CreateUniChar(CFStringRef string, UniChar** characters,
                                     unsigned long* length) {
    // The block comes from NewPtr and belongs to the caller. It holds one unit more than the
    // reported length, so even an empty name asks for a real block; readers must go by the length.
    std::vector<UniChar> chars = Characters(string);
    *characters = reinterpret_cast<UniChar*>(NewPtr(Size((chars.size() + 1) * sizeof(UniChar))));
    if (!*characters)
        return memFullErr;
    std::copy(chars.begin(), chars.end(), *characters);
    *length = chars.size();
    return noErr;
}

OSErr MVModelExporter::CreateDirectory(const FSRef* parent, CFStringRef name, FSRef* refOut,
                                       FSSpec* specOut) {
    std::vector<UniChar> chars = Characters(name);
    FSRef ref{};
    FSSpec spec{};
    OSErr err = FSCreateDirectoryUnicode(parent, chars.size(), chars.data(), kFSCatInfoNone,
                                         nullptr, &ref, &spec, nullptr);
    // The results are written only after success and either pointer may be null, so a failed call
    // leaves the caller's values alone.
    if (!err) {
        if (refOut)
            *refOut = ref;
        if (specOut)
            *specOut = spec;
    }
    SetStickyError(err);
    return err;
}

// Creation fails with dupFNErr when the name exists, instead of opening the file there.
// GetWorkFile and MoveWorkFileToSaveFile rely on this to claim a name without touching another
// file.
OSErr MVModelExporter::CreateFile(const FSRef* parent, CFStringRef name, FSRef* refOut,
                                  FSSpec* specOut) {
    std::vector<UniChar> chars = Characters(name);
    OSErr err = FSCreateFileUnicode(parent, chars.size(), chars.data(), kFSCatInfoNone, nullptr,
                                    refOut, specOut);
    SetStickyError(err);
    return err;
}

OSErr MVModelExporter::DeleteFile(const FSRef* parent, CFStringRef name) {
    std::vector<UniChar> chars = Characters(name);
    FSRef ref{};
    OSErr err = FSMakeFSRefUnicode(parent, chars.size(), chars.data(), kTextEncodingUnknown, &ref);
    if (!err)
        err = FSDeleteObject(&ref);
    // A file that isn't there is recorded as an error like any other failure, so clean-up code
    // that may meet one has to protect the sticky error itself.
    SetStickyError(err);
    return err;
}

OSErr MVModelExporter::GetFileFSRef(const FSRef* parent, CFStringRef name, FSRef* refOut) {
    std::vector<UniChar> chars = Characters(name);
    OSErr err = FSMakeFSRefUnicode(parent, chars.size(), chars.data(), kTextEncodingUnknown, refOut);
    // Absence is recorded as well. Callers for whom a new name is normal, such as the destination
    // checks, call FSMakeFSRefUnicode directly.
    SetStickyError(err);
    return err;
}

OSErr MVModelExporter::RenameFile(const FSRef* ref, CFStringRef newName, FSRef* refOut) {
    std::vector<UniChar> chars = Characters(newName);
    // Starting from the old reference means refOut still names the file when the rename fails, and
    // ref and refOut may be the same variable.
    FSRef out = *ref;
    OSErr err = FSRenameUnicode(ref, chars.size(), chars.data(), kTextEncodingUnknown, &out);
    if (refOut)
        *refOut = out;
    SetStickyError(err);
    return err;
}

// ---- work files

CFStringRef MVModelExporter::NextName(const char* pattern) {
    // The counter moves on with every call, so one exporter doesn't offer the same number twice in
    // a row: 7 gives _MVModelExporter00000007.mov and the next call 00000008. The caller releases
    // the string.
    char buf[64];
    std::snprintf(buf, sizeof buf, pattern, long(fWorkFileCounter));
    ++fWorkFileCounter;
    return MakeString(buf);
}

CFStringRef MVModelExporter::GetWorkMOVFileName() { return NextName("_MVModelExporter%08ld.mov"); }
CFStringRef MVModelExporter::GetWorkAVIFileName() { return NextName("_MVModelExporter%08ld.avi"); }
CFStringRef MVModelExporter::GetWorkPICTFileName() {
    return NextName("_MVModelExporter%08ld.pict");
}

// Claims a fresh file in the folder by creating it, trying new numbers while the name is taken. On
// success the name passes to the caller if nameOut is given; otherwise it is released here.
OSErr MVModelExporter::GetWorkFile(OSType fileType, const FSRef* folder, CFStringRef* nameOut,
                                   FSRef* refOut, FSSpec* specOut) {
    OSErr err = dupFNErr;
    for (int i = 0; i < kNameTries; ++i) {
        // The type only selects the name's extension; a type other than the two tested gets .mov.
        CFStringRef name = fileType == 'VfW '   ? GetWorkAVIFileName()
                           : fileType == 'PICT' ? GetWorkPICTFileName()
                                                : GetWorkMOVFileName();
        err = CreateFile(folder, name, refOut, specOut);
        if (err == dupFNErr) {
            // An expected clash: the next number is tried and nothing stays recorded.
            ClearStickyError();
            CFRelease(name);
            continue;
        }
        if (!err && nameOut)
            *nameOut = name;
        else
            CFRelease(name);
        break;
    }
    SetStickyError(err);
    return err;
}

OSErr MVModelExporter::GetWorkMOVFile(const FSRef* folder, CFStringRef* nameOut, FSRef* refOut,
                                      FSSpec* specOut) {
    return GetWorkFile('MooV', folder, nameOut, refOut, specOut);
}
OSErr MVModelExporter::GetWorkAVIFile(const FSRef* folder, CFStringRef* nameOut, FSRef* refOut,
                                      FSSpec* specOut) {
    return GetWorkFile('VfW ', folder, nameOut, refOut, specOut);
}
OSErr MVModelExporter::GetWorkPICTFile(const FSRef* folder, CFStringRef* nameOut, FSRef* refOut,
                                       FSSpec* specOut) {
    return GetWorkFile('PICT', folder, nameOut, refOut, specOut);
}

// Makes an empty movie backed by a new file in the work folder. The FSSpec belongs to the caller
// when specOut is given and to the delete pool when it isn't, so exactly one side must free it.
OSErr MVModelExporter::GetWorkMovie(Movie* movieOut, FSSpec** specOut) {
    CFStringRef name = GetWorkMOVFileName();
    auto* spec = new FSSpec{};
    OSErr err = CreateFile(&fWorkDirectory, name, nullptr, spec);
    if (!err) {
        short resRef = -1;
        // CreateFile has already claimed the name with an empty file, so the movie file has to be
        // created with the flag that deletes the current one.
        err = CreateMovieFile(spec, 'TVOD', smSystemScript,
                              long(createMovieFileDeleteCurFile) | long(newMovieActive), &resRef, movieOut);
        // Only the file's resource fork access is closed; the movie itself stays open in memory
        // for the caller to fill and dispose.
        if (resRef != -1)
            CloseMovieFile(resRef);
    }
    if (!err && specOut)
        *specOut = spec;
    else if (!err)
        AddFileToDeletePool(spec);
    else
        delete spec;
    if (name)
        CFRelease(name);
    SetStickyError(err);
    return err;
}

// The pool takes over the FSSpec, which must come from new: DeleteWorkMovieFiles deletes it once
// the file is gone.
void MVModelExporter::AddFileToDeletePool(FSSpec* spec) { fDeletePool.push_back(spec); }

OSErr MVModelExporter::DeleteWorkMovieFiles() {
    OSErr result = noErr;
    // Going from the back lets an entry be erased without shifting those still to be visited. A
    // file that can't be deleted stays in the pool, so a later call tries it again.
    for (size_t i = fDeletePool.size(); i-- > 0;) {
        FSSpec* spec = fDeletePool[i];
        if (!spec)
            continue;
        result = DeleteMovieFile(spec);
        if (result == noErr || result == fnfErr) {
            // A file already gone is as good as deleted.
            result = noErr;
            delete spec;
            fDeletePool.erase(fDeletePool.begin() + long(i));
        } else {
            SetStickyError(result);
        }
    }
    return result;
}

void MVModelExporter::DeleteWorkSmartRenderingFiles() {
    // Setting null drops each item's hold on its piece. The cast passes over items without a
    // cache, where MVModelExporter::TempOf would have made one just to be cleared.
    StoryBoardIterater it(fModel);
    for (it.First(); it.More(); it.Next())
        if (auto* temp = dynamic_cast<StoryBoardItemTemp*>(it.Get()->GetTempData()))
            temp->SetMjpegFileForSmartRendering(nullptr);
}

// Clears away what a run left in its temporary folder and takes over the release of workName.
// Errors in here are dropped by restoring the sticky error, so the clean-up can't change the
// outcome of the export.
void MVModelExporter::DiscardTemporaryDirectory(FSRef* folder, bool made, CFStringRef workName) {
    const short sticky = fStickyError;
    if (workName) {
        DeleteFile(folder, workName);
        CFRelease(workName);
    }
    if (made) {
        // The path is taken while the folder still exists, since the reference can't be resolved
        // after the deletion. The work file has to go before this point because a folder that
        // isn't empty can't be deleted.
        const std::string path = PathOf(folder);
        FSDeleteObject(folder);
        vardo::files::ReleaseFolder(path);
        // The temporary-items folder made on the destination's volume goes with its last work.
        vardo::files::ReleaseTemporaryItemsFolder(path.substr(0, path.rfind('/')));
    }
    fStickyError = sticky;
}

// Makes a uniquely named folder among the temporary items of the destination's volume, so the
// finished file can later be exchanged with the destination without crossing volumes. The folder
// is held against the sweeps of other runs until DiscardTemporaryDirectory releases it.
OSErr MVModelExporter::CreateTemporaryDirectory(const FSRef* destinationFolder, FSRef* refOut,
                                                FSSpec* specOut, CFStringRef destinationName) {
    // The destination folder decides the volume unless the name in it is a link leading elsewhere;
    // then the folder of the link's target does.
    FSRef volumeFolder = *destinationFolder;
    if (destinationName)
        FolderOfLinkTarget(destinationFolder, destinationName, &volumeFolder);
    FSCatalogInfo info{};
    OSErr err = FSGetCatalogInfo(&volumeFolder, kFSCatInfoVolume, &info, nullptr, nullptr,
                                 nullptr);
    FSRef temporary{};
    if (!err)
        err = FSFindFolder(info.volume, kTemporaryFolderType, true, &temporary);
    if (!err) {
        // Folders of exports and saves that were killed go first; live ones are held.
        TempDirectory::RemoveAbandonedWorkFolders(temporary);
        // Starting with dupFNErr and leaving the loop on anything else means that only a name
        // clash leads to another try.
        err = dupFNErr;
        for (int i = 0; i < kNameTries; ++i) {
            char buf[64];
            // The name ends in the current time with eight decimals, so each try produces a new
            // one.
            std::snprintf(buf, sizeof buf, "%s%.8f", TempDirectory::kExporterFolderPrefix,
                          CFAbsoluteTimeGetCurrent());
            // Held from the moment it has its name, while this run uses it: another run's
            // sweep never takes it for a killed run's.
            const std::string path = PathOf(&temporary) + "/" + buf;
            FSRef made{};
            err = vardo::files::MakeHeldFolder(path);
            if (!err) {
                err = FSPathMakeRef(reinterpret_cast<const UInt8*>(path.c_str()), &made, nullptr);
                if (!err && specOut)
                    err = FSGetCatalogInfo(&made, kFSCatInfoNone, nullptr, nullptr, specOut, nullptr);
                // A folder that was made but can't be described is taken back at once: removed
                // first, then its hold released, because the caller receives nothing with which to
                // discard it.
                if (err) {
                    ::rmdir(path.c_str());
                    vardo::files::ReleaseFolder(path);
                    vardo::files::ReleaseTemporaryItemsFolder(PathOf(&temporary));
                }
            }
            if (!err && refOut)
                *refOut = made;
            if (err != dupFNErr)
                break;
            ClearStickyError();
        }
    }
    SetStickyError(err);
    return err;
}

// ---- destination

OSErr MVModelExporter::CheckSaveFileIsRegisteredFile(const FSRef* folder, CFStringRef name) {
    FSRef destination{};
    std::vector<UniChar> chars = Characters(name);
    // Asked directly and not through GetFileFSRef, which would record the absence of a new file as
    // the run's error.
    OSErr err = FSMakeFSRefUnicode(folder, chars.size(), chars.data(), kTextEncodingUnknown,
                                   &destination);
    // An existing file is refused with fBsyErr if the storyboard or audio list uses it as a source
    // or work file, because the export would replace material it still reads. An unrelated
    // existing file passes.
    if (err == fnfErr)
        err = noErr;  // a new file is always allowed
    else if (!err && IsModelFile(fModel, destination))
        err = fBsyErr;
    SetStickyError(err);
    return err;
}

OSErr MVModelExporter::ExchangeFiles(const FSRef* a, const FSRef* b) {
    // The result isn't recorded here; the caller does that, after which it still has its own file
    // to take back.
    return FSExchangeObjectsCompat(a, b, nullptr, nullptr);
}

// Puts the finished work file under the destination name in one exchange. The order matters: type
// and creator first, then claim the name, then exchange, and only then delete the old contents. Up
// to the exchange a failure leaves an existing destination untouched.
OSErr MVModelExporter::MoveWorkFileToSaveFile(const FSRef* workFolder, CFStringRef workName,
                                              const FSRef* destinationFolder,
                                              CFStringRef destinationName, OSType fileType,
                                              OSType creator) {
    FSRef workRef{};
    OSErr err = GetFileFSRef(workFolder, workName, &workRef);
    if (err)
        return err;
    // The finished file gets its type and creator while it is still the work file: the
    // exchange carries them over with the data, so after it nothing is left to fail.
    FSSpec workSpec{};
    err = FSGetCatalogInfo(&workRef, kFSCatInfoNone, nullptr, nullptr, &workSpec, nullptr);
    if (!err) {
        FInfo finder{};
        // The present information is read first so that only type, creator and flags change and
        // the remaining Finder fields are written back as they were.
        FSpGetFInfo(&workSpec, &finder);
        finder.fdType = fileType;
        finder.fdCreator = creator;
        finder.fdFlags = 0;
        err = FSpSetFInfo(&workSpec, &finder);
    }
    if (err) {
        SetStickyError(err);
        return err;
    }
    // The destination name, existing or new. A new one is made exclusively, so nothing that
    // appears meanwhile is replaced; it only ever holds nothing or the finished data.
    FSRef destinationRef{};
    // Remembers whether the destination file was made here, since after a failed exchange only
    // such an empty file may be deleted, never one the user already had.
    bool created = false;
    std::vector<UniChar> chars = Characters(destinationName);
    err = FSMakeFSRefUnicode(destinationFolder, chars.size(), chars.data(), kTextEncodingUnknown,
                             &destinationRef);
    if (err == fnfErr) {
        err = CreateFile(destinationFolder, destinationName, &destinationRef, nullptr);
        created = err == noErr;
    }
    if (err) {
        SetStickyError(err);
        return err;
    }
    // One exchange of data and Finder information: the destination name now holds the
    // finished file and the work name what the destination held. It is whole or undone, so
    // a failure leaves both as they were.
    err = ExchangeFiles(&workRef, &destinationRef);
    if (err) {
        SetStickyError(err);
        // Only the empty file made above; the reference no longer finds anything that took
        // the name meanwhile.
        if (created)
            FSDeleteObject(&destinationRef);
        return err;
    }
    // Only now do the old contents go; the save has happened whatever becomes of them.
    const short sticky = fStickyError;
    // The work name is looked up afresh because it now stands for the former destination contents,
    // or for the empty file made above. Failing to delete them still counts as a successful save,
    // so the sticky error is put back.
    FSRef oldRef{};
    if (GetFileFSRef(workFolder, workName, &oldRef) == noErr)
        FSDeleteObject(&oldRef);
    fStickyError = sticky;
    return noErr;
}

// ---- tracks

OSErr MVModelExporter::IsVisualTypeTrack(Track track, bool* visual) {
    // Text counts as visual because it has a place, a layer and a matrix in the picture like
    // video. The type starts at 0, so a track whose handler yields no description is taken as not
    // visual.
    OSType type = 0;
    GetMediaHandlerDescription(GetTrackMedia(track), &type, nullptr, nullptr);
    *visual = type == 'vide' || type == 'vASF' || type == 'm2VS' || type == 'text';
    return noErr;
}

OSErr MVModelExporter::NewTrackMediaFromSrc(Track source, Track newTrack, OSType mediaType,
                                            long timeScale, Media* mediaOut) {
    Media media = GetTrackMedia(source);
    short count = 0;
    OSErr err = GetMediaDataRefCount(media, &count);
    // The foreign importers give such media their file twice, so count - 1 names it; a
    // medium with one reference has none there, and index 0 is never read.
    const short index = short(count - 1);
    if (!err && index < 1)
        err = paramErr;
    Handle ref = nullptr;
    OSType refType = 0;
    if (!err)
        err = GetMediaDataRef(media, index, &ref, &refType, nullptr);
    if (!err) {
        *mediaOut = NewTrackMedia(newTrack, mediaType, TimeScale(timeScale), ref, refType);
        // A null medium is a failure even when the toolbox reports no error, so invalidMedia
        // stands in and the caller never gets noErr without a medium.
        err = *mediaOut ? noErr : GetMoviesError();
        if (!err && !*mediaOut)
            err = invalidMedia;
    }
    // GetMediaDataRef hands out a copy of the reference, which is ours to dispose once the new
    // medium exists.
    if (ref)
        DisposeHandle(ref);
    SetStickyError(err);
    return err;
}

// Adds one source track to the destination movie, either copying its samples or referring to the
// source's data. sourceIn and sourceDuration are in the source movie's time scale, destinationIn
// in the destination's. After a failure the new track is removed again and trackOut receives null.
OSErr MVModelExporter::InsertTrackToMovie(Track source, long sourceIn, long sourceDuration,
                                          long destinationIn, Movie destination,
                                          bool byReference, Track* trackOut) {
    Media sourceMedia = GetTrackMedia(source);
    OSType type = 0;
    GetMediaHandlerDescription(sourceMedia, &type, nullptr, nullptr);
    Fixed w = 0, h = 0;
    GetTrackDimensions(source, &w, &h);
    OSErr err = noErr;
    Track track = NewMovieTrack(destination, w, h, 0);
    if (!track)
        err = GetMoviesError() ? GetMoviesError() : invalidTrack;
    Media media = nullptr;
    // Media of these four types are only ever referred to, never copied. Their new medium has to
    // name the source file, and byReference is switched on so that the edit session below is
    // skipped.
    const bool foreign = type == 'vASF' || type == 'aASF' || type == 'm2VS' || type == 'm2AS';
    if (!err) {
        if (foreign) {
            err = NewTrackMediaFromSrc(source, track, type, GetMediaTimeScale(sourceMedia), &media);
            byReference = true;
        } else {
            media = NewTrackMedia(track, type, GetMediaTimeScale(sourceMedia), nullptr, 0);
            if (!media)
                err = GetMoviesError() ? GetMoviesError() : invalidMedia;
        }
    }
    // An open edit session is what makes InsertTrackSegment copy the samples into the new medium;
    // without it the segment only refers to the source's data.
    if (!err && !byReference)
        err = BeginMediaEdits(media);
    if (!err) {
        CopyTrackSettings(source, track);
        err = InsertTrackSegment(source, track, sourceIn, sourceDuration, destinationIn);
    }
    if (!err) {
        bool visual = false;
        IsVisualTypeTrack(source, &visual);
        if (visual) {
            // Layer and matrix apply to the picture only, so sound tracks skip this. An identity
            // matrix needs no setting.
            SetTrackLayer(track, GetTrackLayer(source));
            MatrixRecord m;
            GetTrackMatrix(source, &m);
            if (GetMatrixType(&m) != identityMatrixType)
                SetTrackMatrix(track, &m);
        }
    }
    // The edit session is closed even when the insertion failed. Its error counts only if nothing
    // went wrong earlier, so the first cause is the one reported.
    if (!byReference && media) {
        OSErr endErr = EndMediaEdits(media);
        if (!err)
            err = endErr;
    }
    if (err && track) {
        DisposeMovieTrack(track);
        track = nullptr;
    }
    if (trackOut)
        *trackOut = track;
    SetStickyError(err);
    return err;
}

OSErr MVModelExporter::AddMovie(Movie source, double seconds, Movie destination) {
    // The end is read once, before the loop. Each insertion may lengthen the destination, and
    // reading it again would place the later tracks after the first instead of beside it.
    const TimeValue end = GetMovieDuration(destination);
    // Seconds become units of the source's time scale: 2.5 s at a scale of 600 is 1500.
    const long length = long(std::lround(seconds * double(GetMovieTimeScale(source))));
    OSErr err = noErr;
    const long n = GetMovieTrackCount(source);
    for (long i = 1; i <= n && !err; ++i) {
        Track track = GetMovieIndTrack(source, i);
        // A length of zero, within 0.001 s, asks for the whole movie, and each track then
        // contributes its own duration.
        const long duration = std::fabs(seconds) < 0.001 ? long(GetTrackDuration(track)) : length;
        err = InsertTrackToMovie(track, 0, duration, end, destination, !fIsMakeQTMovieNormally,
                                 nullptr);
    }
    SetStickyError(err);
    return err;
}

OSErr MVModelExporter::SetAllTracksEnabled(Movie movie, bool enabled) {
    const long n = GetMovieTrackCount(movie);
    for (long i = 1; i <= n; ++i)
        SetTrackEnabled(GetMovieIndTrack(movie, i), enabled);
    return noErr;
}

// ---- automatic preview size

long ReCalAutoPreviewSize(CineloomModel* model, CFStringRef messageKey, WindowRef window) {
    // Adopts the automatic preview size when the model reports a change: tells the user, stores
    // the size and notifies the listeners. The result is 0 when nothing changed and 1 when a new
    // size was taken.
    long w = 0, h = 0;
    if (!model->CheckAutoPreviewSize(&w, &h))
        return 0;
    int a = 0, b = 0;
    // The proportions are looked up for the known sizes, not computed. 352x288 is shown as
    // 11:9(352x288); a size outside the list would show 0:0.
    if ((w == 320 && h == 240) || (w == 640 && h == 480)) {
        a = 4;
        b = 3;
    } else if (w == 240 && h == 320) {
        a = 3;
        b = 4;
    } else if (w == 352 && h == 288) {
        a = 11;
        b = 9;
    }
    // The size pattern holds numbers only; the program's own text is the one shown.
    char size[96];
    std::snprintf(size, sizeof size, "%d:%d(%dx%d)", a, b, int(w), int(h));
    // The message's one placeholder takes the size; the rest of the text shows as written.
    std::string message = LocalizedText(StringOf(messageKey));
    const size_t at = message.find("%@");
    if (at != std::string::npos)
        message.replace(at, 2, size);
    CineloomException(message.c_str(), nullptr, 1).ShowNoteAlert(window);
    if (gPreferencesModel) {
        // The size is stored before the notification goes out, so listeners that read the
        // preferences find the new values.
        gPreferencesModel->fWorkFileWidth = SInt32(w);
        gPreferencesModel->fWorkFileHeight = SInt32(h);
    }
    gNotificationCenter.PostNotification(kCNLNotificationChangePreferences);
    return 1;
}
