// Static helpers of the frame extraction program that create, find, name and delete files
// by a CFString name. Every operation answers an OS result code and throws nothing.
#pragma once

#include "appleevents/AEDataModel.h"
#include "corefoundation/CFString.h"
#include "files/Files.h"

class FileUtility {
public:
    // The string's UTF-16 characters in a new pointer block (DisposePtr); memFullErr when
    // the block cannot be had.
    static OSErr CreateUniChar(CFStringRef text, UniChar** chars, unsigned long* length);
    // Exclusive: an existing name gives dupFNErr and creates nothing.
    static OSErr CreateFile(FSRef folder, CFStringRef name, FSRef* newFile, FSSpec* newSpec);
    static OSErr CreateDirectory(FSRef folder, CFStringRef name, FSRef* newFolder, FSSpec* newSpec);
    static OSErr DeleteFile(FSRef folder, CFStringRef name);
    static OSErr GetFileName(FSRef file, CFStringRef* name);
    // Appends extension unless the last four characters already hold it, after removing an
    // extension that starts within the last four characters.
    static OSErr ReplaceExtension(CFMutableStringRef name, CFStringRef extension);
    // The file at a POSIX path of any length and with any characters.
    static OSErr GetFileFromFullPathName(CFStringRef path, FSRef* file, FSSpec* spec);
    static OSErr DumpHandleData(Handle data, FSRef folder, CFStringRef name);
    // The FSRef a descriptor names ('fsrf', by coercion, or 'fss '); a record of the wrong size
    // is refused and file is left as it was.
    static OSErr GetFSRefFromAEDesc(FSRef* file, AEDesc* desc);
};
