/*
 * Keeps an editing project as two ordered lists, a storyboard of clips and an audio lane, and does
 * the lookups, moves, deletions, thumbnails and property records on them. Init creates both lists
 * and has to come first: a count, lookup or insertion without its list fails with 1004. The
 * per-clip getters go through GetStoryBoardItem or GetAudioLaneItem, which hold the index check.
 * Moves and deletions normalise the range, then change the list, and on the storyboard also reset
 * the transitions whose neighbours changed. Code that follows a Fail counts on Fail not returning.
 */
#include "cineloom/engine/model/CineloomModel.h"

#include "cineloom/engine/model/ModelGuard.h"
#include "cineloom/engine/model/MVModelUtility.h"

#include "corefoundation/CFURL.h"
#include "corefoundation/CFURLFSRef.h"
#include "quicktime/MovieCompositor.h"
#include "quicktime/MovieController.h"

#include <cstring>
#include <new>
#include <utility>

using modelguard::Fail;
using modelguard::NormalizeRange;
using modelguard::Run;

namespace {

// Duration in seconds that a reset transition carries, although its type is then none.
constexpr double kResetTransitionSeconds = 2.0;

// Clears type, parameter and duration together, so nothing of the earlier transition is left on
// the clip. It does no checks; callers pass an item they have already looked up.
void ResetTransitionOf(StoryBoardItem* item) {
    MVModelTransition* t = item->GetTransition();
    t->SetTransitionType(kMVMTransitionNone);
    t->ClearTransitionParameter();
    t->SetTransitionDuration(kResetTransitionSeconds);
}

} // namespace

CineloomModel::~CineloomModel() {
    delete fStoryBoard;
    delete fAudioLane;
}

// Can be called again on a model in use: the old lists are deleted and empty ones take their
// place, so item pointers fetched earlier must not be used afterwards.
void CineloomModel::Init() {
    Run("Init", [&](short* code) {
        // Each pointer is nulled right after its delete, so that an early exit cannot leave it
        // pointing at a freed list for the destructor to delete again.
        delete fStoryBoard;
        fStoryBoard = nullptr;
        delete fAudioLane;
        fAudioLane = nullptr;
        // The nothrow form gives null when memory runs out, which the test below turns into 1004
        // instead of a bad_alloc. If just one list was made, it stays in its member and the
        // destructor frees it.
        fStoryBoard = new (std::nothrow) StoryBoardList;
        fAudioLane = new (std::nothrow) AudioLaneList;
        if (!fStoryBoard || !fAudioLane)
            Fail(code, 1004);
        fWorkFileCounter = 0;
        long w = 0, h = 0;
        MVModelUtility::GetPreviewSize(&w, &h);
        fWorkWidth = SInt32(w);
        fWorkHeight = SInt32(h);
        fFixedRatio = MVModelUtility::GetFixedRatioStat();
        // Asks the Component Manager for a movie importer with this subtype and manufacturer. The
        // zero flag mask means component flags are not compared, and the null first argument
        // starts the search at the beginning of the list.
        ComponentDescription d = {'eat ', 'm2PS', 'm2VS', 0, 0};
        fHasMPEG2PSImporter = FindNextComponent(nullptr, &d) != nullptr;
        fAutoSizeIsXGA = false;
    });
}

void CineloomModel::SetProgress(MovieProgressUPP proc, long refcon) {
    fProgressProc = proc;
    fProgressRefCon = refcon;
}

// Either pointer may be null when the caller wants just the other value.
void CineloomModel::GetProgress(MovieProgressUPP* proc, long* refcon) const {
    if (proc)
        *proc = fProgressProc;
    if (refcon)
        *refcon = fProgressRefCon;
}

// ---- counts and access

short CineloomModel::GetMovieCount() const {
    // The throw of 0 only serves to reach the handler below, which reports a missing list and any
    // exception from GetNumber alike as 1004. The count is narrowed to short, the index type used
    // throughout the model.
    try {
        if (!fStoryBoard)
            throw 0;
        return short(fStoryBoard->GetNumber());
    } catch (...) {
        throw MVModelException(1004, "GetMovieCount");
    }
}

