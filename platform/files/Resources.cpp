#include "files/Resources.h"

#include "files/FileBridge.h"
#include "files/FilesInternal.h"
#include "files/ResourceFork.h"
#include "toolbox/MacMemory.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <memory>
#include <unistd.h>
#include <vector>

namespace vardo::files {
namespace {

struct Res {
    ResourceRecord rec;
    Handle handle = nullptr;  // loaded copy, owned by the Resource Manager
    bool changed = false;
};

struct ResFile {
    SInt16 refNum = 0;
    std::string path;
    Identity id;
    bool dataFork = false;
    bool writable = false;
    bool mapChanged = false;
    UInt16 attributes = 0;
    std::vector<std::unique_ptr<Res>> resources;
};

struct Manager {
    std::vector<std::unique_ptr<ResFile>> chain;  // in opening order
    std::unique_ptr<ResFile> application;
    SInt16 current = 0;
    OSErr error = noErr;
    std::map<Handle, std::pair<ResFile*, Res*>> handles;
};

Manager& M() {
    static Manager* m = new Manager;
    return *m;
}

OSErr Fail(OSErr err) {
    M().error = err;
    return err;
}

ResFile* FileFor(SInt16 refNum) {
    Manager& m = M();
    for (auto& f : m.chain)
        if (f->refNum == refNum)
            return f.get();
    if (m.application && m.application->refNum == refNum)
        return m.application.get();
    return nullptr;
}

// Files to search for GetResource: from the current one back to the first, then the
// application's.
std::vector<ResFile*> SearchOrder(bool oneDeep) {
    Manager& m = M();
    std::vector<ResFile*> out;
    ResFile* cur = FileFor(m.current);
    if (cur)
        out.push_back(cur);
    if (oneDeep)
        return out;
    if (cur && cur != m.application.get()) {
        auto it = std::find_if(m.chain.begin(), m.chain.end(), [&](auto& f) { return f.get() == cur; });
        while (it != m.chain.begin()) {
            --it;
            out.push_back(it->get());
        }
    }
    if (m.application && cur != m.application.get())
        out.push_back(m.application.get());
    return out;
}

Handle Load(ResFile* file, Res* res) {
    if (res->handle)
        return res->handle;
    Handle h = NewHandle(Size(res->rec.data.size()));
    if (!h) {
        Fail(memFullErr);
        return nullptr;
    }
    if (!res->rec.data.empty())
        std::memcpy(*h, res->rec.data.data(), res->rec.data.size());
    res->handle = h;
    M().handles[h] = {file, res};
    return h;
}

template <typename Match>
Handle Find(ResType type, bool oneDeep, Match match) {
    M().error = noErr;
    for (ResFile* f : SearchOrder(oneDeep))
        for (auto& r : f->resources)
            if (r->rec.type == type && match(*r))
                return Load(f, r.get());
    Fail(resNotFound);
    return nullptr;
}

bool Lookup(Handle h, ResFile** file, Res** res) {
    auto it = M().handles.find(h);
    if (!h || it == M().handles.end()) {
        Fail(resNotFound);
        return false;
    }
    *file = it->second.first;
    *res = it->second.second;
    M().error = noErr;
    return true;
}

OSErr ReadForkBytes(const ResFile& f, std::string* bytes) {
    if (!f.dataFork)
        return ReadResourceFork(f.path, bytes);
    return ReadRegularFile(f.path, kMaxResourceForkBytes, bytes);
}

OSErr WriteForkBytes(const ResFile& f, const std::string& bytes) {
    if (!f.dataFork)
        return WriteResourceFork(f.path, bytes);
    // Rewritten in place so the file keeps its identity.
    int fd = open(f.path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd < 0)
        return ErrnoToOSErr(errno);
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            int e = errno;
            close(fd);
            return ErrnoToOSErr(e);
        }
        done += size_t(n);
    }
    return close(fd) == 0 ? noErr : ErrnoToOSErr(errno);
}

OSErr Flush(ResFile& f) {
    bool dirty = f.mapChanged;
    for (auto& r : f.resources)
        dirty = dirty || r->changed;
    if (!dirty)
        return noErr;
    if (!f.writable)
        return wrPermErr;
    ResourceMapData map;
    map.attributes = f.attributes;
    for (auto& r : f.resources) {
        ResourceRecord rec = r->rec;
        if (r->handle)
            rec.data.assign(*r->handle, size_t(GetHandleSize(r->handle)));
        rec.attributes &= UInt8(~resChanged);
        map.resources.push_back(std::move(rec));
    }
    // Refused before anything is replaced: the old fork stays readable.
    std::string bytes;
    if (OSErr err = FormatResourceFork(map, &bytes))
        return err;
    if (OSErr err = WriteForkBytes(f, bytes))
        return err;
    for (auto& r : f.resources) {
        if (r->handle)
            r->rec.data.assign(*r->handle, size_t(GetHandleSize(r->handle)));
        r->changed = false;
    }
    f.mapChanged = false;
    return noErr;
}

