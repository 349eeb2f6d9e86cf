// The imaging library's binding: the bundle beside the program, its eleven entry points bound
// by name, and the one way the program uses it (the orientation of a JPEG).
#pragma once

#include "files/Files.h"
#include "toolbox/MacTypes.h"

typedef UInt32 RSYImageObject;

typedef long (*RSY_StartRasterlyProc)();
typedef long (*RSY_EndRasterlyProc)();
typedef long (*RSY_CreateImageObjectProc)(RSYImageObject* result);
typedef long (*RSY_DisposeImageObjectProc)(RSYImageObject object);
typedef long (*RSY_CreateImageObjectFromFileProc)(const FSRef* file, long flags,
                                                  RSYImageObject* result);
typedef long (*RSY_GetPropertyProc)(RSYImageObject object, long property, unsigned long* size,
                                    void* buffer);
typedef long (*RSY_GenericProc)();

extern RSY_StartRasterlyProc RSY_StartRasterly;
extern RSY_EndRasterlyProc RSY_EndRasterly;
extern RSY_CreateImageObjectProc RSY_CreateImageObject;
extern RSY_DisposeImageObjectProc RSY_DisposeImageObject;
extern RSY_CreateImageObjectFromFileProc RSY_CreateImageObjectFromFile;
extern RSY_GetPropertyProc RSY_GetProperty;
extern RSY_GenericProc RSY_Convert;
extern RSY_GenericProc RSY_ModifyProperty;
extern RSY_GenericProc RSY_CreateQmlFileStream;
extern RSY_GenericProc RSY_DisposeQmlStream;
extern RSY_GenericProc RSY_RotateImage;

inline constexpr long kRSYPropertyOrientation = 7;

// 0, -43 (no bundle or it cannot be loaded) or -50 (an entry point is missing).
long InitializeRasterly();
// The angle stored in a JPEG file (90, 180, 270 or 0); any failure reads as 0.
unsigned long RasterlyImageAngle(const FSRef* file);
// For tests: the folder searched instead of the executable's (null: the executable's), and
// forgetting the bound pointers.
void SetRasterlyFolderForTesting(const char* folder);
void ResetRasterlyForTesting();
