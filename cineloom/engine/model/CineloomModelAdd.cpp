// Adding and duplicating items under the progress dialog: one progress step per file.
#include "cineloom/engine/model/CineloomModel.h"

#include "cineloom/engine/model/MVModelProgress.h"
#include "cineloom/engine/model/ModelGuard.h"
#include "cineloom/engine/model/MVModelUtility.h"

#include "files/Files.h"
#include "toolbox/Clock.h"

using modelguard::Fail;
using modelguard::NormalizePosition;
using modelguard::NormalizeRange;
using modelguard::Run;

namespace {

// A quarter of a second at 60 ticks a second: the bar rests on its last value.
constexpr UInt32 kLastStepHoldTicks = 15;

// The refcon given to SetProgress is the address of the MVModelProgress stored as an integer, so
// it must be that type or 0. A 0 gives a null pointer, which every use here tests for.
MVModelProgress* ProgressOf(long refcon) {
    return reinterpret_cast<MVModelProgress*>(intptr_t(refcon));
}

} // namespace

// Wraps one file's work in the callback's messages: open before it, a full bar and a close after
// it. It returns false only when the callback answers with the user-cancel code, and then leaves
// that code in *code for the caller to clear or raise. An exception from work passes straight
// through, so the callers do the tidying.
bool CineloomModel::ProgressStep(short* code, long index, long base, bool last,
                                 const std::function<void()>& work) {
    // With no callback installed the answer is noErr, so the step can't be stopped.
    auto send = [&](short message, Fixed percent) {
        OSErr err = fProgressProc ? fProgressProc(nullptr, message, 0, percent, fProgressRefCon)
                                  : noErr;
        *code = err;
        // Any other error from the callback is ignored and the loop goes on; the code it left is
        // cleared at the end of the step.
        return err != kUserCanceledCode;
    };
    // True once the shared count has passed this step. With index 2 and base 5 the count must be
    // at least 8. The closing messages are sent only while it has not, and it is asked again after
    // the updates because the count may move during a callback.
    auto counted = [&] {
        MVModelProgress* p = ProgressOf(fProgressRefCon);
        return p && p->GetCount() > index + base;
    };
    if (!send(movieProgressOpen, 0))
        return false;
    work();
    if (!counted()) {
        const UInt32 t = TickCount();
        // 0x10000 is 1.0 in Fixed, a full bar. A stop here comes after the work is done, so the
        // item is already in the list and in the caller's count.
        if (!send(movieProgressUpdatePercent, 0x10000))
            return false;
        // Keeps sending the full bar for 15 ticks rather than sleeping, so the user can still
        // cancel during the hold.
        if (last)
            while (TickCount() < t + kLastStepHoldTicks)
                if (!send(movieProgressUpdatePercent, 0x10000))
                    return false;
    }
    if (!counted() && !send(movieProgressClose, 0x10000))
        return false;
    *code = 0;
    return true;
}

// Zeroes the totals before the last close message, so a callback that reads them finds no steps
// left. It also runs on failure paths, and its result is ignored because nothing remains to be
// stopped.
void CineloomModel::TidyProgress() {
    if (MVModelProgress* p = ProgressOf(fProgressRefCon)) {
        p->SetTotal(0);
        p->SetCount(0);
    }
    if (fProgressProc)
        fProgressProc(nullptr, movieProgressClose, 0, 0x10000, fProgressRefCon);
}

namespace {

// A file's failure joins the codes collected so far: the first stays, a second different
// one makes the report a general 1011.
void Collect(short* pending, short code) {
    // 1009 twice stays 1009; 1009 and then 1015 gives 1011, which no later code changes.
    if (*pending == 0)
        *pending = code;
    else if (*pending != code)
        *pending = 1011;
}

// The file's name as the person knows it.
std::string LeafName(const FSRef& file) {
    UInt8 path[1024];
    if (FSRefMakePath(&file, path, sizeof path) != noErr)
        return "?";
    const std::string full(reinterpret_cast<const char*>(path));
    // "/Movies/clip.mov" gives "clip.mov". Without a slash, find_last_of returns npos, and npos +
    // 1 wraps to 0, so the whole string is kept.
    return full.substr(full.find_last_of('/') + 1);
}

} // namespace