OSErr OpenAt(const std::string& path, bool dataFork, SInt8 permission, SInt16* refNum) {
    Manager& m = M();
    struct stat st;
    if (stat(path.c_str(), &st) != 0)
        return ErrnoToOSErr(errno);
    Identity id = IdentityOf(st);
    for (auto& f : m.chain)
        if (f->id == id && f->dataFork == dataFork) {
            m.current = f->refNum;
            *refNum = f->refNum;
            return noErr;
        }
    auto file = std::make_unique<ResFile>();
    file->path = path;
    file->id = id;
    file->dataFork = dataFork;
    file->writable = permission != fsRdPerm && (st.st_mode & 0222) != 0;
    std::string bytes;
    if (OSErr err = ReadForkBytes(*file, &bytes))
        return err;
    if (bytes.empty())
        return eofErr;
    ResourceMapData map;
    if (OSErr err = ParseResourceFork(bytes, &map))
        return err;
    file->attributes = map.attributes;
    for (auto& rec : map.resources) {
        auto r = std::make_unique<Res>();
        r->rec = std::move(rec);
        file->resources.push_back(std::move(r));
    }
    file->refNum = AllocateRefNum();
    if (file->refNum == 0)
        return tmfoErr;
    NoteOpened(id);
    *refNum = file->refNum;
    m.current = file->refNum;
    m.chain.push_back(std::move(file));
    return noErr;
}

void Forget(ResFile& f) {
    for (auto& r : f.resources)
        if (r->handle) {
            M().handles.erase(r->handle);
            DisposeHandle(r->handle);
        }
    NoteClosed(f.id);
    ReleaseRefNum(f.refNum);
}

} // namespace

OSErr OpenApplicationResFile(const FSRef* rsrcFile, SInt16* refNum) {
    Entry e;
    if (OSErr err = ResolveRef(rsrcFile, &e))
        return Fail(err);
    SInt16 n = 0;
    if (OSErr err = OpenAt(e.path, true, fsRdPerm, &n))
        return Fail(err);
    Manager& m = M();
    auto it = std::find_if(m.chain.begin(), m.chain.end(), [&](auto& f) { return f->refNum == n; });
    if (m.application)
        Forget(*m.application);
    m.application = std::move(*it);
    m.chain.erase(it);
    m.current = n;
    if (refNum)
        *refNum = n;
    return Fail(noErr);
}

} // namespace vardo::files

using namespace vardo::files;

SInt16 FSpOpenResFile(const FSSpec* spec, SignedByte permission) {
    std::string path;
    SInt16 ref = -1;
    OSErr err = SpecPath(spec, &path);
    if (err == noErr)
        err = OpenAt(path, false, permission, &ref);
    Fail(err);
    return err == noErr ? ref : SInt16(-1);
}

SInt16 FSOpenResFile(const FSRef* ref, SignedByte permission) {
    SInt16 n = -1;
    return FSOpenResourceFile(ref, 13, nullptr, permission, &n) == noErr ? n : SInt16(-1);
}

OSErr FSOpenResourceFile(const FSRef* ref, UniCharCount forkNameLength, const UniChar* forkName, SInt8 permissions,
                         SInt16* refNum) {
    if (!refNum)
        return Fail(paramErr);
    Entry e;
    if (OSErr err = ResolveRef(ref, &e))
        return Fail(err);
    bool dataFork = forkNameLength == 0;
    if (!dataFork && forkName) {
        HFSUniStr255 rname;
        FSGetResourceForkName(&rname);
        if (forkNameLength != rname.length ||
            std::memcmp(forkName, rname.unicode, forkNameLength * sizeof(UniChar)) != 0)
            return Fail(errFSForkNotFound);
    }
    *refNum = -1;
    return Fail(OpenAt(e.path, dataFork, permissions, refNum));
}

void FSpCreateResFile(const FSSpec* spec, OSType creator, OSType fileType, ScriptCode scriptTag) {
    std::string path;
    if (OSErr err = SpecPath(spec, &path)) {
        Fail(err);
        return;
    }
    struct stat st;
    if (stat(path.c_str(), &st) != 0) {
        if (OSErr err = FSpCreate(spec, creator, fileType, scriptTag)) {
            Fail(err);
            return;
        }
    }
    std::string bytes;
    if (OSErr err = ReadResourceFork(path, &bytes)) {
        Fail(err);
        return;
    }
    if (!bytes.empty()) {
        Fail(dupFNErr);
        return;
    }
    Fail(WriteResourceFork(path, FormatResourceFork(ResourceMapData{})));
}

void CloseResFile(SInt16 refNum) {
    Manager& m = M();
    auto it = std::find_if(m.chain.begin(), m.chain.end(), [&](auto& f) { return f->refNum == refNum; });
    if (it == m.chain.end()) {
        Fail(rfNumErr);
        return;
    }
    OSErr err = Flush(**it);
    Forget(**it);
    // The file opened before it becomes current when the current file closes.
    if (m.current == refNum) {
        if (it != m.chain.begin())
            m.current = (*(it - 1))->refNum;
        else
            m.current = m.application ? m.application->refNum : 0;
    }
    m.chain.erase(it);
    Fail(err);
}

