// The program's private work folder: a UUID-named folder inside a preferred directory,
// holding an open lock file for as long as it exists. The lock file's descriptor also
// carries an advisory lock, so another run can tell a live work folder from one that a
// crashed run left behind.
#pragma once

#include "files/Files.h"

class TempDirectory {
public:
    TempDirectory();
    virtual ~TempDirectory();

    FSRef GetTempDir();
    FSRef GetPrfTempDir();
    void SetPrfTempDir(FSRef dir);
    void DefPrfTempDir();

    OSErr CreateTempDir();
    OSErr DeleteTempDir();
    OSErr CreateTempFile();
    OSErr DeleteTempFile();

    // True for a work folder (it holds the lock file) whose lock no running program holds.
    static bool IsAbandonedWorkFolder(const FSRef& folder);

    // Removes what runs that died left in parent: work folders whose lock no running program
    // holds, and exporter folders ("_Exporter<time>") no live exporter holds (files/WorkFile.h
    // HoldFolder). A live one is never touched. Answers how many went. Setting the preferred
    // folder (each program's start, an engine's first use) runs it there.
    static int RemoveAbandonedWorkFolders(const FSRef& parent);
    static constexpr const char* kExporterFolderPrefix = "_Exporter";

    static constexpr const char* kLockFileName = "_MVModelDriveDirTemp.lock";

private:
    Boolean fHasPrfTempDir;
    Boolean fHasTempDir;
    Boolean fHasTempFile;
    FSRef fPrfTempDir;
    FSRef fTempDir;
    FSRef fTempFile;
    int fTempFileDescriptor;  // holds the lock file's lock
};

extern TempDirectory gTempDirectory;
