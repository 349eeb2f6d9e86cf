// The exporter the user interface saves and exports through: the catalogue of the movie
// export components the editor knows (their settings, creator, extension, version and
// whether they have a settings dialog), the settings summary of each, the automatic
// motion-JPEG AVI settings, the components' own dialogs and the play-time limits.
// Public operations report failures as MVModelException.
#pragma once

#include "cineloom/engine/export/MVModelExporter.h"
#include "cineloom/engine/export/QTAtomExportFormat.h"

#include "quicktime/Components.h"

struct ExportComponentInfo {
    ComponentDescription description{};
    QTAtomContainer settings = nullptr;
    QTAtomContainer defaultSettings = nullptr;
    OSType creatorType = 0;
    OSType fileNameExtension = 0;
    UInt8 hasUserInterface = false;
    SInt32 version = 0;
};

inline constexpr int kExportComponentCount = 7;

class MVModelCompExporter : public MVModelExporter {
public:
    explicit MVModelCompExporter(const CineloomModel* model);
    ~MVModelCompExporter() override;
    void Init() override;
    OSErr Clear();

    short GetComponentNumber(ComponentDescription component);
    Boolean CheckComponent(ComponentDescription component);
    OSType GetCreatorType(ComponentDescription component);
    OSType GetFileNameExtension(ComponentDescription component);
    long GetVersion(ComponentDescription component);
    Boolean HasUserInterface(ComponentDescription component);

    void SetDefaultSave(UInt8 on) { fDefaultSave = on; }
    UInt8 GetDefaultSave() const { return fDefaultSave; }
    void SetAutoSave(UInt8 on) { fAutoSave = on; }
    UInt8 GetAutoSave() const { return fAutoSave; }

    MVModelAtomExportFormat GetFormat(ComponentDescription component);
    // True when the user cancelled (a stopped preview counts as cancelled).
    UInt8 DoOptionDialog(ComponentDescription component);
    void SaveRef(FSRef* parentFolder, CFStringRef name, UInt8 selfContained);
    void Export(FSRef* parentFolder, CFStringRef name, OSType fileType, OSType creator,
                ComponentDescription component, UInt8 warnPlayTime);

    short ChkMJPEGAVIAutoData(MVModelAtomExportFormat* format);
    short ChkMJPEGAVIFrameRate(MVModelAtomExportFormat* format);
    short ChkMPEG4ASFPlayTime(MVModelAtomExportFormat* format);
    short ChkMPEG2PSPlayTime(MVModelAtomExportFormat* format);
    short ChkImageHVSize(MVModelAtomExportFormat* format);

    // The row itself (null before Init); for the export dialog and tests.
    const ExportComponentInfo* GetRow(short index) const;

private:
    short PlayTimeCheck() const;

    ExportComponentInfo* fCatalogue = nullptr;
    UInt8 fDefaultSave = false;
    UInt8 fAutoSave = false;
};

// The catalogue's row of the movie exporter names QuickTime's manufacturer; this registers
// the layer's movie exporter under it as well. The program registers it once at start-up.
Component RegisterMovieExporterForCatalogue();