void UpdateResFile(SInt16 refNum) {
    ResFile* f = FileFor(refNum);
    Fail(f ? Flush(*f) : rfNumErr);
}

SInt16 CurResFile() { return M().current; }

void UseResFile(SInt16 refNum) {
    if (FileFor(refNum)) {
        M().current = refNum;
        Fail(noErr);
    } else {
        Fail(resFNotFound);
    }
}

SInt16 HomeResFile(Handle theResource) {
    ResFile* f;
    Res* r;
    return Lookup(theResource, &f, &r) ? f->refNum : SInt16(-1);
}

OSErr ResError() { return M().error; }

Handle Get1Resource(ResType theType, SInt16 theID) {
    return Find(theType, true, [&](const Res& r) { return r.rec.id == theID; });
}

Handle GetResource(ResType theType, SInt16 theID) {
    return Find(theType, false, [&](const Res& r) { return r.rec.id == theID; });
}

Handle Get1NamedResource(ResType theType, ConstStr255Param name) {
    std::string n = PascalToString(name);
    return Find(theType, true, [&](const Res& r) { return r.rec.hasName && r.rec.name == n; });
}

Handle GetNamedResource(ResType theType, ConstStr255Param name) {
    std::string n = PascalToString(name);
    return Find(theType, false, [&](const Res& r) { return r.rec.hasName && r.rec.name == n; });
}

SInt16 Count1Resources(ResType theType) {
    M().error = noErr;
    SInt16 n = 0;
    for (ResFile* f : SearchOrder(true))
        for (auto& r : f->resources)
            n += r->rec.type == theType;
    return n;
}

Handle Get1IndResource(ResType theType, SInt16 index) {
    SInt16 seen = 0;
    return Find(theType, true, [&](const Res&) { return ++seen == index; });
}

void GetResInfo(Handle theResource, SInt16* theID, ResType* theType, Str255 name) {
    ResFile* f;
    Res* r;
    if (!Lookup(theResource, &f, &r))
        return;
    if (theID)
        *theID = r->rec.id;
    if (theType)
        *theType = r->rec.type;
    if (name)
        NameToPascal(r->rec.hasName ? r->rec.name : std::string(), name, 256);
}

SInt16 GetResAttrs(Handle theResource) {
    ResFile* f;
    Res* r;
    if (!Lookup(theResource, &f, &r))
        return 0;
    return SInt16(r->rec.attributes | (r->changed ? resChanged : 0));
}

void SetResAttrs(Handle theResource, SInt16 attrs) {
    ResFile* f;
    Res* r;
    if (!Lookup(theResource, &f, &r))
        return;
    r->rec.attributes = UInt8(attrs & ~resChanged);
    f->mapChanged = true;
}

void AddResource(Handle theData, ResType theType, SInt16 theID, ConstStr255Param name) {
    Manager& m = M();
    ResFile* f = FileFor(m.current);
    if (!theData || m.handles.count(theData) || !f || !f->writable) {
        Fail(addResFailed);
        return;
    }
    auto r = std::make_unique<Res>();
    r->rec.type = theType;
    r->rec.id = theID;
    if (name && name[0]) {
        r->rec.hasName = true;
        r->rec.name = PascalToString(name);
    }
    r->handle = theData;
    r->changed = true;
    m.handles[theData] = {f, r.get()};
    f->resources.push_back(std::move(r));
    f->mapChanged = true;
    Fail(noErr);
}

void RemoveResource(Handle theResource) {
    ResFile* f;
    Res* r;
    if (!Lookup(theResource, &f, &r))
        return;
    if (!f->writable || (r->rec.attributes & resProtected)) {
        Fail(rmvResFailed);
        return;
    }
    M().handles.erase(theResource);
    f->resources.erase(std::find_if(f->resources.begin(), f->resources.end(),
                                    [&](auto& x) { return x.get() == r; }));
    f->mapChanged = true;
    Fail(noErr);
}

void ChangedResource(Handle theResource) {
    ResFile* f;
    Res* r;
    if (!Lookup(theResource, &f, &r))
        return;
    if (!f->writable) {
        Fail(wrPermErr);
        return;
    }
    r->changed = true;
}

void WriteResource(Handle theResource) {
    ResFile* f;
    Res* r;
    if (!Lookup(theResource, &f, &r))
        return;
    if (r->changed || f->mapChanged)
        Fail(Flush(*f));
}

namespace {
// The handle stops being the resource's loaded copy. Changes not yet written stay with the
// map, so nothing is lost.
bool Unload(Handle theResource) {
    ResFile* f;
    Res* r;
    if (!Lookup(theResource, &f, &r))
        return false;
    if (r->changed)
        r->rec.data.assign(*theResource, size_t(GetHandleSize(theResource)));
    M().handles.erase(theResource);
    r->handle = nullptr;
    return true;
}
} // namespace

void ReleaseResource(Handle theResource) {
    if (Unload(theResource))
        DisposeHandle(theResource);
}

void DetachResource(Handle theResource) { Unload(theResource); }
