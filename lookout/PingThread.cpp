// The two message ports and the ping thread. The ping thread has its own run loop, port and
// timer; it shares nothing with the main thread and hears from it only through its port.
#include "lookout/CMyController.h"
#include "lookout/CMyPing.h"

#include "lookout/Common/MyLog.h"
#include "corefoundation/CFBundle.h"
#include "corefoundation/CFDate.h"

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace {

// Ten years of 365 days: the timer waits that long unless a ping re-arms it.
constexpr CFTimeInterval kParked = 3.1536e8;

// Runs on the run loop that owns the port. Exceptions are stopped here because they must not
// unwind through CoreFoundation's C frames. The null return means no reply, which matches senders
// that ask for none.
CFDataRef PortCallout(CFMessagePortRef local, SInt32 msgid, CFDataRef data, void* info) {
    try {
        static_cast<CCFPortMessageHandler*>(info)->handlePortMessage(local, msgid, data);
    } catch (...) {
        MyLogException("PortCallout");
    }
    return nullptr;
}

std::atomic<int> gThreadCounter{0};

} // namespace

// Must run on the thread that will service the port, since the source goes into the current run
// loop. Number 0 takes the main thread's name; 76801 gives "com.vardo.Lookout.Thread-76801". A
// failure is only logged and leaves the port null, so callers have to test for it.
CCFPortMessageHandler::CCFPortMessageHandler(int threadNumber) {
    CFStringRef name = threadNumber == 0
                           ? CFStringCreateCopy(nullptr, kMainThreadPortName)
                           : CFStringCreateWithFormat(nullptr, nullptr, CFSTR("com.vardo.Lookout.Thread-%d"), threadNumber);
    if (!name) {
        MyLogReturnsNULL(__FILE__, __LINE__, threadNumber == 0 ? "createMainThreadPortName" : "createWorkerThreadPortName",
            threadNumber == 0 ? "CFStringCreateWithFormat for mainThreadPortName"
                              : "CFStringCreateWithFormat for workerThreadPortName");
        return;
    }
    // The port holds a bare pointer to this object, with no retain callback, so the object must
    // outlive the port's callouts.
    CFMessagePortContext context{0, this, nullptr, nullptr, nullptr};
    Boolean shouldFree = false;
    m_localPort = CFMessagePortCreateLocal(nullptr, name, PortCallout, &context, &shouldFree);
    CFRelease(name);
    if (!m_localPort) {
        MyLogReturnsNULL(__FILE__, __LINE__, "createLocalPort", "CFMessagePortCreateLocal");
        return;
    }
    m_source = CFMessagePortCreateRunLoopSource(nullptr, m_localPort, 0);
    if (!m_source) {
        MyLogReturnsNULL(__FILE__, __LINE__, "addLocalPortToRunLoop", "CFMessagePortCreateRunLoopSource");
        // Without a source the port could never deliver anything, so it is undone and both members
        // end up null.
        CFMessagePortInvalidate(m_localPort);
        CFRelease(m_localPort);
        m_localPort = nullptr;
        return;
    }
    CFRunLoopAddSource(CFRunLoopGetCurrent(), m_source, kCFRunLoopDefaultMode);
}

// Invalidating before releasing stops further callouts into this object even if something else
// still holds a reference.
CCFPortMessageHandler::~CCFPortMessageHandler() {
    if (m_remotePort) {
        CFMessagePortInvalidate(m_remotePort);
        CFRelease(m_remotePort);
    }
    if (m_source) {
        CFRunLoopSourceInvalidate(m_source);
        CFRelease(m_source);
    }
    if (m_localPort) {
        CFMessagePortInvalidate(m_localPort);
        CFRelease(m_localPort);
    }
}

// Replaces any earlier remote port. The lookup is by name and yields null when no such local port
// is registered, so the receiving side has to exist first.
void CCFPortMessageHandler::createRemotePort(CFStringRef name) {
    if (m_remotePort) {
        CFMessagePortInvalidate(m_remotePort);
        CFRelease(m_remotePort);
    }
    m_remotePort = CFMessagePortCreateRemote(nullptr, name);
    if (!m_remotePort)
        MyLogReturnsNULL(__FILE__, __LINE__, "createRemotePort", "CFMessagePortCreateRemote");
}

