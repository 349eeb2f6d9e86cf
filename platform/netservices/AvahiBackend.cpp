// Avahi's client library with its poll interface served by the calling thread's run loop:
// watches are descriptor sources, time-outs are timers, all in the common modes.
#include "netservices/Backend.h"

#include "corefoundation/CFDate.h"
#include "corefoundation/CFRunLoop.h"

#include <avahi-client/client.h>
#include <avahi-client/lookup.h>
#include <avahi-common/error.h>
#include <avahi-common/watch.h>
#include <arpa/inet.h>
#include <poll.h>
#include <sys/time.h>

#include <cstring>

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

class AvahiBrowse : public Operation {
public:
    explicit AvahiBrowse(Backend::BrowseSink sink) : fSink(std::move(sink)) {}
    ~AvahiBrowse() override {
        if (fBrowser)
            avahi_service_browser_free(fBrowser);
    }
    static void Callback(AvahiServiceBrowser*, AvahiIfIndex, AvahiProtocol, AvahiBrowserEvent event, const char* name,
        const char* type, const char* domain, AvahiLookupResultFlags, void* userdata) {
        auto* self = static_cast<AvahiBrowse*>(userdata);
        if ((event != AVAHI_BROWSER_NEW && event != AVAHI_BROWSER_REMOVE) || !name || !type)
            return;
        self->fSink(Instance{name, WithDot(type), WithDot(domain ? domain : "local")}, event == AVAHI_BROWSER_REMOVE);
    }
    AvahiServiceBrowser* fBrowser = nullptr;
    Backend::BrowseSink fSink;
};

// An IPv4 and an IPv6 resolver together, one report: IPv4 (with IPv6 when known), or IPv6
// alone once IPv4 failed.
class AvahiResolve : public Operation {
public:
    explicit AvahiResolve(Backend::ResolveSink sink) : fSink(std::move(sink)) {}
    ~AvahiResolve() override {
        for (auto* r : {fV4, fV6})
            if (r)
                avahi_service_resolver_free(r);
    }
    static void Callback(AvahiServiceResolver* r, AvahiIfIndex, AvahiProtocol, AvahiResolverEvent event, const char*,
        const char*, const char*, const char*, const AvahiAddress* a, uint16_t port, AvahiStringList* txt,
        AvahiLookupResultFlags, void* userdata) {
        auto* self = static_cast<AvahiResolve*>(userdata);
        if (self->fDone)
            return;
        bool v4 = r == self->fV4;
        State& s = v4 ? self->fState4 : self->fState6;
        s.finished = true;
        if (event == AVAHI_RESOLVER_FOUND && a) {
            char text[AVAHI_ADDRESS_STR_MAX];
            avahi_address_snprint(text, sizeof text, a);
            s.address = SocketAddress(text, port);
            if (!s.address.empty() && self->fTxt.empty() && txt) {
                size_t n = avahi_string_list_serialize(txt, nullptr, 0);
                self->fTxt.resize(n);
                avahi_string_list_serialize(txt, self->fTxt.data(), n);
            }
        }
        self->Decide();
    }
    void Decide() {
        Resolution res;
        if (!fState4.address.empty()) {
            res.addresses.push_back(fState4.address);
            if (!fState6.address.empty())
                res.addresses.push_back(fState6.address);
        } else if (fState4.finished && !fState6.address.empty()) {
            res.addresses.push_back(fState6.address);
        } else if (fState4.finished && fState6.finished) {
            res.error = -72000;
        } else {
            return;
        }
        res.txt = fTxt;
        fDone = true;
        fSink(res);
    }
    struct State {
        bool finished = false;
        std::vector<UInt8> address;
    };
    AvahiServiceResolver *fV4 = nullptr, *fV6 = nullptr;
    State fState4, fState6;
    std::vector<UInt8> fTxt;
    bool fDone = false;
    Backend::ResolveSink fSink;
};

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
    }
    ~AvahiBackend() override {
        if (fClient)
            avahi_client_free(fClient);
    }
    std::unique_ptr<Operation> Browse(const std::string& type, const std::string& domain, BrowseSink sink,
        SInt32* error) override {
        if (!Client()) {
            *error = -72000;
            return nullptr;
        }
        auto op = std::make_unique<AvahiBrowse>(std::move(sink));
        std::string d = NoDot(domain);
        op->fBrowser = avahi_service_browser_new(fClient, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, NoDot(type).c_str(),
            d.empty() ? nullptr : d.c_str(), AvahiLookupFlags(0), AvahiBrowse::Callback, op.get());
        if (!op->fBrowser) {
            *error = -72000;
            return nullptr;
        }
        return op;
    }
    std::unique_ptr<Operation> Resolve(const Instance& i, ResolveSink sink, SInt32* error) override {
        if (!Client()) {
            *error = -72000;
            return nullptr;
        }
        auto op = std::make_unique<AvahiResolve>(std::move(sink));
        std::string type = NoDot(i.type), domain = NoDot(i.domain);
        const char* d = domain.empty() ? nullptr : domain.c_str();
        op->fV4 = avahi_service_resolver_new(fClient, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, i.name.c_str(), type.c_str(),
            d, AVAHI_PROTO_INET, AvahiLookupFlags(0), AvahiResolve::Callback, op.get());
        op->fV6 = avahi_service_resolver_new(fClient, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, i.name.c_str(), type.c_str(),
            d, AVAHI_PROTO_INET6, AvahiLookupFlags(0), AvahiResolve::Callback, op.get());
        if (!op->fV4 && !op->fV6) {
            *error = -72000;
            return nullptr;
        }
        op->fState4.finished = !op->fV4;
        op->fState6.finished = !op->fV6;
        return op;
    }

private:
    AvahiClient* Client() {
        if (fClient && avahi_client_get_state(fClient) == AVAHI_CLIENT_FAILURE) {
            avahi_client_free(fClient);
            fClient = nullptr;
        }
        if (!fClient) {
            int err = 0;
            fClient = avahi_client_new(&fPoll, AvahiClientFlags(0), nullptr, nullptr, &err);
        }
        return fClient;
    }
    AvahiPoll fPoll{};
    AvahiClient* fClient = nullptr;
};

} // namespace

std::unique_ptr<Backend> MakeAvahiBackend() { return std::make_unique<AvahiBackend>(); }

} // namespace vardo::netservices
