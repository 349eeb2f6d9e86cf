// The largest picture the movie programs take, as a still or as a movie's frames: past it the
// pictures they keep of a movie (work movie, previews, thumbnails) outgrow the memory they
// plan for, and drawing one stalls the screen.
#pragma once

inline constexpr long kLargestPictureSide = 5000;

inline bool IsPictureTooLarge(long width, long height) {
    return width > kLargestPictureSide || height > kLargestPictureSide;
}
