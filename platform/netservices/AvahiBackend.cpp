// Avahi's client library with its poll interface served by the calling thread's run loop:
// watches are descriptor sources, time-outs are timers, all in the common modes.
#include "netservices/Backend.h"
#include "netservices/ResolveAnswers.h"

#include "corefoundation/CFDate.h"
#include "corefoundation/CFRunLoop.h"

#include <avahi-client/client.h>
#include <avahi-client/lookup.h>
#include <avahi-common/error.h>
#include <avahi-common/watch.h>
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/time.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <tuple>

struct AvahiWatch {
    CFRunLoopSourceRef source = nullptr;
    AvahiWatchCallback callback;
    void* userdata;
    AvahiWatchEvent last = AvahiWatchEvent(0);
    int fd;
};

struct AvahiTimeout {
    CFRunLoopTimerRef timer = nullptr;
    AvahiTimeoutCallback callback;
    void* userdata;
};

namespace vardo::netservices {
namespace {

const double kParked = 3.1536e8;

short PollEvents(AvahiWatchEvent e) {
    return short(((e & AVAHI_WATCH_IN) ? POLLIN : 0) | ((e & AVAHI_WATCH_OUT) ? POLLOUT : 0));
}

AvahiWatchEvent WatchEvents(short r) {
    return AvahiWatchEvent(((r & POLLIN) ? AVAHI_WATCH_IN : 0) | ((r & POLLOUT) ? AVAHI_WATCH_OUT : 0) |
                           ((r & POLLERR) ? AVAHI_WATCH_ERR : 0) | ((r & POLLHUP) ? AVAHI_WATCH_HUP : 0));
}

void WatchReady(int fd, short revents, void* info) {
    auto* w = static_cast<AvahiWatch*>(info);
    w->last = WatchEvents(revents);
    w->callback(w, fd, w->last, w->userdata);
    w->last = AvahiWatchEvent(0);
}

AvahiWatch* WatchNew(const AvahiPoll*, int fd, AvahiWatchEvent event, AvahiWatchCallback cb, void* userdata) {
    auto* w = new AvahiWatch{nullptr, cb, userdata, AvahiWatchEvent(0), fd};
    w->source = vardo::CFRunLoopSourceCreateForDescriptor(fd, PollEvents(event), WatchReady, w);
    CFRunLoopAddSource(CFRunLoopGetCurrent(), w->source, kCFRunLoopCommonModes);
    return w;
}
void WatchUpdate(AvahiWatch* w, AvahiWatchEvent event) { vardo::CFRunLoopDescriptorSourceSetEvents(w->source, PollEvents(event)); }
AvahiWatchEvent WatchGetEvents(AvahiWatch* w) { return w->last; }
void WatchFree(AvahiWatch* w) {
    CFRunLoopSourceInvalidate(w->source);
    CFRelease(w->source);
    delete w;
}

CFAbsoluteTime FireDate(const struct timeval* tv) {
    if (!tv)
        return CFAbsoluteTimeGetCurrent() + kParked;
    struct timeval now;
    gettimeofday(&now, nullptr);
    double delta = double(tv->tv_sec - now.tv_sec) + double(tv->tv_usec - now.tv_usec) / 1e6;
    return CFAbsoluteTimeGetCurrent() + (delta > 0 ? delta : 0);
}

void TimeoutFire(CFRunLoopTimerRef timer, void* info) {
    auto* t = static_cast<AvahiTimeout*>(info);
    CFRunLoopTimerSetNextFireDate(timer, CFAbsoluteTimeGetCurrent() + kParked);
    t->callback(t, t->userdata);
}

AvahiTimeout* TimeoutNew(const AvahiPoll*, const struct timeval* tv, AvahiTimeoutCallback cb, void* userdata) {
    auto* t = new AvahiTimeout{nullptr, cb, userdata};
    CFRunLoopTimerContext ctx{0, t, nullptr, nullptr, nullptr};
    t->timer = CFRunLoopTimerCreate(nullptr, FireDate(tv), kParked, 0, 0, TimeoutFire, &ctx);
    CFRunLoopAddTimer(CFRunLoopGetCurrent(), t->timer, kCFRunLoopCommonModes);
    return t;
}
void TimeoutUpdate(AvahiTimeout* t, const struct timeval* tv) { CFRunLoopTimerSetNextFireDate(t->timer, FireDate(tv)); }
void TimeoutFree(AvahiTimeout* t) {
    CFRunLoopTimerInvalidate(t->timer);
    CFRelease(t->timer);
    delete t;
}

std::string NoDot(const std::string& s) { return !s.empty() && s.back() == '.' ? s.substr(0, s.size() - 1) : s; }

class AvahiBackend;
// A browse heard an instance on an interface and transport it had not: resolves of it ask there.
void HeardAnew(AvahiBackend* backend, const Instance& i, int interface, int transport);
// A resolve of the instance failed, or was given up, with only this IPv6 socket address found
// (or nothing).
void TellUnusable(AvahiBackend* backend, const Instance& i, const std::vector<UInt8>& address);
// A browse heard the instance go.
void HeardGone(AvahiBackend* backend, const Instance& i);

// A browse outlives the clients it runs on: when the daemon goes, its browser goes with the
// client, and when the daemon is back a new browser reports the services again. Those it had
// reported already are not reported twice; those not there any more once the new browser has
// said all it knows are reported removed. Listing again is the same with a new browser while
// the daemon stays: what the caller forgot is reported anew.
class AvahiBrowse : public BrowseOperation {
public:
    AvahiBrowse(AvahiBackend* backend, std::string type, std::string domain, Backend::BrowseSink sink)
        : fBackend(backend), fType(std::move(type)), fDomain(std::move(domain)), fSink(std::move(sink)) {
        CFRunLoopTimerContext ctx{0, this, nullptr, nullptr, nullptr};
        fAgain = CFRunLoopTimerCreate(nullptr, CFAbsoluteTimeGetCurrent() + kParked, kParked, 0, 0, &AvahiBrowse::Again, &ctx);
        CFRunLoopAddTimer(CFRunLoopGetCurrent(), fAgain, kCFRunLoopCommonModes);
    }
    ~AvahiBrowse() override;
    bool Active() const { return fBrowser != nullptr; }
    void Orphan() {
        Drop();
        fBackend = nullptr;
    }
    bool Start(AvahiClient* client) {
        fBrowser = avahi_service_browser_new(client, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, fType.c_str(),
            fDomain.empty() ? nullptr : fDomain.c_str(), AvahiLookupFlags(0), Callback, this);
        fListing = fBrowser != nullptr;
        return fBrowser != nullptr;
    }
    // The client goes: its browser with it; what was reported waits for the next browser.
    void Drop() {
        if (fBrowser)
            avahi_service_browser_free(fBrowser);
        fBrowser = nullptr;
        fListing = false;
        for (auto& [key, stale] : fKnown)
            stale = true;
    }
    void Forget(const Instance& i) override {
        auto [from, to] = Of(i);
        fKnown.erase(from, to);
    }
    // Without a daemon there is nothing to do: the browser made when it is back lists it all.
    void ListAgain() override {
        if (!fBrowser)
            return;
        if (fListing) {
            fListAgain = true;
            return;
        }
        AvahiClient* client = avahi_service_browser_get_client(fBrowser);
        Drop();
        if (!Start(client))
            std::fprintf(stderr, "Bonjour: a browse could not list its services again (%s)\n",
                avahi_strerror(avahi_client_errno(client)));
    }
    // The interfaces and transports (protocols) the instance was heard on.
    void Heard(const Instance& i, std::set<std::pair<int, int>>* heard) const {
        for (auto [at, to] = Of(i); at != to; ++at)
            heard->insert({std::get<3>(at->first), std::get<4>(at->first)});
    }
    static void Callback(AvahiServiceBrowser*, AvahiIfIndex interface, AvahiProtocol protocol, AvahiBrowserEvent event,
        const char* name, const char* type, const char* domain, AvahiLookupResultFlags, void* userdata) {
        auto* self = static_cast<AvahiBrowse*>(userdata);
        if (event == AVAHI_BROWSER_ALL_FOR_NOW) {
            self->fListing = false;
            self->Sweep();
            if (self->fListAgain) { // not from inside the browser's own callback
                self->fListAgain = false;
                CFRunLoopTimerSetNextFireDate(self->fAgain, CFAbsoluteTimeGetCurrent());
            }
            return;
        }
        if ((event != AVAHI_BROWSER_NEW && event != AVAHI_BROWSER_REMOVE) || !name || !type)
            return;
        Instance i{name, WithDot(type), WithDot(domain ? domain : "local"), interface > 0 ? int(interface) : 0};
        Key key{i.name, i.type, i.domain, int(interface), int(protocol)};
        auto it = self->fKnown.find(key);
        if (event == AVAHI_BROWSER_NEW) {
            if (it != self->fKnown.end()) { // reported before the daemon went
                it->second = false;
                return;
            }
            self->fKnown[key] = false;
            if (self->fBackend)
                HeardAnew(self->fBackend, i, int(interface), int(protocol));
        } else {
            if (it == self->fKnown.end())
                return;
            self->fKnown.erase(it);
            if (self->fBackend)
                HeardGone(self->fBackend, i);
        }
        self->fSink(i, event == AVAHI_BROWSER_REMOVE);
    }

private:
    // Name, type, domain, interface, protocol: an instance's keys lie together.
    using Key = std::tuple<std::string, std::string, std::string, int, int>;
    using Known = std::map<Key, bool>;
    // Those of the instance's interface, or of every interface for an instance of none.
    std::pair<Known::const_iterator, Known::const_iterator> Of(const Instance& i) const {
        auto from = fKnown.lower_bound(Key{i.name, i.type, i.domain, i.interface > 0 ? i.interface : INT_MIN, INT_MIN});
        auto to = fKnown.upper_bound(Key{i.name, i.type, i.domain, i.interface > 0 ? i.interface : INT_MAX, INT_MAX});
        return {from, to};
    }
    void Sweep() {
        std::vector<Instance> gone;
        for (auto it = fKnown.begin(); it != fKnown.end();) {
            if (it->second) {
                const int interface = std::get<3>(it->first);
                gone.push_back(Instance{std::get<0>(it->first), std::get<1>(it->first), std::get<2>(it->first),
                    interface > 0 ? interface : 0});
                it = fKnown.erase(it);
            } else {
                ++it;
            }
        }
        for (const Instance& i : gone)
            fSink(i, true);
    }
    static void Again(CFRunLoopTimerRef timer, void* info) {
        CFRunLoopTimerSetNextFireDate(timer, CFAbsoluteTimeGetCurrent() + kParked);
        static_cast<AvahiBrowse*>(info)->ListAgain();
    }
    AvahiBackend* fBackend;
    std::string fType, fDomain;
    Backend::BrowseSink fSink;
    AvahiServiceBrowser* fBrowser = nullptr;
    Known fKnown;             // reported instances; true while a new browser has not confirmed them
    bool fListing = false;    // the browser has not said all it knows yet
    bool fListAgain = false;  // a listing asked for while one was under way
    CFRunLoopTimerRef fAgain; // lists again on the next turn of the loop
};

// What an announced address must be to be contacted: an address of the link it was heard on.
// Empty when it is one, else why not.
std::string LinkRefusalOf(const sockaddr* sa, int interface) {
    char name[IF_NAMESIZE] = {};
    if (interface < 0 || !if_indextoname(unsigned(interface), name))
        return LinkRefusal(sa, nullptr, nullptr);
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0)
        return "the interface's networks cannot be read";
    std::string refusal = LinkRefusal(sa, name, list);
    freeifaddrs(list);
    return refusal;
}

// IPv4 and IPv6 resolvers together, one report (ResolveAnswers: IPv4, with IPv6 when known;
// never IPv6 alone). Each address is asked over each interface and transport a browse of this
// process heard the service on (of its own interface alone for an instance a browse told, so
// that namesakes of two links are two devices): asked over any, the daemon answers from the instance it heard
// first, which may be one over IPv6 where no A record is published. A service no browse has
// heard is asked over each transport on any interface. An address that is not one of the link
// the service was heard on is refused (and said) as if that resolver had found nothing. When
// the IPv4 address that a resolver of any interface found is refused, the service is asked for
// again on each other interface, so that a link that has it right still finds it. When the
// daemon goes meanwhile, the resolve is asked again once it is back (the caller's time limit
// bounds the wait).
class AvahiResolve : public Operation {
public:
    AvahiResolve(AvahiBackend* backend, Instance instance, Backend::ResolveSink sink)
        : fBackend(backend), fInstance(std::move(instance)), fSink(std::move(sink)) {}
    ~AvahiResolve() override;
    bool Start(AvahiClient* client);
    void Drop() {
        for (Resolver& r : fResolvers)
            avahi_service_resolver_free(r.resolver);
        fResolvers.clear();
    }
    bool Waiting() const { return !fDone && fResolvers.empty(); }
    void Orphan() {
        Drop();
        fBackend = nullptr;
    }
    static void Callback(AvahiServiceResolver* r, AvahiIfIndex interface, AvahiProtocol, AvahiResolverEvent event,
        const char*, const char*, const char*, const char*, const AvahiAddress* a, uint16_t port, AvahiStringList* txt,
        AvahiLookupResultFlags, void* userdata) {
        auto* self = static_cast<AvahiResolve*>(userdata);
        auto it = std::find_if(self->fResolvers.begin(), self->fResolvers.end(),
            [r](const Resolver& k) { return k.resolver == r; });
        if (self->fDone || it == self->fResolvers.end() || it->finished)
            return;
        it->finished = true;
        const bool v4 = it->ipv4, anywhere = it->interface == AVAHI_IF_UNSPEC;
        const AvahiProtocol transport = it->protocol;
        std::vector<UInt8> address;
        if (event == AVAHI_RESOLVER_FOUND && a) {
            char text[AVAHI_ADDRESS_STR_MAX];
            avahi_address_snprint(text, sizeof text, a);
            address = SocketAddress(text, port);
            std::string refusal =
                address.empty() ? "" : LinkRefusalOf(reinterpret_cast<const sockaddr*>(address.data()), interface);
            if (!refusal.empty()) {
                std::fprintf(stderr, "Bonjour: the service \"%s\" announces %s, %s: refused\n",
                    LogText(self->fInstance.name).c_str(), text, refusal.c_str());
                address.clear();
                if (v4 && anywhere)
                    self->AskElsewhere(avahi_service_resolver_get_client(r), interface, transport);
            }
            if (!address.empty() && self->fTxt.empty() && txt) {
                size_t n = avahi_string_list_serialize(txt, nullptr, 0);
                self->fTxt.resize(n);
                avahi_string_list_serialize(txt, self->fTxt.data(), n);
            }
        }
        self->fAnswers.Answered(v4, address);
        self->Decide();
    }

