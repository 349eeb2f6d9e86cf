#include "corefoundation/SessionBus.h"

#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstdio>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

namespace vardo {

namespace {
std::atomic<SessionBus*> gCreated{nullptr};
std::atomic<void (*)()> gLostHook{nullptr};
void QuiesceAtExit() { SessionBus::QuiesceForExit(); }
} // namespace

struct SessionBus::Impl {
    sd_bus* bus = nullptr;
    int wake = -1;
    std::mutex m;
    std::deque<std::function<void(sd_bus*)>> work;
    std::thread thread;
    std::thread::id threadId;
    std::map<std::string, pid_t> pids;
    // At exit: quiesced once the exit asked, parked once the bus thread has stopped for good.
    std::atomic<bool> quiesced{false};
    std::atomic<bool> parked{false};
    // The bus thread ended with the connection (guarded by m).
    bool lost = false;
    // Work run on the caller's thread after the bus thread has parked or ended, one at a time.
    std::mutex afterExit;

    // The connection is gone: what was handed over meets the closed connection here, later work
    // on its caller's thread, and the program is told.
    void Lose(int error) {
        std::fprintf(stderr, "session bus: connection lost (%d)\n", error);
        std::deque<std::function<void(sd_bus*)>> todo;
        {
            std::lock_guard<std::mutex> lock(m);
            lost = true;
            todo.swap(work);
        }
        for (auto& fn : todo) {
            std::lock_guard<std::mutex> lock(afterExit);
            try {
                fn(bus);
            } catch (...) {
                std::fprintf(stderr, "session bus: a task threw; ignored\n");
            }
        }
        if (quiesced)
            return;  // the program is already exiting
        if (void (*hook)() = gLostHook.load())
            hook();
        else
            kill(getpid(), SIGTERM);
    }

