/*
 * Checks a service's fields, then publishes it as a file in a fake folder or through the Avahi
 * daemon, and hands back an object whose destruction withdraws it. On the Avahi path callbacks
 * drive the work: a running client leads to AddService, which fills and commits an entry group,
 * and the group's state then reports the outcome or forces a rename and another try. Finish
 * carries the first outcome to the caller waiting in Start.
 */
#include "netservices/Announcement.h"

#include "netservices/Backend.h"
#include "netservices/FakeBonjour.h"

#include <avahi-client/client.h>
#include <avahi-client/publish.h>
#include <avahi-common/alternative.h>
#include <avahi-common/error.h>
#include <avahi-common/malloc.h>
#include <avahi-common/strlst.h>
#include <avahi-common/thread-watch.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <unistd.h>

namespace vardo::netservices {
namespace {

// Owns a file that is already written: construction writes nothing, so one is made only after the
// write succeeded.
class FakeAnnouncementFile : public Announcement {
public:
    FakeAnnouncementFile(std::string folder, std::string file) : fFolder(std::move(folder)), fFile(std::move(file)) {}
    ~FakeAnnouncementFile() override { WithdrawFakeAnnouncement(fFolder, fFile); }

private:
    std::string fFolder, fFile;
};

// Avahi's own thread runs the client; the constructor waits until the group is established or
// has failed. Once established, the announcement follows the daemon: when it goes, the service
// is announced again as soon as it is back.
class AvahiAnnouncement : public Announcement {
public:
    explicit AvahiAnnouncement(const ServiceToAnnounce& s) : fService(s), fName(s.name) {}
    ~AvahiAnnouncement() override
    {
        // With the thread stopped first, no callback can run during the teardown. The poll goes
        // last because the client uses it. Members may be null, since Start can fail at any step.
        if (fPoll)
            avahi_threaded_poll_stop(fPoll);
        if (fClient)
            avahi_client_free(fClient);  // frees the group too
        if (fPoll)
            avahi_threaded_poll_free(fPoll);
    }

    bool Start(std::string* error)
    {
        fPoll = avahi_threaded_poll_new();
        if (!fPoll) {
            *error = "no Avahi poll";
            return false;
        }
        int err = 0;
        // ClientChanged can run inside this call, before fClient is set, so AddService works with
        // the client it is passed. Without AVAHI_CLIENT_NO_FAIL a missing daemon is an error at
        // once.
        fClient = avahi_client_new(avahi_threaded_poll_get(fPoll), AvahiClientFlags(0), &ClientChanged, this, &err);
        if (!fClient) {
            *error = std::string("Avahi: ") + avahi_strerror(err);
            return false;
        }
        if (avahi_threaded_poll_start(fPoll) < 0) {
            *error = "Avahi's thread did not start";
            return false;
        }
        // Locked only now: a callback run within avahi_client_new may reach Finish, which takes
        // the same mutex. The outcome may already be in, so the wait tests fDone.
        std::unique_lock<std::mutex> lock(fMutex);
        // A daemon that never settles the group is as good as none.
        if (!fChanged.wait_for(lock, std::chrono::seconds(10), [&] { return fDone; })) {
            *error = "avahi-daemon did not establish the announcement";
            return false;
        }
        if (!fOk)
            *error = fError;
        return fOk;
    }

private:
    void Finish(bool ok, const std::string& error = {})
    {
        std::lock_guard<std::mutex> lock(fMutex);
        // A group established anew after a reconnect ends here without effect.
        if (fDone)
            return;
        fDone = true;
        fOk = ok;
        fError = error;
        fChanged.notify_all();
    }

