// The WAVE movie exporter {'spit','WAVE'}: a movie's whole sound (every enabled sound track
// mixed) written as a RIFF WAVE file with the canonical 44-byte header, samples from byte 44,
// 8-bit unsigned or 16-bit signed little-endian PCM.
#pragma once

#include "quicktime/Components.h"

namespace vardo::qt::waveexport {

inline constexpr OSType kWaveExporterSubType = 'WAVE';
inline constexpr OSType kWaveExporterManufacturer = 'vrdo';
inline constexpr long kWaveHeaderSize = 44;

// Registers the exporter once; ConvertMovieToFile and every client that opens it by
// description first call this.
void RegisterWaveExporter();

// The canonical header for 'dataBytes' of PCM.
void MakeWaveHeader(UInt32 rate, UInt16 channels, UInt16 bits, UInt32 dataBytes,
                    UInt8 header[kWaveHeaderSize]);

} // namespace vardo::qt::waveexport
