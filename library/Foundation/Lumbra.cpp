#include "library/Foundation/Lumbra.h"

#include "library/Foundation/FoundationException.h"
#include "files/Aliases.h"
#include "toolbox/MacMemory.h"

namespace {

// Disposes what Notify made, on every way out.
struct NotifyParts {
    AEAddressDesc target{typeNull, nullptr};
    AppleEvent event{typeNull, nullptr};
    AppleEvent reply{typeNull, nullptr};
    AEDescList list{typeNull, nullptr};
    AliasHandle alias = nullptr;
    ~NotifyParts() {
        AEDisposeDesc(&event);
        AEDisposeDesc(&reply);
        AEDisposeDesc(&target);
        AEDisposeDesc(&list);
        if (alias)
            DisposeHandle(reinterpret_cast<Handle>(alias));
    }
};

} // namespace

Lumbra::~Lumbra() {
    if (fOpenDocumentsUPP)
        DisposeAEEventHandlerUPP(fOpenDocumentsUPP);
}

void Lumbra::Init() {
    fOpenDocumentsUPP = NewAEEventHandlerUPP(OpenDocumentsAppleEventHandler);
    ThrowIfError(AEInstallEventHandler(kCoreEventClass, kAEOpenDocuments, fOpenDocumentsUPP, reinterpret_cast<long>(this), false));
}

void Lumbra::Notify(const FSRef* files, long count) const {
    NotifyParts p;
    OSType signature = kLumbraSignature;
    ThrowIfError(AECreateDesc(typeApplSignature, &signature, sizeof signature, &p.target));
    ThrowIfError(AECreateAppleEvent(kCoreEventClass, kAEOpenDocuments, &p.target, kAutoGenerateReturnID, kAnyTransactionID, &p.event));
    ThrowIfError(AECreateList(nullptr, 0, false, &p.list));
    for (long i = 0; i < count; ++i) {
        FSSpec spec;
        ThrowIfError(FSGetCatalogInfo(&files[i], kFSCatInfoNone, nullptr, nullptr, &spec, nullptr));
        if (p.alias) {
            DisposeHandle(reinterpret_cast<Handle>(p.alias));
            p.alias = nullptr;
        }
        ThrowIfError(NewAliasMinimal(&spec, &p.alias));
        HLock(reinterpret_cast<Handle>(p.alias));
        OSErr err = AEPutPtr(&p.list, i + 1, typeAlias, *p.alias, GetHandleSize(reinterpret_cast<Handle>(p.alias)));
        HUnlock(reinterpret_cast<Handle>(p.alias));
        ThrowIfError(err);
    }
    ThrowIfError(AEPutParamDesc(&p.event, keyDirectObject, &p.list));
    // Not running is not a failure here: nothing happens and nothing is reported.
    AESend(&p.event, &p.reply, kAENoReply, kAENormalPriority, kAEDefaultTimeout, nullptr, nullptr);
}
