// Stateless movie, font, text and preference queries shared by the model, the import, the
// render engine and the user interface.
#pragma once

#include "cineloom/engine/model/MVModelTypes.h"

#include "corefoundation/CFString.h"
#include "files/Files.h"
#include "quicktime/Components.h"
#include "quicktime/Movies.h"
#include "quickdraw/QDOffscreen.h"
#include "toolbox/MacTypes.h"
#include "toolbox/Matrix.h"

// A set of static methods, with no object to create, since the constructor is deleted. Core
// Foundation strings that these methods return are new objects for the caller to release. Methods
// that report through several pointers, from GetMovieFrameRate to GetAudioMultiProperty, accept
// null for values the caller does not want, while the size and position methods need all their
// pointers.
class MVModelUtility {
public:
    MVModelUtility() = delete;
    virtual ~MVModelUtility() = default;

    // ---- files and component types
    static OSErr FSRefToFSSpec(FSRef* folder, CFStringRef name, FSSpec* spec);
    static OSType GetExportFileType(ComponentInstance exporter, OSType subtype);
    // The result is cut to what a Pascal string can hold, 255 bytes.
    static void GenerateUID(ConstStr255Param prefix, ConstStr255Param suffix, Str255 result);

    // ---- fonts and text
    static short FontNameToQDFontID(CFStringRef name);
    // Returns null when the font number has no family name.
    static CFStringRef QDFontIDToFontName(short font);
    static short QDFontIDToLanguage(short font);
    static void SetTextLanguage(Media media, short font);
    // Returns text the font's encoding can hold, with characters it lacks replaced, or a plain
    // copy when no replacement is needed or possible. Null text gives null.
    static CFStringRef CharacterTransformation(CFStringRef text, CFStringRef fontName);
    // Empty text, like null, gives false and not true.
    static bool CanTextGetCString(CFStringRef text, CFStringRef fontName);
    static CFMutableStringRef TruncateMiddleText(CFStringRef text, short width);

    // ---- settings, read at each call
    static long GetQuickTimeVersion();
    static void GetPreviewSize(long* width, long* height);
    static bool GetFixedRatioStat();
    static bool GetWorkFileAutoSizingStat();
    // The default play time of a still, held to the length of a still-image movie.
    static double GetDefaultImageDuration();

    // ---- geometry
    static void CalAreaPosition(double areaWidth, double areaHeight, double width, double height,
                                double* x, double* y);
    // Gives the size before the movie matrix is applied, always as positive numbers.
    static void GetMovieSize(Movie movie, int* width, int* height);

    // ---- tracks and media
    static bool HasVisualMedia(Movie movie);
    static bool HasAudioMedia(Movie movie);
    static bool HasASFMedia(Movie movie);
    static bool HasDVMedia(Movie movie);
    static bool HasMPEG2PSMedia(Movie movie);
    static bool IsDVFormat(OSType format);
    static bool IsMPEG2PSFormat(OSType format);
    static void SetVisualTrackEnabled(Movie movie, bool enabled);
    static void SetAudioTrackEnabled(Movie movie, bool enabled);
    static void SetAudioTrackDispose(Movie movie);
    static MVMAudioType GetAudioMediaType(Movie movie);
    // Compares media types, not compression formats; zero means none found or more than one kind.
    // Use GetAVDataFormat for the format in the sample description.
    static OSType GetAVCodecType(Movie movie, OSType characteristic);
    static OSType GetAVDataFormat(Movie movie, OSType characteristic);
    static double GetMovieDurationSec(Movie movie);
    static double GetVisualDurationSec(Movie movie);
    static double GetAudioDurationSec(Movie movie);
    // Both rates are 16.16 fixed point, so 65536 is one frame a second.
    static void GetMovieFrameRate(Movie movie, long* rate, long* averageRate);
    static void GetVisualSampleDescription(Movie movie, int* depth, unsigned long* format);
    // Covers enabled tracks only, and sets a value to zero when the tracks do not share it.
    // GetVisualSampleDescription covers disabled tracks too and picks a value where this one
    // reports a difference; the two audio methods below are paired in the same way.
    static void GetVisualMultiProperty(Movie movie, bool* multiple, long* frameRate, int* depth,
                                       unsigned long* format);
    static void GetAudioSampleDescription(Movie movie, int* channels, int* sampleSize,
                                          int* sampleRate, unsigned long* format);
    static void GetAudioMultiProperty(Movie movie, bool* multiple, int* channels, int* sampleSize,
                                      int* sampleRate, unsigned long* format);
    static short GetAudioVolume(Movie movie);
    static void SetAudioVolume(Movie movie, short volume);

    // ---- display names (Pascal strings into the caller's 256 bytes)
    static void GetVisualCodecName(OSType format, Str255 name);
    static void GetAudioCodecName(OSType format, Str255 name);

    // ---- still images
    static OSErr MakeStillImageToMovie(const FSSpec* image, const FSSpec* movieFile,
                                       MatrixRecord matrix, Rect frame, long timeScale,
                                       long frameRate, double seconds, unsigned long* angle,
                                       unsigned long quality);
    // Replaces an existing file at movieFile, and leaves no file there when a later step fails.
    static OSErr MakePixMapToMovie(PixMapHandle pixels, const FSSpec* movieFile, Rect frame,
                                   long timeScale, long frameRate, double seconds);
    // Only lengthens: a movie that already lasts that long is returned unchanged with noErr.
    static OSErr ChangeStillImageDurationSec(Movie movie, double seconds);
};

// The length of every still-image movie the engine makes.
inline constexpr double kStillImageMovieSeconds = 99.5;