    // A browse heard the instance on one more interface or transport: asked there as well while
    // no answer has decided.
    void HeardAnew(AvahiClient* client, const Instance& i, int interface, int transport) {
        if (fDone || fResolvers.empty() || i.name != fInstance.name || i.type != fInstance.type ||
            i.domain != fInstance.domain || (fInstance.interface > 0 && interface != fInstance.interface) ||
            fResolvers.size() >= 4 * kMostInterfaces)
            return;
        for (const Resolver& r : fResolvers)
            if (r.interface == interface && r.protocol == transport)
                return;
        for (bool ipv4 : {true, false})
            Ask(client, AvahiIfIndex(interface), AvahiProtocol(transport), ipv4);
    }

private:
    struct Resolver {
        AvahiServiceResolver* resolver;
        bool ipv4;
        int interface;
        AvahiProtocol protocol; // the transport asked over
        bool finished;
    };
    void Ask(AvahiClient* client, AvahiIfIndex interface, AvahiProtocol transport, bool ipv4) {
        std::string type = NoDot(fInstance.type), domain = NoDot(fInstance.domain);
        AvahiServiceResolver* r = avahi_service_resolver_new(client, interface, transport, fInstance.name.c_str(),
            type.c_str(), domain.empty() ? nullptr : domain.c_str(), ipv4 ? AVAHI_PROTO_INET : AVAHI_PROTO_INET6,
            AvahiLookupFlags(0), Callback, this);
        if (!r)
            return;
        fResolvers.push_back(Resolver{r, ipv4, int(interface), transport, false});
        fAnswers.Asked(ipv4);
    }
    // The IPv4 address heard on `refused` over `transport` was not one of its link: the other
    // interfaces are asked, once per transport, each on its own.
    void AskElsewhere(AvahiClient* client, int refused, AvahiProtocol transport) {
        const unsigned bit = transport == AVAHI_PROTO_INET6 ? 2u : 1u;
        if ((fAskedElsewhere & bit) || !client)
            return;
        fAskedElsewhere |= bit;
        struct if_nameindex* all = ::if_nameindex();
        for (int k = 0, asked = 0; all && all[k].if_index != 0 && asked < kMostInterfaces; ++k)
            if (int(all[k].if_index) != refused) {
                Ask(client, AvahiIfIndex(all[k].if_index), transport, true);
                ++asked;
            }
        if (all)
            if_freenameindex(all);
    }
    void Decide() {
        std::optional<Resolution> res = fAnswers.Decision();
        if (!res)
            return;
        if (res->error != 0 && fBackend)
            TellUnusable(fBackend, fInstance, fAnswers.UnusableAddress());
        res->txt = fTxt;
        fDone = true;
        fSink(*res);
    }
    static constexpr int kMostInterfaces = 64;
    AvahiBackend* fBackend;
    Instance fInstance;
    std::vector<Resolver> fResolvers;
    ResolveAnswers fAnswers;
    unsigned fAskedElsewhere = 0; // a bit per transport
    std::vector<UInt8> fTxt;
    bool fDone = false;
    Backend::ResolveSink fSink;
};

// Follows the daemon: the client is made so that it waits for a daemon that is not there yet,
// and a client that failed (the daemon went, or its bus) is replaced by a new one. While there
// is no daemon the browses and resolves wait; when it is back they are asked again. Each going
// and each coming back is said once.
class AvahiBackend : public Backend {
public:
    AvahiBackend() {
        fPoll.userdata = this;
        fPoll.watch_new = WatchNew;
        fPoll.watch_update = WatchUpdate;
        fPoll.watch_get_events = WatchGetEvents;
        fPoll.watch_free = WatchFree;
        fPoll.timeout_new = TimeoutNew;
        fPoll.timeout_update = TimeoutUpdate;
        fPoll.timeout_free = TimeoutFree;
        CFRunLoopTimerContext ctx{0, this, nullptr, nullptr, nullptr};
        fRetry = CFRunLoopTimerCreate(nullptr, CFAbsoluteTimeGetCurrent() + kParked, kParked, 0, 0, &AvahiBackend::Retry, &ctx);
        CFRunLoopAddTimer(CFRunLoopGetCurrent(), fRetry, kCFRunLoopCommonModes);
    }
    ~AvahiBackend() override {
        for (AvahiBrowse* b : fBrowses)
            b->Orphan();
        for (AvahiResolve* r : fResolves)
            r->Orphan();
        FreeClient();
        CFRunLoopTimerInvalidate(fRetry);
        CFRelease(fRetry);
    }
    std::unique_ptr<BrowseOperation> Browse(const std::string& type, const std::string& domain, BrowseSink sink,
        SInt32* error) override {
        auto op = std::make_unique<AvahiBrowse>(this, NoDot(type), NoDot(domain), std::move(sink));
        if (Running() && !op->Start(fClient)) {
            *error = -72000;
            return nullptr;
        }
        fBrowses.insert(op.get());
        return op;
    }
    std::unique_ptr<Operation> Resolve(const Instance& i, ResolveSink sink, SInt32* error) override {
        auto op = std::make_unique<AvahiResolve>(this, i, std::move(sink));
        if (Running() && !op->Start(fClient)) {
            *error = -72000;
            return nullptr;
        }
        fResolves.insert(op.get());
        return op;
    }
    void Forget(AvahiBrowse* b) { fBrowses.erase(b); }
    void Forget(AvahiResolve* r) { fResolves.erase(r); }
    void HeardAnew(const Instance& i, int interface, int transport) {
        if (fClient && avahi_client_get_state(fClient) == AVAHI_CLIENT_S_RUNNING)
            for (AvahiResolve* r : fResolves)
                r->HeardAnew(fClient, i, interface, transport);
    }
    // A service that offers only IPv6 addresses is said once, until it goes: its resolves are
    // asked again and again. Said when a resolve fails, or is given up, with an IPv6 address
    // found and no IPv4 one.
    void TellUnusable(const Instance& i, const std::vector<UInt8>& address) {
        char text[INET6_ADDRSTRLEN] = {};
        if (address.size() < sizeof(sockaddr_in6) ||
            !inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(address.data())->sin6_addr, text, sizeof text))
            return;
        if (fToldUnusable.size() >= kMostTold)
            fToldUnusable.clear();
        if (!fToldUnusable.insert(KeyOf(i)).second)
            return;
        std::fprintf(stderr,
            "Bonjour: the service \"%s\" offers only IPv6 addresses (%s), and devices are reached over IPv4 only: "
            "not resolved\n",
            LogText(i.name).c_str(), text);
    }
    void HeardGone(const Instance& i) { fToldUnusable.erase(KeyOf(i)); }
    // Where the browses heard the instance: interface and transport (protocol) pairs, at most
    // `most` of them.
    std::vector<std::pair<int, int>> HeardOn(const Instance& i, size_t most) const {
        std::set<std::pair<int, int>> heard;
        for (AvahiBrowse* b : fBrowses)
            b->Heard(i, &heard);
        std::vector<std::pair<int, int>> pairs(heard.begin(), heard.end());
        if (pairs.size() > most)
            pairs.resize(most);
        return pairs;
    }

private:
    // True with a client whose daemon runs; makes the first client.
    bool Running() {
        if (!fClient && !fRetrying)
            NewClient();
        return fClient && avahi_client_get_state(fClient) == AVAHI_CLIENT_S_RUNNING;
    }
    void NewClient() {
        int err = 0;
        fClient = avahi_client_new(&fPoll, AVAHI_CLIENT_NO_FAIL, &AvahiBackend::ClientChanged, this, &err);
        if (!fClient) {
            Gone(std::string("no Avahi client (") + avahi_strerror(err) + ")");
            ScheduleRetry(kRetrySeconds);
        }
    }
    // The browsers and resolvers made on the client go before it: freeing the client would free
    // them behind the operations' backs.
    void FreeClient() {
        for (AvahiBrowse* b : fBrowses)
            b->Drop();
        for (AvahiResolve* r : fResolves)
            r->Drop();
        if (fClient)
            avahi_client_free(fClient);
        fClient = nullptr;
    }
    void Gone(const std::string& why) {
        if (!fToldGone)
            std::fprintf(stderr, "Bonjour: %s; waiting for avahi-daemon\n", why.c_str());
        fToldGone = true;
    }
    void ScheduleRetry(double seconds) {
        fRetrying = true;
        CFRunLoopTimerSetNextFireDate(fRetry, CFAbsoluteTimeGetCurrent() + seconds);
    }
    static void Retry(CFRunLoopTimerRef timer, void* info) {
        auto* self = static_cast<AvahiBackend*>(info);
        CFRunLoopTimerSetNextFireDate(timer, CFAbsoluteTimeGetCurrent() + kParked);
        self->fRetrying = false;
        self->FreeClient();
        self->NewClient();
    }
    static void ClientChanged(AvahiClient* client, AvahiClientState state, void* info) {
        auto* self = static_cast<AvahiBackend*>(info);
        if (self->fClient && client != self->fClient)
            return;
        switch (state) {
        case AVAHI_CLIENT_S_RUNNING:
            self->Back(client);
            break;
        case AVAHI_CLIENT_CONNECTING:
            self->Gone("avahi-daemon is not running");
            break;
        case AVAHI_CLIENT_FAILURE:
            // Not freed from inside its own callback: a new client is made on the next turn.
            self->Gone(std::string("lost avahi-daemon (") + avahi_strerror(avahi_client_errno(client)) + ")");
            self->ScheduleRetry(0);
            break;
        default:
            break;
        }
    }
    void Back(AvahiClient* client) {
        if (fToldGone)
            std::fprintf(stderr, "Bonjour: avahi-daemon is there; browsing again\n");
        fToldGone = false;
        for (AvahiBrowse* b : std::vector<AvahiBrowse*>(fBrowses.begin(), fBrowses.end()))
            if (!b->Active() && !b->Start(client))
                std::fprintf(stderr, "Bonjour: a browse could not start again (%s)\n",
                    avahi_strerror(avahi_client_errno(client)));
        for (AvahiResolve* r : std::vector<AvahiResolve*>(fResolves.begin(), fResolves.end()))
            if (r->Waiting())
                r->Start(client);
    }