short CineloomModel::GetAudioCount() const {
    try {
        if (!fAudioLane)
            throw 0;
        return short(fAudioLane->GetNumber());
    } catch (...) {
        throw MVModelException(1004, "GetAudioCount");
    }
}

// Valid indexes run from 0 to the count minus 1. A missing list is told apart from a bad index:
// 1004 for the first, 1003 for the second.
StoryBoardItem* CineloomModel::GetStoryBoardItem(short n) const {
    return Run("GetStoryBoardItem", [&](short* code) {
        if (!fStoryBoard)
            Fail(code, 1004);
        if (n < 0 || n >= fStoryBoard->GetNumber())
            Fail(code, 1003);
        return static_cast<StoryBoardItem*>(fStoryBoard->GetItem(n));
    });
}

AudioLaneItem* CineloomModel::GetAudioLaneItem(short n) const {
    return Run("GetAudioLaneItem", [&](short* code) {
        if (!fAudioLane)
            Fail(code, 1004);
        if (n < 0 || n >= fAudioLane->GetNumber())
            Fail(code, 1003);
        return static_cast<AudioLaneItem*>(fAudioLane->GetItem(n));
    });
}

// These getters have no check of their own; a bad index fails inside GetStoryBoardItem or
// GetAudioLaneItem and is reported under that name. They hand out the item's own parts, so changes
// made through the pointers change the project.
MVModelMovie* CineloomModel::GetMovie(short n) const { return GetStoryBoardItem(n)->GetMovie(); }
MVModelPlayTime* CineloomModel::GetMovieTime(short n) const {
    return GetStoryBoardItem(n)->GetPlayTime();
}
MVModelRotation* CineloomModel::GetMovieRotation(short n) const {
    return GetStoryBoardItem(n)->GetRotation();
}
MVModelText* CineloomModel::GetMovieText(short n) const { return GetStoryBoardItem(n)->GetText(); }
MVModelEffect* CineloomModel::GetMovieEffect(short n) const {
    return GetStoryBoardItem(n)->GetEffect();
}
MVModelZoom* CineloomModel::GetMovieZoom(short n) const { return GetStoryBoardItem(n)->GetZoom(); }
MVModelTransition* CineloomModel::GetMovieTransition(short n) const {
    return GetStoryBoardItem(n)->GetTransition();
}
MVModelMovie* CineloomModel::GetAudio(short n) const { return GetAudioLaneItem(n)->GetMovie(); }
MVModelAudio* CineloomModel::GetAudioDetail(short n) const {
    return GetAudioLaneItem(n)->GetAudio();
}

void CineloomModel::InsertStoryBoardItem(StoryBoardItem* item, short position) {
    Run("InsertStoryBoardItem", [&](short* code) {
        if (!fStoryBoard)
            Fail(code, 1004);
        if (!item)
            Fail(code, 1003);
        // Passed by address because the position may be adjusted to the current count; the
        // insertion has to use the adjusted value.
        modelguard::NormalizePosition(fStoryBoard->GetNumber(), &position, code);
        fStoryBoard->Insert(position, item);
    });
}

void CineloomModel::InsertAudioLaneItem(AudioLaneItem* item, short position) {
    Run("InsertAudioLaneItem", [&](short* code) {
        if (!fAudioLane)
            Fail(code, 1004);
        if (!item)
            Fail(code, 1003);
        modelguard::NormalizePosition(fAudioLane->GetNumber(), &position, code);
        fAudioLane->Insert(position, item);
    });
}

// ---- editing the lists

void CineloomModel::ResetTransition(short n) {
    // Ignores an index outside the list, so callers can pass the neighbour of a block without
    // testing for the ends. DeleteTransition is the strict counterpart.
    if (n >= 0 && n < GetMovieCount())
        ResetTransitionOf(GetStoryBoardItem(n));
}

