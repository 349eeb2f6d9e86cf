// The agent's controller and the base classes it is made of: Bonjour browser and resolver,
// Image Capture notifications, the main thread's message port, and the power and session
// watchers.
#pragma once

#include "lookout/CInitiatorGUID.h"
#include "lookout/CMyDeviceList.h"
#include "session/PowerSession.h"

#include "corefoundation/CFDictionary.h"
#include "corefoundation/CFMessagePort.h"
#include "files/Files.h"
#include "imagecapture/ImageCapture.h"
#include "netservices/CFNetServices.h"

#include <atomic>
#include <deque>
#include <list>
#include <map>
#include <string>

// Messages between the main thread and the ping thread.
enum : SInt32 { kMsgSetPingInterval = 0, kMsgStartPing = 1, kMsgStopPing = 2, kMsgQuitPingThread = 3 };
enum : SInt32 { kMsgPingThreadStarted = 0, kMsgPingFailed = 1, kMsgPingThreadTerminating = 2 };

#define kMainThreadPortName CFSTR("com.vardo.Lookout.MainThread")
#define kDisconnectNotification CFSTR("com.vardo.Skyhook.Disconnect")
#define kDisconnectObject CFSTR("com.vardo.Lookout")

// A service of the same name, type, domain and interface, not resolved; NULL when it cannot be made.
CFNetServiceRef CopyServiceName(CFNetServiceRef service);

class CMyNetServiceBrowser {
public:
    CMyNetServiceBrowser();
    virtual ~CMyNetServiceBrowser();
    virtual void myCFNetServiceBrowserClientCallBack(CFNetServiceBrowserRef browser, CFOptionFlags flags,
        CFTypeRef domainOrService, CFStreamError* error);
    virtual void serviceAdded(CFNetServiceRef service) = 0;
    virtual void serviceRemoved(CFNetServiceRef service) = 0;
    bool StartServiceBrowse();
    void StopServiceBrowse();
    // Whether the service (by name, type, domain and the interface it was heard on) is announced now.
    // The same name heard on two interfaces is two services: two devices that may be namesakes.
    bool IsServiceAnnounced(CFNetServiceRef service) const;
    // A resolve of the service failed: whether it is still announced and has failed fewer than
    // kResolveTries times since it was announced, so that it is asked again at once.
    bool worthResolvingAgain(CFNetServiceRef service);
    static constexpr int kResolveTries = 3;

    // The most services held at once. Announcements beyond it wait, at most kMaxWaiting of them,
    // and take the places freed in the order they came; further ones are turned away (said once)
    // and the browser forgets them, then lists them again once a place is free.
    static constexpr CFIndex kMaxServices = 1024;
    static constexpr CFIndex kMaxWaiting = 4096;

protected:
    // Smaller bounds (tests).
    void SetServiceBounds(CFIndex held, CFIndex waiting);

private:
    struct Waiting {
        std::string key;
        CFNetServiceRef service; // retained
        intptr_t count;
    };
    void added(CFNetServiceRef service, CFStringRef key, const std::string& text);
    void removed(CFNetServiceRef service, CFStringRef key, const std::string& text);
    void listAgainIfRoom();

    CFNetServiceBrowserRef m_serviceBrowserRef = nullptr;
    CFMutableDictionaryRef m_services = nullptr; // held: key to count
    std::list<Waiting> m_waiting;                // in the order they came
    std::map<std::string, std::list<Waiting>::iterator> m_waitingIndex;
    std::map<std::string, int> m_resolveFailures; // of services held, by key
    CFIndex m_maxServices = kMaxServices;
    CFIndex m_maxWaiting = kMaxWaiting;
    CFIndex m_turnedAway = 0;                    // announcements past both bounds whose removal may still come
    bool m_listAgain = false;                    // some were turned away since the browser last listed
    bool m_saidWaiting = false, m_saidTurnedAway = false;
};