    static constexpr double kRetrySeconds = 5;
    static std::string KeyOf(const Instance& i) { return i.name + '\n' + i.type + '\n' + i.domain; }
    static constexpr size_t kMostTold = 1024;
    std::set<std::string> fToldUnusable; // services said to offer only IPv6 addresses
    AvahiPoll fPoll{};
    AvahiClient* fClient = nullptr;
    CFRunLoopTimerRef fRetry = nullptr;
    bool fRetrying = false;
    bool fToldGone = false;
    std::set<AvahiBrowse*> fBrowses;
    std::set<AvahiResolve*> fResolves;
};

void HeardAnew(AvahiBackend* backend, const Instance& i, int interface, int transport) {
    backend->HeardAnew(i, interface, transport);
}

void TellUnusable(AvahiBackend* backend, const Instance& i, const std::vector<UInt8>& address) {
    backend->TellUnusable(i, address);
}

void HeardGone(AvahiBackend* backend, const Instance& i) { backend->HeardGone(i); }

AvahiBrowse::~AvahiBrowse() {
    if (fBackend)
        fBackend->Forget(this);
    if (fBrowser)
        avahi_service_browser_free(fBrowser);
    CFRunLoopTimerInvalidate(fAgain);
    CFRelease(fAgain);
}

bool AvahiResolve::Start(AvahiClient* client) {
    fAnswers = ResolveAnswers();
    fTxt.clear();
    fAskedElsewhere = 0;
    std::vector<std::pair<int, int>> heard;
    if (fBackend)
        heard = fBackend->HeardOn(fInstance, 2 * kMostInterfaces);
    if (heard.empty()) {
        const int interface = fInstance.interface > 0 ? fInstance.interface : AVAHI_IF_UNSPEC;
        heard = {{interface, AVAHI_PROTO_INET}, {interface, AVAHI_PROTO_INET6}};
    }
    for (auto [interface, transport] : heard)
        for (bool ipv4 : {true, false})
            Ask(client, AvahiIfIndex(interface), AvahiProtocol(transport), ipv4);
    return !fResolvers.empty();
}

AvahiResolve::~AvahiResolve() {
    if (fBackend && !fDone) // given up by its caller: the daemon's time-out can be longer
        fBackend->TellUnusable(fInstance, fAnswers.UnusableAddress());
    if (fBackend)
        fBackend->Forget(this);
    Drop();
}

} // namespace

std::unique_ptr<Backend> MakeAvahiBackend() { return std::make_unique<AvahiBackend>(); }

} // namespace vardo::netservices