namespace {

// Clamps in full width: a block near the end moved by a large offset must land at the end,
// not wrap round to the front.
short ClampOffset(long count, short first, short last, short offset) {
    // Expects 0 <= first <= last < count. With 10 items and the block 2 to 4, an offset of 20
    // becomes 10 - 4 - 1 = 5 and the block lands at 7 to 9; an offset of -5 becomes -2 and it
    // lands at 0 to 2.
    long o = offset;
    if (long(first) + o < 0)
        o = -long(first);
    if (long(last) + o >= count)
        o = count - last - 1;
    return short(o);
}

// Moves the block one item at a time, starting from the end that faces the direction of travel, so
// the items still to be moved keep their indexes. Moving 0 to 1 of A B C D E by 2 gives A C D B E,
// then C D A B E. Starting with A would leave C at index 1, and the second step would take the
// wrong item.
void MoveBlock(ItemList* list, short first, short last, short offset) {
    if (offset > 0) {
        for (long k = last; k >= first; --k)
            list->Insert(k + offset, list->Remove(k));
    } else {
        for (long k = first; k <= last; ++k)
            list->Insert(k + offset, list->Remove(k));
    }
}

} // namespace

void CineloomModel::ShiftMovie(short first, short last, short offset) {
    Run("ShiftMovie", [&](short* code) {
        short count = GetMovieCount();
        if (!NormalizeRange(count, &first, &last, code))
            return;
        // Comes after NormalizeRange because the clamp needs a valid range. A block already at the
        // end it is pushed towards gets 0, and the list and its transitions stay untouched.
        offset = ClampOffset(count, first, last, offset);
        if (offset == 0)
            return;
        MoveBlock(fStoryBoard, first, last, offset);
        // A transition belongs to the clip before the join, and a move makes up to three new
        // joins: after the block, where it was taken out, and before its new place. Moving 1 to 2
        // of A B C D E F by 2 gives A D E B C F and resets C at 4, A at 0 and E at 2. Moving back,
        // the clip now before the old gap sits at last.
        ResetTransition(short(last + offset));
        ResetTransition(offset > 0 ? short(first - 1) : last);
        ResetTransition(short(first + offset - 1));
    });
}

// Same steps as ShiftMovie, but without resets, as transitions are kept on storyboard clips alone.
void CineloomModel::ShiftAudio(short first, short last, short offset) {
    Run("ShiftAudio", [&](short* code) {
        short count = GetAudioCount();
        if (!NormalizeRange(count, &first, &last, code))
            return;
        offset = ClampOffset(count, first, last, offset);
        if (offset == 0)
            return;
        MoveBlock(fAudioLane, first, last, offset);
    });
}

void CineloomModel::DeleteMovie(short first, short last) {
    Run("DeleteMovie", [&](short* code) {
        if (!NormalizeRange(GetMovieCount(), &first, &last, code))
            return;
        // The list closes up after each deletion, so the next item to go is again at first. For 2
        // to 4, index 2 is deleted three times.
        for (long i = first; i <= last; ++i)
            fStoryBoard->Delete(first);
        // The clip before the gap now leads into a different clip, or into none, so its transition
        // no longer fits.
        if (first - 1 >= 0)
            ResetTransition(short(first - 1));
    });
}

void CineloomModel::DeleteAudio(short first, short last) {
    Run("DeleteAudio", [&](short* code) {
        if (!NormalizeRange(GetAudioCount(), &first, &last, code))
            return;
        for (long i = first; i <= last; ++i)
            fAudioLane->Delete(first);
    });
}

void CineloomModel::DeleteTransition(short n) {
    Run("DeleteTransition", [&](short* code) {
        short count = GetMovieCount();
        // An empty storyboard is no error here, whatever the index; with clips present a bad index
        // fails with 1003.
        if (count == 0)
            return;
        if (n < 0 || n > count - 1)
            Fail(code, 1003);
        ResetTransitionOf(GetStoryBoardItem(n));
    });
}

// ---- thumbnails