    // Avahi's thread, with its lock held.
    void AddService(AvahiClient* client)
    {
        if (!fGroup)
            fGroup = avahi_entry_group_new(client, &GroupChanged, this);
        if (!fGroup) {
            Finish(false, std::string("Avahi: ") + avahi_strerror(avahi_client_errno(client)));
            return;
        }
        AvahiStringList* txt = nullptr;
        // avahi_string_list_add prepends, so walking backwards keeps the caller's order: for a, b
        // the list is first b, then a, b.
        for (auto it = fService.txt.rbegin(); it != fService.txt.rend(); ++it)
            txt = avahi_string_list_add(txt, it->c_str());
        std::string type = fService.type;
        if (!type.empty() && type.back() == '.')
            type.pop_back();
        int err = avahi_entry_group_add_service_strlst(fGroup, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC,
            AvahiPublishFlags(0), fName.c_str(), type.c_str(), nullptr, nullptr, uint16_t(fService.port), txt);
        avahi_string_list_free(txt);
        // A clash with a service on the same daemon is returned at once; one with another host
        // arrives later through GroupChanged.
        if (err == AVAHI_ERR_COLLISION) {
            Rename();
            AddService(client);
            return;
        }
        // A failed commit leaves its code in the client, not in err. A successful one is not the
        // end: GroupChanged reports whether the group was established.
        if (err < 0 || avahi_entry_group_commit(fGroup) < 0) {
            Finish(false, std::string("Avahi: ") + avahi_strerror(err < 0 ? err : avahi_client_errno(client)));
        }
    }
    void Rename()
    {
        // "Camera" becomes "Camera #2", then "Camera #3". fName keeps the result, so a reconnect
        // announces under it.
        char* alternative = avahi_alternative_service_name(fName.c_str());
        fName = alternative;
        avahi_free(alternative);
        // Emptied of the entries under the old name, the group can be filled and committed again.
        if (fGroup)
            avahi_entry_group_reset(fGroup);
    }
    static void ClientChanged(AvahiClient* client, AvahiClientState state, void* info)
    {
        auto* self = static_cast<AvahiAnnouncement*>(info);
        if (state == AVAHI_CLIENT_S_RUNNING) {
            self->AddService(client);
        } else if (state == AVAHI_CLIENT_FAILURE && self->Established()
                   && avahi_client_errno(client) == AVAHI_ERR_DISCONNECTED) {
            // The daemon went (restarted, crashed) and took the announcement: a new client
            // waits for it and announces the service again once it is back.
            avahi_client_free(client);
            // The group was freed with its client; null makes AddService create one on the new
            // client.
            self->fGroup = nullptr;
            int err = 0;
            self->fClient = nullptr;
            // AVAHI_CLIENT_NO_FAIL lets the client exist before the daemon does; ClientChanged
            // hears when it runs.
            self->fClient = avahi_client_new(avahi_threaded_poll_get(self->fPoll), AVAHI_CLIENT_NO_FAIL, &ClientChanged,
                self, &err);
            if (!self->fClient)
                std::fprintf(stderr, "Bonjour: \"%s\" cannot be announced again: %s\n", self->fName.c_str(),
                    avahi_strerror(err));
        } else if (state == AVAHI_CLIENT_FAILURE) {
            self->Finish(false, std::string("Avahi: ") + avahi_strerror(avahi_client_errno(client)));
        }
    }
    bool Established()
    {
        std::lock_guard<std::mutex> lock(fMutex);
        return fDone && fOk;
    }
    static void GroupChanged(AvahiEntryGroup* group, AvahiEntryGroupState state, void* info)
    {
        auto* self = static_cast<AvahiAnnouncement*>(info);
        if (state == AVAHI_ENTRY_GROUP_ESTABLISHED)
            self->Finish(true);
        else if (state == AVAHI_ENTRY_GROUP_COLLISION) {
            self->Rename();
            self->AddService(avahi_entry_group_get_client(group));
        } else if (state == AVAHI_ENTRY_GROUP_FAILURE)
            self->Finish(false, "Avahi: the entry group failed");
    }

    ServiceToAnnounce fService;
    std::string fName;
    AvahiThreadedPoll* fPoll = nullptr;
    AvahiClient* fClient = nullptr;
    AvahiEntryGroup* fGroup = nullptr;
    std::mutex fMutex;
    std::condition_variable fChanged;
    // Guarded by fMutex, as is fError.
    bool fDone = false, fOk = false;
    std::string fError;
};

bool Printable(const std::string& s)
{
    // As unsigned char, UTF-8 bytes from 0x80 up pass; a signed char would make them negative and
    // thus below 0x20.
    for (unsigned char c : s)
        if (c < 0x20 || c == 0x7F)
            return false;
    return true;
}

} // namespace

std::unique_ptr<Announcement> Announce(const ServiceToAnnounce& service, std::string* error)
{
    std::string ignored;
    if (!error)
        error = &ignored;
    // Lines of the fake's files and labels of the daemon alike: no control characters.
    bool ok = !service.name.empty() && service.name.size() <= 63 && Printable(service.name) && Printable(service.type)
        && service.port > 0 && service.port <= 65535 && Printable(service.address);
    // A TXT entry's length is stored in one byte, hence 255. An entry without '=' passes; one
    // starting with it has no key.
    for (const std::string& t : service.txt)
        ok = ok && !t.empty() && t.size() <= 255 && Printable(t) && t[0] != '=';
    if (!ok) {
        *error = "not a service that can be announced";
        return nullptr;
    }
    const char* fake = std::getenv("VARDO_BONJOUR_FAKE_DIR");
    if (fake && *fake == '/') {
        static std::atomic<unsigned> counter {0};
        // The process id separates programs sharing the folder, the counter announcements within
        // one: announced-4711-1, then announced-4711-2.
        std::string file = "announced-" + std::to_string(getpid()) + "-" + std::to_string(++counter);
        FakeAnnouncement a;
        a.name = service.name;
        a.type = WithDot(service.type);
        a.port = service.port;
        a.addresses = {service.address};
        a.txt = service.txt;
        if (!WriteFakeAnnouncement(fake, file, a)) {
            *error = std::string("cannot write the announcement into ") + fake;
            return nullptr;
        }
        return std::make_unique<FakeAnnouncementFile>(fake, file);
    }
    auto a = std::make_unique<AvahiAnnouncement>(service);
    // On failure the destructor stops the thread and frees whatever Start had made.
    if (!a->Start(error))
        return nullptr;
    return a;
}

} // namespace vardo::netservices
