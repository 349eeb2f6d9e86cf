// Temporary files of the SDK. They live in a folder of this process (mode 0700, made once
// with mkdtemp) inside the system disk's temporary folder (FSFindFolder 'temp', the user's
// own), and every file in it is created exclusively, so no other user can plant or read one. Paths stand where file specifications stood.
#pragma once

#include "VKSDK_Source/VKSDK.h"

#include <string>

// The per-user temporary folder, made on first use.
OSErr NSDKU_TemporaryFolder(std::string* folder);

// Writes data into a new file of that name in the temporary folder, replacing an older
// file of the SDK's own. The name is a camera or caller name: only its last component is
// used and ".", ".." and names holding NUL are refused (-50). A failed write removes the
// file and is reported (-34 disk full, -36 other).
OSErr SaveTempFile(ConstStr255Param name, const void* data, UInt32 size, std::string* path);

// Reads *size bytes at offset of the file's data; *size becomes the count read.
OSErr FSpReadFileDF(const std::string& path, UInt32 offset, UInt32* size, void* buffer);

// Numbered temporary files ("1", "2", ...) in the temporary folder.
OSErr InitTemporaryFileMgr();
void FreeTemporaryFileMgr();
OSErr GetTempInfo(std::string* folder);
OSErr GetTempSpec(UInt32 number, std::string* path);
// From *number (1 when 0) up, the first number whose file does not exist yet; that file is
// created empty and exclusively so the number stays this caller's.
OSErr GetCreateTempSpec(std::string* path, UInt32* number);

// errno as a result code, through the file layer's one map.
OSErr NSDKU_ErrnoToOSErr(int err);
