// Alias Manager. An alias is a self-describing record in a handle: the classic header
// (user type and total size, host order) followed by our own big-endian body with the
// target's path and identity (device, inode). A full alias also keeps the path relative to
// the file it was made from, and is found again after a rename within its folder.
//
// Alias files are files whose Finder flags carry kIsAlias and whose resource fork holds the
// record as 'alis' 0, and symbolic links. Resolution never asks the user anything.
#pragma once

#include "files/Files.h"

struct AliasRecord {
    OSType userType;
    UInt16 aliasSize;
};
typedef AliasRecord* AliasPtr;
typedef AliasPtr* AliasHandle;

enum : UInt32 {
    kResolveAliasFileNoUI = 0x00000001,
    kResolveAliasTryFileIDFirst = 0x00000002,
};

OSErr NewAlias(const FSSpec* fromFile, const FSSpec* target, AliasHandle* alias);
// The target must exist.
OSErr NewAliasMinimal(const FSSpec* target, AliasHandle* alias);
OSErr FSNewAlias(const FSRef* fromFile, const FSRef* target, AliasHandle* inAlias);
OSErr FSNewAliasMinimal(const FSRef* target, AliasHandle* inAlias);
Size GetAliasSize(AliasHandle alias);

// -43 when the target cannot be found; paramErr for a record that is not an alias.
OSErr ResolveAlias(const FSSpec* fromFile, AliasHandle alias, FSSpec* target, Boolean* wasChanged);
OSErr FSResolveAlias(const FSRef* fromFile, AliasHandle alias, FSRef* target, Boolean* wasChanged);
OSErr FSResolveAliasWithMountFlags(const FSRef* fromFile, AliasHandle inAlias, FSRef* target, Boolean* wasChanged,
                                   unsigned long mountFlags);

OSErr FSIsAliasFile(const FSRef* fileRef, Boolean* aliasFileFlag, Boolean* folderFlag);
// Replaces theRef with the target of an alias file (and of a chain, when asked); a plain
// file or folder is left as it is with wasAliased false.
OSErr FSResolveAliasFile(FSRef* theRef, Boolean resolveAliasChains, Boolean* targetIsFolder, Boolean* wasAliased);
OSErr FSResolveAliasFileWithMountFlags(FSRef* theRef, Boolean resolveAliasChains, Boolean* targetIsFolder,
                                       Boolean* wasAliased, unsigned long mountFlags);
OSErr ResolveAliasFile(FSSpec* theSpec, Boolean resolveAliasChains, Boolean* targetIsFolder, Boolean* wasAliased);
