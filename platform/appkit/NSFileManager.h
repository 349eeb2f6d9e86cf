// The file manager of the Cocoa programs, over the platform's file layer: Finder type and
// creator from the AppleDouble sidecar, free space from statvfs. Copying and moving never
// replace what stands at the destination, and a copy appears only whole; removing a folder
// removes symbolic links in it, never what they point to.
#pragma once

#include "appkit/NSCalendarDate.h"
#include "appkit/NSData.h"
#include "appkit/NSValues.h"

#include <string>

// Attribute keys.
inline constexpr const char* NSFileModificationDate = "NSFileModificationDate";
inline constexpr const char* NSFileOwnerAccountName = "NSFileOwnerAccountName";
inline constexpr const char* NSFileGroupOwnerAccountName = "NSFileGroupOwnerAccountName";
inline constexpr const char* NSFilePosixPermissions = "NSFilePosixPermissions";
inline constexpr const char* NSFileSize = "NSFileSize";
inline constexpr const char* NSFileType = "NSFileType";
inline constexpr const char* NSFileHFSTypeCode = "NSFileHFSTypeCode";
inline constexpr const char* NSFileHFSCreatorCode = "NSFileHFSCreatorCode";
inline constexpr const char* NSFileTypeDirectory = "NSFileTypeDirectory";
inline constexpr const char* NSFileTypeRegular = "NSFileTypeRegular";
inline constexpr const char* NSFileTypeSymbolicLink = "NSFileTypeSymbolicLink";
inline constexpr const char* NSFileTypeUnknown = "NSFileTypeUnknown";
inline constexpr const char* NSFileSystemSize = "NSFileSystemSize";
inline constexpr const char* NSFileSystemFreeSize = "NSFileSystemFreeSize";

class NSFileManager : public NSObject {
public:
    static Ref<NSFileManager> defaultManager();

    // Symbolic links are followed (a dangling one does not exist).
    BOOL fileExistsAtPath(const std::string& path, BOOL* isDirectory = nullptr);
    // A new folder (NO when anything has the name) with the attributes given: modification date,
    // POSIX permissions, owner and group by account name (a name with no account, or an
    // ownership this process may not give, is left as it is).
    BOOL createDirectoryAtPath(const std::string& path, NSDictionary* attributes);
    // Writes the file whole through a work file: an existing file is replaced only by the whole
    // new contents. nil contents: an empty file.
    BOOL createFileAtPath(const std::string& path, NSData* contents, NSDictionary* attributes);
    // NO when the destination exists. A move across volumes copies, then removes the source.
    BOOL movePath(const std::string& source, const std::string& destination, NSObject* handler);
    // Files, folders and links (copied as links). NO when the destination exists, the source
    // holds what cannot be copied (devices, sockets, pipes) or a read or write fails; nothing
    // then appears at the destination.
    BOOL copyPath(const std::string& source, const std::string& destination, NSObject* handler);
    BOOL removeFileAtPath(const std::string& path, NSObject* handler);
    // nil when unreadable, not a file, or larger than 1 GiB.
    Ref<NSData> contentsAtPath(const std::string& path);
    // The names in a folder, sorted, without the layer's sidecars and work files; nil when it
    // is no folder.
    Ref<NSArray> directoryContentsAtPath(const std::string& path);
    // Type, size, dates, permissions, owner and group names, and the Finder type and creator
    // (0 without a sidecar); nil when nothing is there.
    Ref<NSDictionary> fileAttributesAtPath(const std::string& path, BOOL traverseLink);
    // Size and free size of the volume holding path (bytes available to this user).
    Ref<NSDictionary> fileSystemAttributesAtPath(const std::string& path);
    const char* className() const override { return "NSFileManager"; }
};