bool CCFPortMessageHandler::sendMessageToRemotePort(SInt32 msgid, CFDataRef data) {
    if (!m_remotePort) {
        MyLog(CFSTR("ERROR: sendMessageToRemotePort m_remotePort is NULL"));
        return false;
    }
    // Waits up to one second to send and, with no reply mode, not at all for an answer. Success
    // means the message was sent, not that it was handled.
    SInt32 status = CFMessagePortSendRequest(m_remotePort, msgid, data, 1.0, 0, nullptr, nullptr);
    if (status != 0) {
        MyLog(CFSTR("ERROR: CFMessagePortSendRequest return %d"), int(status));
        return false;
    }
    return true;
}

// ---- The ping thread object

class CPingThread : public CCFPortMessageHandler {
public:
    // Each step depends on the one before: local port, timer, then remote port. A failure skips
    // the rest, and Ready() reports the result.
    explicit CPingThread(int taskID) : CCFPortMessageHandler(taskID) {
        getMaxRetryCount();
        if (IsLocalPortValid() && createTimer())
            createRemotePort(kMainThreadPortName);
    }
    // The timer goes first because it holds a bare pointer to this object; the base destructor
    // closes the ports afterwards.
    ~CPingThread() override {
        if (m_timer) {
            CFRunLoopTimerInvalidate(m_timer);
            CFRelease(m_timer);
        }
        m_ping.Close();
    }
    bool Ready() const { return IsLocalPortValid() && IsRemotePortValid() && m_timer; }

    void handlePortMessage(CFMessagePortRef, SInt32 msgid, CFDataRef data) override {
        switch (msgid) {
        case kMsgSetPingInterval:
            // A payload of any other size is ignored and the previous interval stays. A new value
            // does not move a ping already scheduled; it applies from the next successful one.
            if (data && CFDataGetLength(data) == sizeof(double))
                std::memcpy(&m_interval, CFDataGetBytePtr(data), sizeof(double));
            break;
        case kMsgStartPing: {
            CFStringRef address = data ? CFStringCreateFromExternalRepresentation(nullptr, data, kCFStringEncodingUTF8) : nullptr;
            if (!address)
                break;
            // A start while pinging replaces the old target. The first ping comes from the timer
            // 0.1 seconds later, not from inside this handler.
            m_ping.Close();
            if (m_ping.Init(address, 1)) {
                m_failures = 0;
                CFRunLoopTimerSetNextFireDate(m_timer, CFAbsoluteTimeGetCurrent() + 0.1);
            } else {
                MyLog(CFSTR("m_ping.Init returns false"));
            }
            CFRelease(address);
            break;
        }
        case kMsgStopPing:
            m_ping.Close();
            park();
            break;
        case kMsgQuitPingThread:
            m_ping.Close();
            park();
            // Makes CFRunLoopRun() in PingThreadEntry return, which leads to the terminating
            // message and the destruction of this object.
            CFRunLoopStop(CFRunLoopGetCurrent());
            break;
        default:
            break;
        }
    }

