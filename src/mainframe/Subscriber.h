#pragma once
// The alert subscriber thread. It connects to the broker, subscribes the common, service and
// member topics and hands every alert to the UI thread, waiting until it has been handled.
// A common-topic message is only posted: the UI thread shows its box while this thread goes
// on, so keep-alives and later alerts are never held by a box the user leaves open.
// The thread never calls into a main frame that is gone: each hand-over goes through the
// shared state, which the main frame detaches (UI thread) before it is destroyed; detaching
// also releases a hand-over the thread is waiting for.

#include "mainframe/BrokerPolicy.h"
#include <QString>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

class CMainFrame;
class CPacket;

struct SubscriberConfig {
    QString mqid;        // service word inside the topics
    QString host;        // broker address
    int port = 1883;
    int memberNo = 0;    // fixed for the life of the thread
    int keepAliveS = 60;
    // TLS: the broker's certificate must chain to a trusted CA and name the host connected
    // to. caFile empty = the system's CA store (caPath).
    bool tls = false;
    QString caFile;
    QString caPath = QStringLiteral("/etc/ssl/certs");
    // The random spread added to the 1 s pause before the first reconnect; it doubles with
    // each failure in a row up to 30 s (SubscriberBackoff.h). 0 = a fixed pause of 1 s.
    int firstSpreadMs = 10000;
};

// The configuration from the settings file, for the given member. A service word longer than
// the topics allow for is cut, with a line on standard error. MQTLS=1 turns TLS on (port
// 8883 unless MQPORT says otherwise), MQCAFILE names a CA file instead of the system store,
// MQJITTER (ms) sets the first reconnect spread for the size of the fleet (docs/deployment.md).
SubscriberConfig ReadSubscriberConfig(int memberNo);

namespace SubscriberTopics {
QString Common();                                   // "/WL"
QString Service(const QString& mqid);               // "/WL/<mqid>"
QString Member(const QString& mqid, int memberNo);  // "/WL/<mqid>/<memberNo>"
}

namespace SubscriberLimits {
constexpr int kMaxPayloadBytes = BrokerPolicy::kMaxMessageBytes;
}

// A broker path that goes dead (cable, suspend, NAT timeout) would otherwise be noticed only
// by the MQTT keep-alive, a minute or more later. TCP keep-alive probes and a user timeout on
// the client's socket make the socket fail within seconds, and the reconnect loop takes over.
namespace SubscriberLiveness {
constexpr int kKeepIdleS = 2;
constexpr int kKeepIntervalS = 1;
constexpr int kKeepCount = 3;
constexpr unsigned int kUserTimeoutMs = 5000;
// An attempt whose connection is made but not accepted (TLS handshake, CONNACK) in this time
// is given up on and counts as a failure.
constexpr int kAnswerTimeoutMs = 10000;
bool Apply(int fd);   // false when a socket option could not be set
}

class SubscriberThread {
public:
    // Starts the thread at once. frame is used on the UI thread only.
    SubscriberThread(CMainFrame* frame, const SubscriberConfig& config);
    ~SubscriberThread();   // Stop(), then a bounded wait; a thread still busy is detached

    // Stops a subscriber without waiting for it (a new log-in replaces it): the thread ends
    // on its own and never reaches the main frame again.
    static void Retire(std::unique_ptr<SubscriberThread> subscriber);

    // The loop ends at its next turn (within about a second); a hand-over already under way
    // still reaches the main frame. A stopped subscriber does not start again.
    void Stop();
    bool Running() const;   // not stopped yet (its thread may still be ending)
    // UI thread: stop, forget the main frame and release any waiting hand-over.
    void Detach();
    bool Finished() const;
    // Waits up to timeoutMs for the thread to end (tests, exit).
    bool WaitFinished(int timeoutMs) const;
    // Subscriber threads of this process that have not ended yet (tests).
    static int Alive();
    // Alert hand-overs posted to the UI thread and not yet released (tests).
    int PendingHandOvers() const;
    // Called on each subscriber's own thread as an attempt to connect begins, once it is
    // subscribed (up) and when an attempt fails or the connection is lost (down): the
    // reconnect harness. Set it before any subscriber starts.
    enum class LinkEvent { Attempt, Up, Down };
    using LinkObserver = void (*)(int memberNo, LinkEvent event);
    static void SetLinkObserver(LinkObserver observer);

    struct Shared;

private:
    std::shared_ptr<Shared> m_shared;
    std::thread m_thread;
};