// A file that fails is skipped and noted, and the rest are still tried; the collected code is
// raised only after the loop. So an exception from here doesn't mean that nothing was added: the
// items that went in stay in the storyboard.
short CineloomModel::AddStoryBoard(short count, FSRef* files, short position, WindowRef window,
                                   Boolean withController, long thumbnailWidth,
                                   long thumbnailHeight) {
    short added = 0;
    short pending = 0;
    try {
        Run("AddStoryBoard", [&](short* code) {
            if (MVModelProgress* p = ProgressOf(fProgressRefCon)) {
                p->SetTotal(count);
                p->SetCount(0);
            }
            if (count < 1 || !files)
                Fail(code, 1001);
            const short before = GetMovieCount();
            if (position != -1 && (position < 0 || position > before))
                Fail(code, 1003);
            SetThumbnailGeometry(thumbnailWidth, thumbnailHeight,
                                 MVModelUtility::GetFixedRatioStat());
            long tw = 0, th = 0;
            GetThumbnailDefSize(&tw, &th);
            for (short i = 0; i < count; ++i) {
                bool stopped = !ProgressStep(code, i, 0, i == count - 1, [&] {
                    // Counts the files added, not those tried, so a skipped file leaves no gap. At
                    // position 3, if the first of three files fails, the other two land at 3 and
                    // 4.
                    const short p = position == -1 ? short(-1) : short(position + added);
                    try {
                        AddMovieInStoryBoard(&files[i], p, window, withController, tw, th,
                                             kMVMRotationNone);
                        ++added;
                    } catch (const MVModelException& e) {
                        // These two codes end the whole add instead of skipping one file.
                        if (e.GetCode() == 1001 || e.GetCode() == 1002)
                            Fail(code, short(e.GetCode()));
                        Collect(&pending, short(e.GetCode()));
                        fSkippedFiles.push_back(LeafName(files[i]));
                    } catch (const modelguard::Leave&) {
                        // Must be caught ahead of the catch-all, which would otherwise swallow it
                        // and record the file as skipped with 1011.
                        throw;
                    } catch (...) {
                        Collect(&pending, 1011);
                        fSkippedFiles.push_back(LeafName(files[i]));
                    }
                    // Done once per call, for the item just before the insertion point, which now
                    // has a new neighbour. With 5 items, appending resets item 4 and inserting at
                    // position 2 resets item 1.
                    if (i == 0)
                        ResetTransition(position == -1 ? short(before - 1) : short(position - 1));
                });
                if (stopped) {
                    *code = 0;
                    // Stopping is not an error: what was added stays and is counted, though
                    // failures collected before the stop are still raised below.
                    break;
                }
            }
            TidyProgress();
            if (pending)
                Fail(code, pending);
        });
    } catch (...) {
        // Needed for the early failures too, because the total was set before the arguments were
        // checked.
        TidyProgress();
        throw;
    }
    return added;
}

// Follows the same scheme as AddStoryBoard, with skipped files noted in the same list, but has no
// thumbnails to size and no neighbouring transition to reset.
short CineloomModel::AddAudioLane(short count, FSRef* files, short position, WindowRef window,
                                  Boolean withController) {
    short added = 0;
    short pending = 0;
    try {
        Run("AddAudioLane", [&](short* code) {
            if (MVModelProgress* p = ProgressOf(fProgressRefCon)) {
                p->SetTotal(count);
                p->SetCount(0);
            }
            if (count < 1 || !files)
                Fail(code, 1001);
            const short before = GetAudioCount();
            if (position != -1 && (position < 0 || position > before))
                Fail(code, 1003);
            for (short i = 0; i < count; ++i) {
                bool stopped = !ProgressStep(code, i, 0, i == count - 1, [&] {
                    // As in the storyboard, the offset is the number of sounds added so far, which
                    // keeps the new items together and in file order.
                    const short p = position == -1 ? short(-1) : short(position + added);
                    try {
                        AddAudioInAudioLane(&files[i], p, window, withController);
                        ++added;
                    } catch (const MVModelException& e) {
                        if (e.GetCode() == 1001 || e.GetCode() == 1002)
                            Fail(code, short(e.GetCode()));
                        Collect(&pending, short(e.GetCode()));
                        fSkippedFiles.push_back(LeafName(files[i]));
                    } catch (const modelguard::Leave&) {
                        // Passed on for the same reason as in AddStoryBoard: the catch-all would
                        // turn it into a skipped file.
                        throw;
                    } catch (...) {
                        Collect(&pending, 1011);
                        fSkippedFiles.push_back(LeafName(files[i]));
                    }
                });
                if (stopped) {
                    *code = 0;
                    break;
                }
            }
            TidyProgress();
            if (pending)
                Fail(code, pending);
        });
    } catch (...) {
        TidyProgress();
        throw;
    }
    return added;
}