    // One timer tick, which re-arms or parks the timer itself. Only consecutive failures count:
    // with a limit of 3, the first two each retry after 0.1 seconds and the third reports to the
    // main thread and stops. One success in between sets the count back to zero.
    void fire() {
        if (!m_ping.IsOpen()) {
            park();
            return;
        }
        if (m_ping.Ping()) {
            m_failures = 0;
            CFRunLoopTimerSetNextFireDate(m_timer, CFAbsoluteTimeGetCurrent() + m_interval);
            return;
        }
        if (++m_failures >= m_retryLimit) {
            MyLog(CFSTR("myPingTimerProc ping error"));
            // The address is turned into bytes before the ping is closed, so the report does not
            // depend on what closing leaves behind. It may be null, and the message is still sent.
            CFDataRef data = m_ping.Address()
                                 ? CFStringCreateExternalRepresentation(nullptr, m_ping.Address(), kCFStringEncodingUTF8, '*')
                                 : nullptr;
            m_ping.Close();
            park();
            sendMessageToRemotePort(kMsgPingFailed, data);
            if (data)
                CFRelease(data);
        } else {
            CFRunLoopTimerSetNextFireDate(m_timer, CFAbsoluteTimeGetCurrent() + 0.1);
        }
    }

private:
    static void timerProc(CFRunLoopTimerRef, void* info) {
        try {
            static_cast<CPingThread*>(info)->fire();
        } catch (...) {
            MyLogException("CPingThread::timerProc");
        }
    }
    bool createTimer() {
        CFRunLoopTimerContext context{0, this, nullptr, nullptr, nullptr};
        // The huge repeat interval matters as well as the first date: a one-shot timer would
        // become invalid after firing and could not be re-armed.
        m_timer = CFRunLoopTimerCreate(nullptr, CFAbsoluteTimeGetCurrent() + kParked, kParked, 0, 0, timerProc, &context);
        if (!m_timer) {
            MyLogReturnsNULL(__FILE__, __LINE__, "createTimer", "CFRunLoopTimerCreate");
            return false;
        }
        CFRunLoopAddTimer(CFRunLoopGetCurrent(), m_timer, kCFRunLoopDefaultMode);
        return true;
    }
    // Postpones the timer instead of invalidating it, so a later kMsgStartPing can use it again.
    void park() {
        if (m_timer)
            CFRunLoopTimerSetNextFireDate(m_timer, CFAbsoluteTimeGetCurrent() + kParked);
        m_failures = 0;
    }
    // Whatever goes wrong here leaves the default of 30 in place. The entry has to be a string:
    // "5" sets 5, while "0", "31" and "abc" (read as 0) are logged and rejected.
    void getMaxRetryCount() {
        CFBundleRef bundle = CFBundleGetMainBundle();
        if (!bundle) {
            MyLogReturnsNULL(__FILE__, __LINE__, "getMaxRetryCount", "CFBundleGetMainBundle");
            return;
        }
        CFDictionaryRef info = CFBundleGetInfoDictionary(bundle);
        if (!info) {
            MyLogReturnsNULL(__FILE__, __LINE__, "getMaxRetryCount", "CFBundleGetInfoDictionary");
            return;
        }
        const void* value = nullptr;
        if (!CFDictionaryGetValueIfPresent(info, CFSTR("MaxPingRetryCount"), &value)) {
            MyLogReturnsFALSE(__FILE__, __LINE__, "getMaxRetryCount", "CFDictionaryGetValueIfPresent");
            return;
        }
        if (!value) {
            MyLogReturnsNULL(__FILE__, __LINE__, "getMaxRetryCount", "CFDictionaryGetValueIfPresent returns NULL for value");
            return;
        }
        if (CFGetTypeID(value) != CFStringGetTypeID())
            return;
        int count = int(CFStringGetIntValue(static_cast<CFStringRef>(value)));
        if (count >= 1 && count <= 30)
            m_retryLimit = count;
        else
            MyLog(CFSTR("MaxPingRetryCount is %d, use default value %d"), count, m_retryLimit);
    }

    CFRunLoopTimerRef m_timer = nullptr;
    CMyPing m_ping;
    double m_interval = 5.0;
    int m_retryLimit = 30;
    int m_failures = 0;
};

// The inner block destroys the object, and with it the ports and timer, before the thread returns.
// The terminating message is sent only if the started message got through, so the main thread
// never sees an end without a start.
int PingThreadEntry(int taskID) {
    bool started = false;
    {
        CPingThread thread(taskID);
        if (thread.Ready()) {
            started = thread.sendMessageToRemotePort(kMsgPingThreadStarted, nullptr);
            CFRunLoopRun();
        }
        if (thread.IsRemotePortValid() && started)
            thread.sendMessageToRemotePort(kMsgPingThreadTerminating, nullptr);
    }
    return 0;
}

OSStatus CWorkerThreadHelper::CreateThread() {
    // The number names the thread's port: unique in the process and, with the process ID,
    // among the user's other agents.
    int id = int((getpid() & 0x3FFFFF) * 256 + (++gThreadCounter & 0xFF));
    try {
        // The thread is detached, so noErr means only that it was launched; kMsgPingThreadStarted
        // tells when its ports are ready. The id is captured by value because this function may
        // return first.
        std::thread([id] { PingThreadEntry(id); }).detach();
    } catch (...) {
        MyLogReturnsError(__FILE__, __LINE__, "CreateThread", "MPCreateTask", memFullErr);
        return memFullErr;
    }
    m_taskID = id;
    return noErr;
}

// Returns at once and only forgets the id, as a detached thread cannot be joined.
void CWorkerThreadHelper::WaitTerminate() { m_taskID = 0; }