bool CineloomModel::ReMakeOne(short n, WindowRef window, Boolean withController, long width,
                              long height) {
    return Run("ReMakeThumbnailMovie", [&](short* code) {
        StoryBoardItem* item = GetStoryBoardItem(n);
        MVModelMovie* source = item->GetMovie();
        Movie thumb = nullptr;
        MovieController controller = nullptr;
        try {
            // The new thumbnail and controller stay in locals until both are ready, so a failure
            // up to that point leaves the clip with its old ones.
            thumb = MakeThumbnailMovie(source->GetMovie(), width, height,
                                       item->GetRotation()->GetRotationType());
            if (!thumb)
                Fail(code, memFullErr);
            Rect empty = {0, 0, 0, 0};
            SetMovieBox(thumb, &empty);
            // Drawing into a window's port comes with the user-interface layer; without a
            // window the thumbnail keeps its own offscreen port.
            (void)window;
            TimeValue oldTime = 0;
            TimeScale oldScale = 0;
            MovieController old = source->GetMovieController();
            // The position has to be read before DelThumbnail below. It is kept with its time
            // scale, since a bare number means nothing without one: 300 at scale 600 is half a
            // second.
            if (old)
                oldTime = MCGetCurrentTime(old, &oldScale);
            if (withController) {
                Rect r = {0, 0, 0, 0};
                controller = NewMovieController(thumb, &r, mcTopLeftMovie | mcWithBadge | mcNotVisible);
                if (!controller)
                    Fail(code, 1006);
                // These actions take their flag by value in the pointer argument, hence the cast
                // of 1 rather than the address of a variable.
                MCDoAction(controller, mcActionSetUseBadge, reinterpret_cast<void*>(intptr_t(1)));
                MCDoAction(controller, mcActionSetKeysEnabled, reinterpret_cast<void*>(intptr_t(1)));
                if (OSErr err = GetMoviesError())
                    Fail(code, err);
                if (old) {
                    TimeRecord t = {oldTime, oldScale, nullptr};
                    MCDoAction(controller, mcActionGoToTime, &t);
                }
            }
            source->DelThumbnail();
            source->SetThumbnail(thumb);
            if (withController)
                source->SetMovieController(controller);
            return true;
        } catch (...) {
            // The controller goes first because it is still attached to the movie that is disposed
            // of next.
            if (controller) {
                MCRemoveMovie(controller);
                DisposeMovieController(controller);
            }
            if (thumb)
                DisposeMovie(thumb);
            throw;
        }
    });
}

void CineloomModel::ReMakeThumbnailMovie(WindowRef window, Boolean withController,
                                         long thumbnailWidth, long thumbnailHeight, short first,
                                         short last) {
    Run("ReMakeThumbnailMovie", [&](short* code) {
        if (!NormalizeRange(GetMovieCount(), &first, &last, code))
            return;
        long oldWidth = fThumbnailWidth, oldHeight = fThumbnailHeight;
        bool oldFlag = fThumbnailFixedRatio;
        // A size of -1 keeps the stored one. The old values were saved above so that the
        // comparison below can see what changed.
        if (thumbnailWidth != -1)
            fThumbnailWidth = SInt32(thumbnailWidth);
        if (thumbnailHeight != -1)
            fThumbnailHeight = SInt32(thumbnailHeight);
        fThumbnailFixedRatio = MVModelUtility::GetFixedRatioStat();
        // With both sizes at -1 the call is a plain request to rebuild, so the thumbnails are
        // remade even if nothing changed. Otherwise IsReMakeThumbnail decides, and the new
        // settings stay stored even when it says no.
        bool both = thumbnailWidth == -1 && thumbnailHeight == -1;
        if (!both && !IsReMakeThumbnail(oldWidth, oldHeight, oldFlag, fThumbnailWidth,
                                        fThumbnailHeight, fThumbnailFixedRatio))
            return;
        long w = 0, h = 0;
        GetThumbnailDefSize(&w, &h);
        for (short n = first; n <= last; ++n)
            ReMakeOne(n, window, withController, w, h);
    });
}