class CMyNetServiceResolver {
public:
    CMyNetServiceResolver() = default;
    virtual ~CMyNetServiceResolver();
    virtual void myCFNetServiceClientCallBack(CFNetServiceRef service, CFStreamError* error);
    virtual void serviceResolved(CFNetServiceRef service, int purpose) = 0;
    // Resolves a service of the name, type, domain and interface of `service`.
    bool StartServiceResolve(CFNetServiceRef service, int purpose);
    void StopServiceResolve();
    // The service being resolved, NULL when idle.
    CFNetServiceRef ResolvingService() const { return m_serviceResolverRef; }

protected:
    // After each resolve has reported (and stopped): the resolver is free again.
    virtual void resolveEnded() {}
    // A resolve reported an error (before it stopped).
    virtual void resolveFailed(CFNetServiceRef) {}

private:
    CFNetServiceRef m_serviceResolverRef = nullptr;
    int m_purpose = 0;
};

class CMyICANotification {
public:
    virtual ~CMyICANotification() = default;
    virtual void handleNotification(OSType type, ICAObject device);
    virtual void handleExtendedNotification(OSType type, ICAObject device);
    virtual void deviceAdded(ICAObject device) = 0;
    virtual void deviceRemoved(ICAObject device) = 0;
    // Image Capture could not open a device that was asked for (the event names none).
    virtual void deviceOpenFailed() {}
    bool RegisterICAEventNotification();
};

// Owns one thread's local message port; the other thread's port is the remote one.
class CCFPortMessageHandler {
public:
    // The main thread's port when threadNumber is 0, else "com.vardo.Lookout.Thread-<n>".
    explicit CCFPortMessageHandler(int threadNumber = 0);
    virtual ~CCFPortMessageHandler();
    virtual void handlePortMessage(CFMessagePortRef local, SInt32 msgid, CFDataRef data) = 0;
    bool IsLocalPortValid() const { return m_localPort != nullptr; }
    bool IsRemotePortValid() const { return m_remotePort != nullptr; }
    void createRemotePort(CFStringRef name);
    bool sendMessageToRemotePort(SInt32 msgid, CFDataRef data);

private:
    CFMessagePortRef m_localPort = nullptr;
    CFRunLoopSourceRef m_source = nullptr;
    CFMessagePortRef m_remotePort = nullptr;
};

// The ping thread: created once, it reaches the main thread only through message ports.
class CWorkerThreadHelper {
public:
    OSStatus CreateThread(); // starts the ping thread; its number names its port
    void WaitTerminate();
    int TaskID() const { return m_taskID; }

private:
    int m_taskID = 0;
};
// The body of the ping thread (also what the tests run on a thread of their own).
int PingThreadEntry(int taskID);

// Skyhook's bundle from the PTPIPDeviceModulePath alias.
class CMyDeviceModule {
public:
    CMyDeviceModule();
    bool IsValid() const { return m_valid; }
    // Builds the load parameters (address, port, GUID and model name from the TXT record).
    // Answers the parameters (retained) or NULL; the caller hands them to Image Capture.
    CFDictionaryRef CreateLoadParameters(CFStringRef address, SInt32 port, CFDataRef txt);
    bool Same(CFStringRef path);

private:
    void initDeviceModuleRef();
    CFStringRef copyPath();
    FSRef m_ref{};
    bool m_valid = false;
};

// The camera hub from the PTPApplicationPath alias.
class CMyTargetApplication {
public:
    CMyTargetApplication();
    bool IsValid() const { return m_valid; }
    bool Launch();

private:
    void init();
    FSRef m_ref{};
    bool m_valid = false;
};

