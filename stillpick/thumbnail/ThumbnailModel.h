// The model behind the thumbnail grid: one selection record per still, thumbnails made one at
// a time from a copy of the movie scaled to thumbnail size and kept in a bounded cache, and
// the preview movie the preview box plays.
#pragma once

#include "corefoundation/CFURL.h"
#include "stillpick/model/StillList.h"
#include "quicktime/Movies.h"
#include "quickdraw/QDOffscreen.h"

#include <vector>

class StillpickModel;
class ThumbnailTable;
class QDQuartzContext;

inline constexpr RGBColor kSPQThumbnailBackColor = {0x9393, 0xB3B3, 0xB6B6};
// Background for both offscreens in MakeThumbnail, so it shows wherever the movie's picture does
// not cover them.
inline constexpr RGBColor kSPQFrameColor = {0x7E00, 0x9B00, 0x9E00};
inline constexpr RGBColor kSPQColorWhite = {0xFFFF, 0xFFFF, 0xFFFF};
// Upper limit on cache slots, reached at the smallest thumbnail size; UpdateCacheSize scales it
// down for the others.
inline constexpr long kThumbnailTableMaxSize = 1013;

class ThumbnailModel {
public:
    ThumbnailModel() = default;
    virtual ~ThumbnailModel();
    ThumbnailModel(const ThumbnailModel&) = delete;
    ThumbnailModel& operator=(const ThumbnailModel&) = delete;

    void Init(StillpickModel* model);
    long GetThumbnailSize() const { return fThumbnailSize; }
    // Stores the number and nothing more. The movie, the context and the cache size follow when
    // the notification of a size change arrives.
    void SetThumbnailSize(unsigned long size) { fThumbnailSize = SInt32(size); }
    void GetThumbnailDimensions(long* width, long* height) const;
    long GetThumbnailItemCount() const { return long(fThumbnails.size()); }
    // The index is not checked and must be below GetThumbnailItemCount. The record still belongs
    // to the model and dies with RemoveAllThumbnails.
    MVModelThumbnail* GetModelThumbnailByIndex(long index) const { return fThumbnails[size_t(index)]; }
    void SetModelThumbnailByIndex(long index, MVModelThumbnail* record);
    long GetFirstSelected() const;
    long GetLastSelected() const;
    PixMapHandle GetThumbnail(long index) const;
    // Throws StillpickException with "ThumbnailModel::MakeThumbnail()".
    bool MakeThumbnail(long index);
    void ClearAllThumbnails();
    void RemoveAllThumbnails();
    void UpdateThumbnails();
    void UpdateCacheSize();
    void UpdateQuartzContext();
    OSErr MakeThumbnailMovie();
    void MakePreviewMovie(long width, long height);
    Movie GetPreviewMovie() const { return fPreviewMovie; }
    Movie GetThumbnailMovie() const { return fThumbnailMovie; }
    ThumbnailTable* GetTable() const { return fThumbnailTable; }

private:
    void DisposeThumbnailMovie();
    void DisposePreviewMovie();

    StillpickModel* fModel = nullptr;
    // Row in the table of sizes, 0 to 3; the default 1 means 80 by 60.
    SInt32 fThumbnailSize = 1;
    // Owned records, one per still once UpdateThumbnails has caught up with the model.
    std::vector<MVModelThumbnail*> fThumbnails;
    Movie fThumbnailMovie = nullptr;
    CFURLRef fThumbnailMovieURL = nullptr;
    // The thumbnail movie draws here, so it must outlive that movie. Its sides are swapped for a
    // quarter turn.
    GWorldPtr fThumbnailGWorld = nullptr;
    Movie fPreviewMovie = nullptr;
    CFURLRef fPreviewMovieURL = nullptr;
    ThumbnailTable* fThumbnailTable = nullptr;
    QDQuartzContext* fQuartzContext = nullptr;
    // Next interesting time of the still last drawn from the movie. An equal value tells
    // MakeThumbnail that the movie already shows that sample.
    double fLastNextInterestingTime = 0.0;
    bool fRegistered = false;
};

void ThumbnailModelNotificationCallback(const void* owner, unsigned long code);
