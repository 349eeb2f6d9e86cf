#include "session/PowerSession.h"

#include "corefoundation/CFRunLoop.h"

#include <systemd/sd-bus.h>

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <deque>
#include <mutex>
#include <thread>

namespace {

// logind on the system bus: PrepareForSleep(true) is "the system will sleep", the Active
// property of this process's session tells the session's switches, PrepareForShutdown(true)
// the coming power-off. A bus thread receives the signals; the starting thread's run loop
// delivers them through a source it signals. While power-off notices are wanted the source
// holds a "delay" shutdown inhibitor, released once the listener has had the notice (and at
// once when nobody listens), and taken again when the power-off is called off.
class LogindSource : public PowerSessionSource {
public:
    ~LogindSource() override { Stop(); }

    bool StartPower(PowerSessionListener* listener) override { return start(listener); }
    bool StartSession(PowerSessionListener* listener) override { return start(listener); }
    bool StartPowerOff(PowerSessionListener* listener) override {
        fWantsPowerOff = true;
        fNeedInhibitor = true;
        return start(listener);
    }
    // logind's sleep waits only for inhibitors; the agent holds none, so nothing to answer.
    OSStatus AllowPowerChange(UInt32) override { return 0; }

    void Stop() override {
        fStop = true;
        if (fThread.joinable())
            fThread.join();
        if (fSource) {
            CFRunLoopSourceInvalidate(fSource);
            CFRelease(fSource);
            fSource = nullptr;
        }
        fListener = nullptr;
        ReleaseInhibitor();
    }

private:
    enum Event { kSleep, kActive, kInactive, kPowerOff };

    bool start(PowerSessionListener* listener) {
        fListener = listener;
        if (fSource)
            return true;
        CFRunLoopSourceContext context{};
        context.info = this;
        context.perform = [](void* info) { static_cast<LogindSource*>(info)->deliver(); };
        fSource = CFRunLoopSourceCreate(nullptr, 0, &context);
        if (!fSource)
            return false;
        fRunLoop = CFRunLoopGetCurrent();
        CFRunLoopAddSource(fRunLoop, fSource, kCFRunLoopCommonModes);
        // Without a system bus (containers) there are no events to wait for; the agent runs on.
        fThread = std::thread([this] { run(); });
        return true;
    }

    void post(Event e) {
        {
            std::lock_guard<std::mutex> lock(fMutex);
            fQueue.push_back(e);
        }
        CFRunLoopSourceSignal(fSource);
        CFRunLoopWakeUp(fRunLoop);
    }

    void deliver() {
        std::deque<Event> events;
        {
            std::lock_guard<std::mutex> lock(fMutex);
            events.swap(fQueue);
        }
        for (Event e : events) {
            if (e == kPowerOff) {
                // The program's last work happens inside the notice; then the machine may go.
                if (fListener)
                    fListener->systemWillPowerOff();
                ReleaseInhibitor();
                continue;
            }
            if (!fListener)
                return;
            if (e == kSleep)
                fListener->handlePowerMessage(kIOMessageSystemWillSleep);
            else if (e == kActive)
                fListener->userSessionActivated();
            else
                fListener->userSessionDeactivated();
        }
    }

    // Called on the bus thread only (and from Stop once that thread has ended).
    void TakeInhibitor(sd_bus* bus) {
        if (!fNeedInhibitor.exchange(false))
            return;
        {
            std::lock_guard<std::mutex> lock(fInhibitorMutex);
            if (fInhibitor >= 0)
                return;
        }
        sd_bus_message* reply = nullptr;
        sd_bus_error error = SD_BUS_ERROR_NULL;
        int fd = -1;
        if (sd_bus_call_method(bus, "org.freedesktop.login1", "/org/freedesktop/login1",
                "org.freedesktop.login1.Manager", "Inhibit", &error, &reply, "ssss", "shutdown",
                program_invocation_short_name, "Finishing work before power-off", "delay") >= 0 &&
            sd_bus_message_read(reply, "h", &fd) >= 0 && fd >= 0) {
            // The descriptor belongs to the message; ours must outlive it.
            std::lock_guard<std::mutex> lock(fInhibitorMutex);
            fInhibitor = fcntl(fd, F_DUPFD_CLOEXEC, 3);
        }
        sd_bus_message_unref(reply);
        sd_bus_error_free(&error);
    }