class CMyController : public CMyNetServiceBrowser,
                      public CMyNetServiceResolver,
                      public CMyICANotification,
                      public CCFPortMessageHandler,
                      public PowerSessionListener {
public:
    // The source of power and session events; NULL uses logind.
    explicit CMyController(PowerSessionSource* events = nullptr);
    ~CMyController() override;

    bool Start();
    void StopAllPings();
    void UnloadAll();
    // Calls `quit` once the unloads asked for, and the fetch of a device's properties under way,
    // have been answered, or after kQuitWaitSeconds when the device host does not answer them: an
    // unload is sent from a worker of its own, and an event loop that ended at once could end the
    // program before it went.
    void QuitAfterUnloads(void (*quit)());
    static constexpr double kQuitWaitSeconds = 10.0;

    void serviceAdded(CFNetServiceRef service) override;
    void serviceRemoved(CFNetServiceRef service) override;
    void serviceResolved(CFNetServiceRef service, int purpose) override;
    void deviceAdded(ICAObject device) override;
    void deviceRemoved(ICAObject device) override;
    void handlePortMessage(CFMessagePortRef local, SInt32 msgid, CFDataRef data) override;
    void deviceOpenFailed() override;
    void userSessionActivated() override;
    void userSessionDeactivated() override;
    void handlePowerMessage(UInt32 type) override;

    OSErr unloadDeviceModule(ICAObject device);
    bool checkInitiatorGUID(CFDataRef txt, bool* namesThisComputer = nullptr) const;

    const CMyDeviceList& DeviceList() const { return m_deviceList; }
    double PingInterval() const { return m_pingInterval; }
    bool Active() const { return m_active; }
    int PingThreadID() const { return m_pingThread.TaskID(); }

    // Image Capture completions (C callbacks land here).
    void propertyDictionaryFetched(ICAObject device, OSErr err);
    // An unload's completion: the quit waiting for the unloads goes on with the last.
    void unloadCompleted(ICAObject device, OSErr err);

    // Services announced and not yet tried, in the order they are to be resolved: the camera
    // loaded again first, then those found paired with this computer, then those that accept
    // any initiator, then those not resolved yet; the one heard last first within each.
    size_t CandidateCount() const { return m_candidates.size(); }

    // A camera loaded whose device has not come within kAnswerSeconds no longer holds the next
    // candidate: its load goes on, and its device is still taken should it come within
    // kLateSeconds, and unloaded should it come later (at most kMaxLate such loads are
    // remembered).
    static constexpr double kAnswerSeconds = 3.0;
    static constexpr double kLateSeconds = 60.0;
    static constexpr size_t kMaxLate = 16;

    // A device of a camera that had been in use at least this long and goes away unasked for,
    // its service still announced, is loaded again; one that goes sooner gives its place.
    static constexpr double kSteadySeconds = 10.0;
    // Such a load that cannot reach the device host (the host is still going, or not back yet)
    // is tried again kReloadGapSeconds later, kReloadTries loads in all; the last failure is told.
    static constexpr double kReloadGapSeconds = 2.0;
    static constexpr int kReloadTries = 5;

    // A camera that failed (its resolve kResolveTries times, its load, its open) or was dropped
    // (its pings unanswered, its device gone at once) while its service stays announced is
    // resolved anew and queued again, kRetryFirstSeconds later, each next wait twice the last,
    // kRetryMostSeconds at the most, for as long as it is announced. A camera that had been in use
    // kSteadySeconds starts again from the first wait.
    static constexpr double kRetryFirstSeconds = 3.0;
    static constexpr double kRetryMostSeconds = 60.0;

protected:
    void resolveEnded() override;
    // A camera still announced whose resolve failed is asked again in its turn, a few times.
    void resolveFailed(CFNetServiceRef service) override;

    // The seams to Image Capture and to the notification center, kept virtual so that tests can
    // watch what the agent asks for.
    virtual OSErr loadDeviceModule(CFDictionaryRef parameters);
    virtual OSErr requestUnload(ICAObject device);
    virtual OSErr fetchPropertyDictionary(ICAObject device);
    virtual void postDisconnect(CFStringRef address);
    virtual bool launchHub() { return m_targetApplication.Launch(); }
    // Another wait for a camera's device than kAnswerSeconds (tests).
    void SetAnswerWait(double seconds) { m_answerSeconds = seconds; }

    CFDictionaryRef m_ObjectPropertyDictionary = nullptr;

private:
    void sendToPingThread(SInt32 msgid, CFStringRef address);
    void startPing(CFStringRef address) { sendToPingThread(kMsgStartPing, address); }
    void stopPing(CFStringRef address) { sendToPingThread(kMsgStopPing, address); }
    // The order of the candidates, best first.
    enum class Rank { Reload, PairedHere, PairedAny, Unresolved };
    // A resolve that only ranks its service, loading nothing.
    static constexpr int kRankOnly = 2;
    void queueCandidate(CFNetServiceRef service, Rank rank, uint64_t heard);
    bool startResolve(CFNetServiceRef service, int purpose, Rank rank, uint64_t heard);
    void dropCandidate(CFNetServiceRef service);
    void resolveNext();
    void giveUpCurrent(CFIndex index, const char* why);
    void letLate(CFIndex index, const char* why);
    void forgetOldestLate();  // the oldest load given up, released
    void forgetLateAt(CFStringRef address, SInt32 port);
    enum class LateDevice { NotLate, Taken, Unloaded };
    LateDevice takeLate(ICAObject device, CFStringRef address, SInt32 port);
    void waitForAnswer();
    static void answerWaitEnded(CFRunLoopTimerRef, void* info);
    void quitNow();
    void quitIfDone();
    void fetchEnded(ICAObject device);
    static void quitWaitEnded(CFRunLoopTimerRef, void* info);
    void reloadNext();
    bool reloadAgainLater(CFNetServiceRef service, OSErr err);
    void endReload();
    static void reloadWaitEnded(CFRunLoopTimerRef, void* info);
    void retryLater(CFNetServiceRef service, const char* why, bool afterUse);
    void forgetRetry(CFNetServiceRef service);
    void armRetryWait();
    static void retryWaitEnded(CFRunLoopTimerRef, void* info);
    bool steadyDevice(ICAObject device) const;

    PowerSessionSource* m_events;
    PowerSessionSource* m_ownedEvents = nullptr;
    CMyDeviceModule m_deviceModule;
    CMyTargetApplication m_targetApplication;
    CInitiatorGUID m_initiatorGUID;
    bool m_active = true;
    CMyDeviceList m_deviceList;
    double m_pingInterval = 5.0;
    CWorkerThreadHelper m_pingThread;
    ICAObject m_fetchingDevice = 0;
    struct Candidate {
        CFNetServiceRef service; // retained; a name, type and domain
        Rank rank;
        uint64_t heard; // when its announcement came, in the order of announcements
    };
    std::deque<Candidate> m_candidates;
    uint64_t m_heard = 0;                         // announcements so far
    Rank m_resolvingRank = Rank::Unresolved;      // the service being resolved: its rank
    uint64_t m_resolvingHeard = 0;                // and when it was heard
    CFNetServiceRef m_current = nullptr;      // the service of the list's camera, retained
    std::map<ICAObject, double> m_inUseSince; // when each recorded device was added
    // Loads asked for whose devices have not come: given up waiting for, not for good.
    struct Late {
        CFNetServiceRef service; // retained
        CFStringRef address;     // retained
        SInt32 port;
        double since;
        bool wanted; // false once its service went or the cameras were released
    };
    std::deque<Late> m_late;
    CFRunLoopTimerRef m_answerWait = nullptr; // the current camera's wait for its device
    double m_answerSeconds = kAnswerSeconds;
    int m_unloadsUnderway = 0;                // unloads asked for and not yet completed
    void (*m_quitAfterUnloads)() = nullptr;   // the quit waiting for them
    CFRunLoopTimerRef m_quitWait = nullptr;   // its bound
    CFNetServiceRef m_reloading = nullptr;    // the camera being loaded again, retained
    int m_reloadTries = 0;                    // its loads that failed
    CFRunLoopTimerRef m_reloadWait = nullptr; // its wait for the next try
    // Cameras failed or dropped while announced, waiting to be tried again.
    struct Retry {
        CFNetServiceRef service; // retained
        int waits;               // the waits so far
        double due;              // when it is queued again; negative once it was
    };
    std::deque<Retry> m_retries;
    CFRunLoopTimerRef m_retryWait = nullptr; // until the first of them is due
};
