#pragma once
// What the two halves of the subscriber share: Subscriber.cpp (the object, its settings and the
// hand-over of alerts to the UI thread) and SubscriberLoop.cpp (the thread's broker connection,
// TLS and subscriptions). Not for use outside them.

#include "mainframe/Subscriber.h"

#include <QByteArray>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

class CMainFrame;

struct SubscriberThread::Shared {
    mutable std::mutex m;
    mutable std::condition_variable cv;
    // Where hand-overs go; cleared (on the UI thread) when the main frame detaches.
    CMainFrame* frame = nullptr;
    bool stopped = false;          // the run state: the loop ends at its next turn
    bool finished = false;
    int pending = 0;               // hand-overs posted and not yet released
    SubscriberConfig config;
    // Topics go to the library as UTF-8, so a service word outside ASCII still subscribes.
    QByteArray common, service, member;
};

namespace SubscriberDetail {

using Shared = SubscriberThread::Shared;

extern std::atomic<int> g_alive;   // threads not yet finished
extern std::atomic<SubscriberThread::LinkObserver> g_linkObserver;

// Runs fn(frame) on the UI thread and waits until it has returned. Returns at once when the
// main frame is gone or goes before the call starts.
void RunOnUi(const std::shared_ptr<Shared>& s, std::function<void(CMainFrame*)> fn);
// Runs fn(frame) on the UI thread later, without waiting for it.
void PostToUi(const std::shared_ptr<Shared>& s, std::function<void(CMainFrame*)> fn);
bool Running(const Shared& s);

// The thread: connects, subscribes and hands alerts over until it is stopped.
void SubscriberThreadProc(std::shared_ptr<Shared> s);

}  // namespace SubscriberDetail
