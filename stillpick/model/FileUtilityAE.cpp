// FileUtility's Apple-event helper: the same reading as the foundation library's.
#include "stillpick/model/FileUtility.h"

#include "library/Foundation/FileIdentifier.h"

OSErr FileUtility::GetFSRefFromAEDesc(FSRef* file, AEDesc* desc) { return ::GetFSRefFromAEDesc(file, desc); }
