// The movie file format: big-endian atoms. Writing turns a movie into its 'moov' atom;
// reading builds a movie from one. Every read is bounded by the bytes of the atom.
#pragma once

#include "quicktime/movies/MovieModel.h"

#include <string>
#include <vector>

namespace vardo::qt::moviefile {

// The 'moov' atom of a movie. Data references naming `selfPath` become self references.
OSErr BuildMovieAtom(Movie movie, const std::string& selfPath, std::vector<UInt8>* out);
// A movie from the contents of a 'moov' atom (without its header) of the file at selfPath.
OSErr ParseMovieAtom(const UInt8* data, size_t size, const std::string& selfPath, Movie* movie);
// Finds the last 'moov' atom among the top-level atoms of a file: its content offset and size.
OSErr FindMovieAtom(vardo::qt::dataref::DataStore* store, SInt64* offset, SInt64* size);

// Converts the fields of a sample description between host order and the file's big-endian
// order (the same swap serves both ways).
void SwapDescription(OSType mediaType, std::vector<UInt8>& description);

// A region is kept in host order as 16-bit words; in a 'crgn' atom the words are big-endian.
// The same swap serves both ways.
std::vector<UInt8> SwapRegionWords(const UInt8* data, size_t size);

} // namespace vardo::qt::moviefile
