// Graphics importers {'grip', 'JPEG' | 'PNGf' | 'TIFF'}: still images from files or handles,
// drawn into a GWorld through a matrix and a clip, or handed out as a Core Graphics image.
//
// Importers never apply an orientation stored in the image: the natural bounds are the stored
// pixel size and the picture is drawn as stored. Callers that show pictures upright read the
// stored orientation (vardo::qt::graphicsimport::ExifOrientation) and set the matrix themselves.
// Everything here works without EnterMovies and on any thread (one importer per thread).
#pragma once

#include "files/Files.h"
#include "quicktime/Components.h"
#include "quicktime/ImageCompression.h"
#include "quickdraw/QDCGContext.h"
#include "quickdraw/QuickDraw.h"
#include "toolbox/Matrix.h"

typedef ComponentInstance GraphicsImportComponent;

enum : OSType {
    GraphicsImporterComponentType = 'grip',
    kQTFileTypeJPEG = 'JPEG',
    kQTFileTypePNG = 'PNGf',
    kQTFileTypeTIFF = 'TIFF',
};
// Lookup flag: by file type and extension, without reading the content.
enum : long { kDontUseValidateToFindGraphicsImporter = 1 };

// No importer takes the file (not a still image, or its content does not match).
inline constexpr OSErr noGraphicsImporterErr = invalidComponentID;

OSErr GetGraphicsImporterForFile(const FSSpec* file, GraphicsImportComponent* importer);
OSErr GetGraphicsImporterForFileWithFlags(const FSSpec* file, GraphicsImportComponent* importer,
                                          long flags);
// 'hndl' references whose bytes are a Handle holding the image's bytes.
OSErr GetGraphicsImporterForDataRef(Handle dataRef, OSType dataRefType,
                                    GraphicsImportComponent* importer);

ComponentResult GraphicsImportGetNaturalBounds(GraphicsImportComponent ci, Rect* naturalBounds);
// A new description (codec 'jpeg', 'png ' or 'tiff', stored size) that the caller disposes.
ComponentResult GraphicsImportGetImageDescription(GraphicsImportComponent ci,
                                                  ImageDescriptionHandle* description);
ComponentResult GraphicsImportSetQuality(GraphicsImportComponent ci, CodecQ quality);
ComponentResult GraphicsImportSetMatrix(GraphicsImportComponent ci, const MatrixRecord* matrix);
ComponentResult GraphicsImportGetMatrix(GraphicsImportComponent ci, MatrixRecord* matrix);
ComponentResult GraphicsImportSetBoundsRect(GraphicsImportComponent ci, const Rect* bounds);
ComponentResult GraphicsImportGetBoundsRect(GraphicsImportComponent ci, Rect* bounds);
ComponentResult GraphicsImportSetClip(GraphicsImportComponent ci, RgnHandle clip);
ComponentResult GraphicsImportSetGWorld(GraphicsImportComponent ci, CGrafPtr port,
                                        GDHandle device);
ComponentResult GraphicsImportDraw(GraphicsImportComponent ci);
// The embedded ICC profile's bytes as a new handle, or none (null, no error) when absent.
ComponentResult GraphicsImportGetColorSyncProfile(GraphicsImportComponent ci, Handle* profile);
ComponentResult GraphicsImportCreateCGImage(GraphicsImportComponent ci, CGImageRef* image,
                                            UInt32 flags);

namespace vardo::qt::graphicsimport {
// The EXIF orientation (1..8) of JPEG bytes; 1 when none is stored or it cannot be read.
int ExifOrientation(const UInt8* data, size_t size);
// Registers the importers (once).
void RegisterImporters();
} // namespace vardo::qt::graphicsimport