    void ReleaseInhibitor() {
        std::lock_guard<std::mutex> lock(fInhibitorMutex);
        if (fInhibitor >= 0)
            close(fInhibitor);
        fInhibitor = -1;
    }

    static int onSleep(sd_bus_message* m, void* userdata, sd_bus_error*) {
        int before = 0;
        if (sd_bus_message_read(m, "b", &before) >= 0 && before)
            static_cast<LogindSource*>(userdata)->post(kSleep);
        return 0;
    }

    static int onShutdown(sd_bus_message* m, void* userdata, sd_bus_error*) {
        auto* self = static_cast<LogindSource*>(userdata);
        int before = 0;
        if (sd_bus_message_read(m, "b", &before) < 0)
            return 0;
        if (!before) {
            // Called off: the next power-off waits for us again.
            self->fNeedInhibitor = self->fWantsPowerOff.load();
            self->TakeInhibitor(sd_bus_message_get_bus(m));
            return 0;
        }
        if (self->fWantsPowerOff)
            self->post(kPowerOff);
        return 0;
    }

    static int onProperties(sd_bus_message* m, void* userdata, sd_bus_error*) {
        // PropertiesChanged(s interface, a{sv} changed, as invalidated): only "Active" matters.
        if (sd_bus_message_skip(m, "s") < 0 || sd_bus_message_enter_container(m, 'a', "{sv}") < 0)
            return 0;
        while (sd_bus_message_enter_container(m, 'e', "sv") > 0) {
            const char* name = nullptr;
            if (sd_bus_message_read(m, "s", &name) < 0)
                return 0;
            if (name && std::string(name) == "Active") {
                int active = 0;
                if (sd_bus_message_read(m, "v", "b", &active) >= 0)
                    static_cast<LogindSource*>(userdata)->post(active ? kActive : kInactive);
            } else if (sd_bus_message_skip(m, "v") < 0) {
                return 0;
            }
            sd_bus_message_exit_container(m);
        }
        return 0;
    }

    void run() {
        sd_bus* bus = nullptr;
        if (sd_bus_open_system(&bus) < 0)
            return;
        sd_bus_match_signal(bus, nullptr, "org.freedesktop.login1", "/org/freedesktop/login1",
            "org.freedesktop.login1.Manager", "PrepareForSleep", onSleep, this);
        sd_bus_match_signal(bus, nullptr, "org.freedesktop.login1", "/org/freedesktop/login1",
            "org.freedesktop.login1.Manager", "PrepareForShutdown", onShutdown, this);
        TakeInhibitor(bus);
        char* path = nullptr;
        sd_bus_message* reply = nullptr;
        sd_bus_error error = SD_BUS_ERROR_NULL;
        // The session's own object path, so that its property signals are the ones we match.
        if (sd_bus_call_method(bus, "org.freedesktop.login1", "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
                "GetSessionByPID", &error, &reply, "u", unsigned(getpid())) >= 0 &&
            sd_bus_message_read(reply, "o", &path) >= 0 && path) {
            sd_bus_match_signal(bus, nullptr, "org.freedesktop.login1", path, "org.freedesktop.DBus.Properties",
                "PropertiesChanged", onProperties, this);
        }
        sd_bus_message_unref(reply);
        sd_bus_error_free(&error);
        while (!fStop) {
            TakeInhibitor(bus);  // power-off notices asked for after the start
            int r = sd_bus_process(bus, nullptr);
            if (r < 0)
                break;
            if (r > 0)
                continue;
            sd_bus_wait(bus, 200000); // wakes to see a stop
        }
        sd_bus_flush_close_unref(bus);
    }

    PowerSessionListener* fListener = nullptr;
    CFRunLoopSourceRef fSource = nullptr;
    CFRunLoopRef fRunLoop = nullptr;
    std::thread fThread;
    std::atomic<bool> fStop{false};
    std::mutex fMutex;
    std::deque<Event> fQueue;
    std::atomic<bool> fWantsPowerOff{false};
    std::atomic<bool> fNeedInhibitor{false};
    std::mutex fInhibitorMutex;
    int fInhibitor = -1;
};

} // namespace

PowerSessionSource* CreateSystemPowerSessionSource() { return new LogindSource; }
