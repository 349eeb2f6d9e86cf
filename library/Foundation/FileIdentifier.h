// Deciding what a file is before importing or listing it: a movie by its name extension,
// a RAW still by its extension, a sound by the installed sound importers, anything the
// movie toolbox can open. Also the small numeric helpers that sit beside it.
#pragma once

#include "appleevents/AEDataModel.h"
#include "corefoundation/CFSet.h"
#include "corefoundation/CFString.h"
#include "corefoundation/CFURL.h"
#include "files/Files.h"
#include "hitoolbox/NavigationFilters.h"

class FileIdentifier {
public:
    FileIdentifier();
    virtual ~FileIdentifier();
    FileIdentifier(const FileIdentifier&) = delete;
    FileIdentifier& operator=(const FileIdentifier&) = delete;

    virtual void Init();

    // Adds the subtype of every sound importer ('eat ', manufacturer 'soun') whose flags
    // under the mask `flags` equal `flags`, unless `excluded` holds it.
    static void MakeToIdentifySet(CFMutableSetRef set, unsigned long flags, CFSetRef excluded);

    Boolean IsMovieFile(const FSRef* ref);
    Boolean IsRawFile(const FSRef* ref);
    Boolean IsAudioFile(const FSRef* ref);
    Boolean IsQuickTimeFile(const FSRef* ref);
    Boolean IsQuickTimeMovieFile(const FSRef* ref);
    Boolean IsImageOrMovieFile(const FSRef* ref);

    NavObjectFilterUPP GetAudioFileNavObjectFilter() const { return fAudioFileFilterUPP; }
    NavObjectFilterUPP GetMovieFileNavObjectFilter() const { return fMovieFileFilterUPP; }
    NavObjectFilterUPP GetImageOrMovieFileNavObjectFilter() const { return fImageOrMovieFileFilterUPP; }
    NavObjectFilterUPP GetQuickTimeFileNavObjectFilter() const { return fQuickTimeFileFilterUPP; }
    NavObjectFilterUPP GetQuickTimeMovieFileNavObjectFilter() const { return fQuickTimeMovieFileFilterUPP; }

    CFMutableSetRef fAudioFileTypes = nullptr;
    CFMutableSetRef fAudioFileExtensions = nullptr;
    CFMutableSetRef fExcludedFileTypes = nullptr;
    CFMutableSetRef fExcludedFileExtensions = nullptr;
    NavObjectFilterUPP fAudioFileFilterUPP = nullptr;
    NavObjectFilterUPP fMovieFileFilterUPP = nullptr;
    NavObjectFilterUPP fImageOrMovieFileFilterUPP = nullptr;
    NavObjectFilterUPP fQuickTimeFileFilterUPP = nullptr;
    NavObjectFilterUPP fQuickTimeMovieFileFilterUPP = nullptr;
};

// The program's one identifier, which the open dialogs' filters ask. The library supplies it;
// a program that defines its own replaces it.
extern FileIdentifier gFileIdentifier;

typedef Boolean (FileIdentifier::*FileIdentifierTest)(const FSRef* ref);

// Only the browser list is filtered (other lists show nothing through these filters); alias
// files are followed to their targets; containers always pass; otherwise `test` decides.
Boolean FileIdentifiedNavObjectFilterProc(AEDesc* item, void* info, void* userData, NavFilterModes filterMode,
    FileIdentifierTest test);
Boolean AudioFileNavObjectFilterProc(AEDesc* item, void* info, void* userData, NavFilterModes filterMode);
Boolean MovieFileNavObjectFilterProc(AEDesc* item, void* info, void* userData, NavFilterModes filterMode);
Boolean ImageOrMovieFileNavObjectFilterProc(AEDesc* item, void* info, void* userData, NavFilterModes filterMode);
Boolean QuickTimeFileNavObjectFilterProc(AEDesc* item, void* info, void* userData, NavFilterModes filterMode);
Boolean QuickTimeMovieFileNavObjectFilterProc(AEDesc* item, void* info, void* userData, NavFilterModes filterMode);

// Whether a reference names a regular file, links followed: a folder, a pipe or a device is
// not, and neither is a reference that names nothing. Looked at without opening anything.
bool IsRegularFile(const FSRef* ref);

// A new string with the path, in the given style, of `name` inside `folder`; null when no
// URL can be made. The caller releases it.
CFStringRef CreateFullPathName(const FSRef* folder, CFStringRef name, CFURLPathStyle style);

// The FSRef a descriptor names: 'fsrf' as is or by coercion (an alias resolves), else 'fss ' and
// FSpMakeFSRef. Data of another size than the record's is refused, never half copied. The
// status of the last step tried.
OSErr GetFSRefFromAEDesc(FSRef* ref, AEDesc* desc);

long Maximum(long a, long b);
long Minimum(long a, long b);
bool IsEqual(double a, double b);
bool IsEqual4(double a, double b);