    void Loop() {
        for (;;) {
            std::deque<std::function<void(sd_bus*)>> todo;
            {
                std::lock_guard<std::mutex> lock(m);
                todo.swap(work);
            }
            for (auto& fn : todo) {
                try {
                    fn(bus);
                } catch (...) {
                    std::fprintf(stderr, "session bus: a task threw; ignored\n");
                }
                if (parked) {
                    // The process is exiting: stay here, touching nothing, until it has gone.
                    for (;;)
                        pause();
                }
            }
            int r;
            while ((r = sd_bus_process(bus, nullptr)) > 0) {
            }
            if (r < 0) {
                // The bus went away (the session ends); nothing more can be delivered.
                Lose(r);
                return;
            }
            sd_bus_flush(bus);
            uint64_t usec = UINT64_MAX;
            sd_bus_get_timeout(bus, &usec);
            int timeout = -1;
            if (usec != UINT64_MAX) {
                timespec ts;
                clock_gettime(CLOCK_MONOTONIC, &ts);
                uint64_t now = uint64_t(ts.tv_sec) * 1000000 + uint64_t(ts.tv_nsec) / 1000;
                timeout = usec <= now ? 0 : int(std::min<uint64_t>((usec - now + 999) / 1000, 60000));
            }
            pollfd fds[2] = {{sd_bus_get_fd(bus), short(sd_bus_get_events(bus)), 0}, {wake, POLLIN, 0}};
            poll(fds, 2, timeout);
            if (fds[1].revents) {
                uint64_t v;
                ssize_t n = read(wake, &v, sizeof v);
                (void)n;
            }
        }
    }
};

SessionBus* SessionBus::Get() {
    static SessionBus* instance = [] () -> SessionBus* {
        sd_bus* bus = nullptr;
        if (sd_bus_open_user(&bus) < 0 || !bus)
            return nullptr;
        const char* unique = nullptr;
        if (sd_bus_get_unique_name(bus, &unique) < 0) {
            sd_bus_unref(bus);
            return nullptr;
        }
        auto* sb = new SessionBus();
        sb->fUnique = unique;
        sb->fImpl = new Impl();
        sb->fImpl->bus = bus;
        sb->fImpl->wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        sb->fImpl->thread = std::thread([impl = sb->fImpl] { impl->Loop(); });
        sb->fImpl->threadId = sb->fImpl->thread.get_id();
        // The connection lives as long as the process.
        sb->fImpl->thread.detach();
        gCreated = sb;
        // Registered after the statics made so far, so it runs before their destructors.
        std::atexit(QuiesceAtExit);
        return sb;
    }();
    return instance;
}

bool SessionBus::OnBusThread() const { return std::this_thread::get_id() == fImpl->threadId; }

void SessionBus::SetConnectionLostHook(void (*hook)()) { gLostHook = hook; }

bool SessionBus::Lost() const {
    std::lock_guard<std::mutex> lock(fImpl->m);
    return fImpl->lost;
}

void SessionBus::Post(std::function<void(sd_bus*)> fn) {
    if (fImpl->quiesced)
        return;  // exiting: nothing more is sent
    {
        std::unique_lock<std::mutex> lock(fImpl->m);
        if (fImpl->lost) {
            lock.unlock();
            std::lock_guard<std::mutex> alone(fImpl->afterExit);
            fn(fImpl->bus);
            return;
        }
        fImpl->work.push_back(std::move(fn));
    }
    uint64_t one = 1;
    ssize_t n = write(fImpl->wake, &one, sizeof one);
    (void)n;
}

void SessionBus::Run(const std::function<void(sd_bus*)>& fn) {
    if (OnBusThread()) {
        fn(fImpl->bus);
        return;
    }
    if (fImpl->quiesced) {
        // Exiting (a destructor letting a name go): the parked thread no longer uses the
        // connection, so the work runs here; if it never parked, the work is dropped rather
        // than waited for.
        if (fImpl->parked) {
            std::lock_guard<std::mutex> lock(fImpl->afterExit);
            fn(fImpl->bus);
        }
        return;
    }
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    Post([&](sd_bus* bus) {
        fn(bus);
        std::lock_guard<std::mutex> lock(m);
        done = true;
        cv.notify_one();
    });
    std::unique_lock<std::mutex> lock(m);
    cv.wait(lock, [&] { return done; });
}

void SessionBus::QuiesceForExit() {
    SessionBus* sb = gCreated.exchange(nullptr);
    if (!sb || sb->OnBusThread())
        return;
    struct Done {
        std::mutex m;
        std::condition_variable cv;
        bool done = false;
    };
    // Shared with the task: a bus thread that answers after the wait gave up must not touch a
    // dead frame.
    auto done = std::make_shared<Done>();
    sb->Post([impl = sb->fImpl, done](sd_bus* bus) {
        sd_bus_flush(bus);
        impl->parked = true;
        std::lock_guard<std::mutex> lock(done->m);
        done->done = true;
        done->cv.notify_one();
    });
    sb->fImpl->quiesced = true;
    std::unique_lock<std::mutex> lock(done->m);
    done->cv.wait_for(lock, std::chrono::seconds(2), [&] { return done->done; });
}

std::string SessionBus::OwnerOf(const std::string& name) {
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    std::string owner;
    if (sd_bus_call_method(fImpl->bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
            "GetNameOwner", &error, &reply, "s", name.c_str()) >= 0) {
        const char* u = nullptr;
        if (sd_bus_message_read(reply, "s", &u) >= 0 && u)
            owner = u;
    }
    sd_bus_error_free(&error);
    sd_bus_message_unref(reply);
    return owner;
}

pid_t SessionBus::PidOf(const char* uniqueName) {
    if (!uniqueName)
        return 0;
    auto it = fImpl->pids.find(uniqueName);
    if (it != fImpl->pids.end())
        return it->second;
    sd_bus_creds* creds = nullptr;
    pid_t pid = 0;
    if (sd_bus_get_name_creds(fImpl->bus, uniqueName, SD_BUS_CREDS_PID, &creds) >= 0) {
        sd_bus_creds_get_pid(creds, &pid);
        sd_bus_creds_unref(creds);
    }
    if (pid > 0)
        fImpl->pids[uniqueName] = pid;
    return pid;
}

} // namespace vardo
