// FileUtility's Apple-event helper: the same reading as the foundation library's.
#include "FileUtility.h"

#include "Foundation/FileIdentifier.h"

OSErr FileUtility::GetFSRefFromAEDesc(FSRef* file, AEDesc* desc) { return ::GetFSRefFromAEDesc(file, desc); }