// Imports each source file again, copies the settings over and then moves the copies into place.
// progressBase tells who owns the progress: 0 means this call sets the total and tidies up, a
// positive value is the number of steps the caller counts before these, and a negative one means
// the caller owns the progress but no steps come first.
short CineloomModel::DupMovie(short first, short last, short at, WindowRef window,
                              Boolean withController, short progressBase) {
    const bool standAlone = progressBase == 0;
    short made = 0;
    try {
        Run("DupMovie", [&](short* code) {
            const short before = GetMovieCount();
            if (!NormalizeRange(before, &first, &last, code))
                return;
            NormalizePosition(before, &at, code);
            const long base = progressBase < 0 ? 0 : progressBase;
            if (standAlone)
                if (MVModelProgress* p = ProgressOf(fProgressRefCon)) {
                    p->SetTotal(last - first + 1);
                    p->SetCount(0);
                }
            long tw = 0, th = 0;
            GetThumbnailDefSize(&tw, &th);
            for (short i = first; i <= last; ++i) {
                bool stopped = !ProgressStep(code, i - first, base, i == last, [&] {
                    // Copies are appended at the end of the list, so the sources keep their
                    // indexes throughout the loop, even when the target lies before or inside the
                    // range.
                    StoryBoardItem* source = GetStoryBoardItem(i);
                    FSRef file = source->GetMovie()->GetFileRef();
                    AddMovieInStoryBoard(&file, -1, window, withController, tw, th,
                                         source->GetRotation()->GetRotationType());
                    ++made;
                    // The import has just appended the copy, so it is the last item. Its settings
                    // are overwritten only now because the item doesn't exist before the import.
                    StoryBoardItem* copy = GetStoryBoardItem(short(GetMovieCount() - 1));
                    *copy->GetPlayTime() = *source->GetPlayTime();
                    *copy->GetRotation() = *source->GetRotation();
                    *copy->GetText() = *source->GetText();
                    *copy->GetEffect() = *source->GetEffect();
                    *copy->GetZoom() = *source->GetZoom();
                    *copy->GetTransition() = *source->GetTransition();
                    *copy->GetAudio() = *source->GetAudio();
                });
                if (stopped) {
                    // A stop before the first copy is raised as a user cancel; after that, the
                    // copies made are kept and moved like a full run.
                    if (made == 0)
                        Fail(code, kUserCanceledCode);
                    *code = 0;
                    break;
                }
            }
            // Moves the block of copies from the end to the target. With 5 items, copying 1 to 2
            // to position 1 makes items 5 and 6, and an offset of 1 - 5 = -4 brings them to 1 and
            // 2.
            if (made > 0)
                ShiftMovie(before, short(before + made - 1), short(at - before));
            if (standAlone)
                TidyProgress();
        });
    } catch (...) {
        // When the caller owns the progress it also does the tidying, or its totals would be wiped
        // halfway.
        if (standAlone)
            TidyProgress();
        throw;
    }
    return made;
}