void CineloomModel::DeleteTemp() {
    for (StoryBoardIterater it(this); it.More(); it.Next())
        if (StoryBoardItem* item = it.Get())
            item->DeleteTempData();
    for (AudioLaneIterater it(this); it.More(); it.Next())
        if (AudioLaneItem* item = it.Get())
            item->DeleteTempData();
}

namespace {

// Stops at the first match. Clips of another movie type are passed over whatever their codec, and
// so are empty entries.
bool HasClipWithCodec(const CineloomModel* model, OSType codec) {
    for (StoryBoardIterater it(model); it.More(); it.Next()) {
        const StoryBoardItem* item = it.Get();
        if (item && item->GetMovie()->GetMovieType() == kMVMMovieTypeMovie &&
            item->GetMovie()->GetCodecType() == codec)
            return true;
    }
    return false;
}

} // namespace

bool CineloomModel::HasASFMovie() const { return HasClipWithCodec(this, 'vASF'); }

bool CineloomModel::HasMPEG2PSMovie() const { return HasClipWithCodec(this, 'm2VS'); }

// ---- property records

namespace {

// Each group of facts has its own flag and error code, so a caller can demand them all or take
// what there is. The struct owns both strings and releases them when it ends; it must not be
// copied, or the same strings would be released twice.
struct FileFacts {
    bool hasName = false;
    CFStringRef name = nullptr;
    CFStringRef path = nullptr;
    OSErr nameErr = noErr;
    bool hasDate = false;
    UTCDateTime date = {};
    OSErr dateErr = noErr;
    bool hasSizes = false;
    UInt64 logical = 0, physical = 0;
    OSErr sizeErr = noErr;

    ~FileFacts() {
        if (name)
            CFRelease(name);
        if (path)
            CFRelease(path);
    }
};

// The three queries are independent: when one fails, the others are still made. The path is that
// of the parent folder without the file's name, and it can stay null with hasName set if no URL
// could be made.
void ReadFileFacts(const FSRef& file, FileFacts* f) {
    HFSUniStr255 name;
    FSRef parent;
    f->nameErr = FSGetCatalogInfo(&file, kFSCatInfoNone, nullptr, &name, nullptr, &parent);
    if (f->nameErr == noErr) {
        f->hasName = true;
        f->name = CFStringCreateWithCharacters(nullptr, name.unicode, name.length);
        if (CFURLRef url = CFURLCreateFromFSRef(nullptr, &parent)) {
            // The folder as the person's own file manager and shell write it.
            f->path = CFURLCopyFileSystemPath(url, kCFURLPOSIXPathStyle);
            CFRelease(url);
        }
    }
    FSCatalogInfo info;
    f->dateErr = FSGetCatalogInfo(&file, kFSCatInfoContentMod, &info, nullptr, nullptr, nullptr);
    if (f->dateErr == noErr) {
        f->hasDate = true;
        f->date = info.contentModDate;
    }
    f->sizeErr = FSGetTotalForkSizes(&file, &f->logical, &f->physical, nullptr);
    f->hasSizes = f->sizeErr == noErr;
}

} // namespace

