// The process's one connection to the D-Bus session bus, owned by a bus thread. Work is handed
// to that thread; the distributed notification centre and the Apple Event Manager stand on it.
// Not a platform call of the programs: the layer's own plumbing.
#pragma once

#include <systemd/sd-bus.h>
#include <sys/types.h>

#include <functional>
#include <string>

namespace vardo {

class SessionBus {
public:
    // The connection, made on first use; NULL when no session bus is reachable.
    static SessionBus* Get();

    // Runs fn on the bus thread and waits for it (runs it at once when called there).
    void Run(const std::function<void(sd_bus*)>& fn);
    // Runs fn on the bus thread later.
    void Post(std::function<void(sd_bus*)> fn);
    bool OnBusThread() const;
    // This connection's unique name (":1.42").
    const std::string& UniqueName() const { return fUnique; }
    // The process ID behind a unique name (cached); 0 when unknown. Bus thread only.
    pid_t PidOf(const char* uniqueName);
    // The unique name that owns a bus name now, or "" when none. Bus thread only.
    std::string OwnerOf(const std::string& name);
    // At exit: what was queued to send is written out, and the bus thread then runs nothing
    // more (no handler meets objects the exit is destroying). Also run by exit itself once the
    // connection exists. Waits at most two seconds for the bus thread; nothing to do without a
    // connection or on the bus thread.
    static void QuiesceForExit();
    // Called once on the bus thread when the connection is lost (the session has ended): the
    // program ends as its termination signal ends it. With no hook set the process sends itself
    // SIGTERM, so a program that takes that signal its own way ends that way. Work handed to the
    // bus after the loss runs on the caller's thread and fails there as a closed connection
    // does; nothing waits for a bus thread that is gone.
    static void SetConnectionLostHook(void (*hook)());
    // True once the connection has been lost: nothing handed to the bus reaches anyone.
    bool Lost() const;

    struct Impl;

private:
    SessionBus() = default;
    Impl* fImpl = nullptr;
    std::string fUnique;
};

} // namespace vardo