// The audio counterpart of DupMovie, with the same meaning of progressBase. Only play time and
// audio settings are carried over.
short CineloomModel::DupAudio(short first, short last, short at, WindowRef window,
                              Boolean withController, short progressBase) {
    const bool standAlone = progressBase == 0;
    short made = 0;
    try {
        Run("DupAudio", [&](short* code) {
            const short before = GetAudioCount();
            if (!NormalizeRange(before, &first, &last, code))
                return;
            NormalizePosition(before, &at, code);
            const long base = progressBase < 0 ? 0 : progressBase;
            if (standAlone)
                if (MVModelProgress* p = ProgressOf(fProgressRefCon)) {
                    p->SetTotal(last - first + 1);
                    p->SetCount(0);
                }
            for (short i = first; i <= last; ++i) {
                bool stopped = !ProgressStep(code, i - first, base, i == last, [&] {
                    AudioLaneItem* source = GetAudioLaneItem(i);
                    FSRef file = source->GetMovie()->GetFileRef();
                    // Appended for the same reason as in DupMovie: the source indexes must not
                    // move during the loop.
                    AddAudioInAudioLane(&file, -1, window, withController);
                    ++made;
                    AudioLaneItem* copy = GetAudioLaneItem(short(GetAudioCount() - 1));
                    *copy->GetPlayTime() = *source->GetPlayTime();
                    *copy->GetAudio() = *source->GetAudio();
                });
                if (stopped) {
                    if (made == 0)
                        Fail(code, kUserCanceledCode);
                    *code = 0;
                    break;
                }
            }
            // With 4 sounds, copying item 0 to position 1 makes item 4, and an offset of -3 takes
            // it to 1.
            if (made > 0)
                ShiftAudio(before, short(before + made - 1), short(at - before));
            if (standAlone)
                TidyProgress();
        });
    } catch (...) {
        if (standAlone)
            TidyProgress();
        throw;
    }
    return made;
}

// Runs both duplications under one progress total. Each list may be empty on its own; its count
// then stays 0.
void CineloomModel::DupMovieAndAudio(short firstMovie, short lastMovie, short movieAt,
                                     short* moviesMade, short firstAudio, short lastAudio,
                                     short audioAt, short* audiosMade, WindowRef window,
                                     Boolean withController) {
    *moviesMade = 0;
    *audiosMade = 0;
    try {
        Run("DupMovieAndAudio", [&](short* code) {
            const short movies = GetMovieCount();
            const short audios = GetAudioCount();
            if (movies == 0 && audios == 0)
                return;
            // Both ranges and both positions are checked before anything is copied, so a bad audio
            // argument can't leave the clips already duplicated.
            const bool withMovies = NormalizeRange(movies, &firstMovie, &lastMovie, code);
            if (withMovies)
                NormalizePosition(movies, &movieAt, code);
            const bool withAudio = NormalizeRange(audios, &firstAudio, &lastAudio, code);
            if (withAudio)
                NormalizePosition(audios, &audioAt, code);
            const short movieCount = withMovies ? short(lastMovie - firstMovie + 1) : 0;
            const short audioCount = withAudio ? short(lastAudio - firstAudio + 1) : 0;
            if (MVModelProgress* p = ProgressOf(fProgressRefCon)) {
                p->SetTotal(movieCount + audioCount);
                p->SetCount(0);
            }
            bool skipAudio = false;
            // Passes -1 rather than 0, since 0 would make DupMovie replace the joint total and
            // close the progress itself.
            if (withMovies) {
                *moviesMade = DupMovie(firstMovie, lastMovie, movieAt, window, withController, -1);
                // Fewer clips than asked means the user stopped, so the sounds are left out as
                // well.
                skipAudio = *moviesMade < movieCount;
            }
            // The audio steps count on from the clips. With 3 clips and 2 sounds the total is 5
            // and the sounds are steps 3 and 4. Without clips the base must be -1, not 0, to keep
            // the progress in this method's hands.
            if (!skipAudio && withAudio)
                *audiosMade = DupAudio(firstAudio, lastAudio, audioAt, window, withController,
                                       movieCount > 0 ? movieCount : short(-1));
            TidyProgress();
        });
    } catch (...) {
        TidyProgress();
        throw;
    }
}
