// Graphics exporters {'grex', 'JPEG' | 'TIFF' | 'PNGf'}: encode a Core Graphics bitmap (or a
// GWorld) into a handle named by a 'hndl' data reference or given directly. JPEG at the
// codec quality set (normal by default), TIFF as 8-bit RGB, PNG as 8-bit RGB with alpha when
// the picture has any. Premultiplied input is turned back into straight colour.
#pragma once

#include "quicktime/Components.h"
#include "quicktime/ImageCompression.h"
#include "quickdraw/QDCGContext.h"

typedef ComponentInstance GraphicsExportComponent;

enum : OSType { GraphicsExporterComponentType = 'grex' };

ComponentResult GraphicsExportSetInputCGBitmapContext(GraphicsExportComponent ci,
                                                      CGContextRef context);
ComponentResult GraphicsExportSetInputGWorld(GraphicsExportComponent ci, GWorldPtr gworld);
// The data reference's bytes hold a Handle (as PtrToHand of a Handle variable makes them);
// the exported bytes replace that handle's contents.
ComponentResult GraphicsExportSetOutputDataReference(GraphicsExportComponent ci, Handle dataRef,
                                                     OSType dataRefType);
ComponentResult GraphicsExportSetOutputHandle(GraphicsExportComponent ci, Handle h);
ComponentResult GraphicsExportSetCompressionQuality(GraphicsExportComponent ci, CodecQ quality);
ComponentResult GraphicsExportDoExport(GraphicsExportComponent ci, unsigned long* actualSizeWritten);

namespace vardo::qt::graphicsexport {
void RegisterExporters();
} // namespace vardo::qt::graphicsexport
