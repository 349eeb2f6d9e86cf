// The movie exporter {'spit','MooV'}: a self-contained movie whose pictures are the source's
// composed frames recompressed with the settings' codec and quality, and whose sound tracks
// are kept sample for sample.
//
// Settings container: 'vide'(1) holding 'sptl'(1) (14 bytes, big-endian: codec type, codec,
// depth 16-bit, spatial quality) and 'save'(1) holding 'fast'(1) (1 byte, fast start).
#pragma once

#include "quicktime/Components.h"

namespace vardo::qt::moovexport {

inline constexpr OSType kMovieExporterSubType = 'MooV';
inline constexpr OSType kMovieExporterManufacturer = 'vrdo';

// Registers the exporter once; the registry calls it when it is built.
void RegisterMovieExporter();

} // namespace vardo::qt::moovexport