MVModelProperty CineloomModel::GetMovieProperty(short n) const {
    return Run("GetMovieProperty", [&](short* code) {
        if (n < 0 || n >= GetMovieCount())
            Fail(code, 1003);
        const StoryBoardItem* item = GetStoryBoardItem(n);
        const MVModelMovie* movie = item->GetMovie();
        MVModelProperty p;
        p.SetMovieType(movie->GetMovieType());
        p.SetAudioType(item->GetAudio()->GetAudioType());
        p.SetNumber(n);
        p.SetStartTime(item->GetPlayTime()->GetPlayStartTime());
        p.SetEndTime(item->GetPlayTime()->GetPlayEndTime());
        p.SetRotationType(item->GetRotation()->GetRotationType());
        p.SetTextKind(item->GetText()->GetTextKind());
        p.SetEffectType(item->GetEffect()->GetEffectType());
        p.SetZoomType(item->GetZoom()->GetZoomType());
        p.SetAudioFadeIn(item->GetAudio()->GetAudioFadeIn());
        p.SetAudioFadeOut(item->GetAudio()->GetAudioFadeOut());

        FileFacts f;
        ReadFileFacts(movie->GetFileRef(), &f);
        // Stricter than GetAudioProperty: a clip whose file cannot be queried gives no record at
        // all, and the system's error code is passed on, the name's error before the date's and
        // the size's.
        if (f.nameErr)
            Fail(code, f.nameErr);
        if (f.dateErr)
            Fail(code, f.dateErr);
        if (f.sizeErr)
            Fail(code, f.sizeErr);
        p.SetFileName(f.name);
        p.SetFilePath(f.path);
        p.SetFileDate(f.date);
        p.SetFileLogicalSize(f.logical);
        p.SetFilePhysicalSize(f.physical);

        long w = 0, h = 0;
        movie->GetOriginalMovieSize(&w, &h);
        // A quarter turn exchanges the sides, so a 720 by 480 original with an angle of 90 is
        // reported as 480 by 720. Angles of 0 and 180 keep them.
        if (movie->GetOriginalRotAngle() == 90 || movie->GetOriginalRotAngle() == 270)
            std::swap(w, h);
        p.SetVideoWidth(w);
        p.SetVideoHeight(h);
        p.SetVideoColorDepth(movie->GetOriginalColorDepth());
        p.SetDuration(movie->GetMovieDuration());
        p.SetVideoFrameRate(movie->GetOriginalFrameRate());
        p.SetVideoFormat(movie->GetOriginalFormat());
        const MVModelAudio* audio = item->GetAudio();
        p.SetAudioSampleRate(audio->GetOriginalSampleRate());
        p.SetAudioSampleSize(audio->GetOriginalSampleSize());
        p.SetAudioChannels(audio->GetOriginalChannels());
        p.SetAudioFormat(audio->GetOriginalFormat());
        p.SetMultiTrackType(movie->GetOriginalMultiTrackType());
        p.SetTransitionType(item->GetTransition()->GetTransitionType());
        p.SetTransitionDuration(item->GetTransition()->GetTransitionDuration());
        return p;
    });
}

MVModelProperty CineloomModel::GetAudioProperty(short n) const {
    return Run("GetAudioProperty", [&](short* code) {
        if (n < 0 || n >= GetAudioCount())
            Fail(code, 1003);
        const AudioLaneItem* item = GetAudioLaneItem(n);
        const MVModelMovie* movie = item->GetMovie();
        const MVModelAudio* audio = item->GetAudio();
        MVModelProperty p;
        p.SetMovieType(movie->GetMovieType());
        p.SetAudioType(audio->GetAudioType());
        p.SetNumber(n);
        p.SetStartTime(item->GetPlayTime()->GetPlayStartTime());
        p.SetEndTime(item->GetPlayTime()->GetPlayEndTime());
        p.SetAudioFadeIn(audio->GetAudioFadeIn());
        p.SetAudioFadeOut(audio->GetAudioFadeOut());
        // A sound file gone from disk still has its settings to show.
        FileFacts f;
        ReadFileFacts(movie->GetFileRef(), &f);
        // Facts that could not be read are left as the new record has them, and the error codes
        // are not looked at.
        if (f.hasName) {
            p.SetFileName(f.name);
            p.SetFilePath(f.path);
        }
        if (f.hasDate)
            p.SetFileDate(f.date);
        if (f.hasSizes) {
            p.SetFileLogicalSize(f.logical);
            p.SetFilePhysicalSize(f.physical);
        }
        p.SetAudioSampleRate(audio->GetOriginalSampleRate());
        p.SetAudioSampleSize(audio->GetOriginalSampleSize());
        p.SetDuration(movie->GetMovieDuration());
        p.SetAudioChannels(audio->GetOriginalChannels());
        p.SetAudioFormat(audio->GetOriginalFormat());
        p.SetMultiTrackType(movie->GetOriginalMultiTrackType());
        return p;
    });
}
