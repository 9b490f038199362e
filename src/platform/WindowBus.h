#pragma once
// The window bus: what window handles, window titles, copy-data messages and FindWindow were,
// carried by names and calls on the user's D-Bus session bus.
//
//   handle H          -> the window owns org.otide.Window.h<hex H>
//   title T           -> it also owns org.otide.Title.t<first 40 hex of SHA-1(UTF-8 T)>
//   object            -> /org/otide/Window, interface org.otide.Window:
//                        SendMessage(u,t,t)->x, PostMessage(u,t,t) (no reply),
//                        CopyData(t,t,ay)->x, Title()->s, ClassName()->s
//
// Each published window is a connection of its own. Synchronous calls to a peer are bounded
// (kCallTimeoutMs); a peer that is gone or does not answer in time counts as having answered 0.
// A peer that let a call run out is not waited for again (its calls answer 0 at once) until
// it has answered a probe call sent after it.
// Calls to a window of this process go straight to it, without the bus.
// All functions run on the UI thread unless said otherwise.

#include <QByteArray>
#include <QObject>
#include <QString>
#include <memory>

using WindowHandle = quint64;   // 0 = no window

namespace WindowBus {

inline constexpr int kCallTimeoutMs = 3000;
inline constexpr const char* kService = "org.otide.Window";   // interface name too
inline constexpr const char* kObjectPath = "/org/otide/Window";

QString HandleText(WindowHandle h);                  // lower-case hex, no prefix
WindowHandle HandleFromText(const QString& hex);     // 0 when not a number
QString HandleBusName(WindowHandle h);               // org.otide.Window.h<hex>
QString TitleBusName(const QString& title);          // org.otide.Title.t<sha1 prefix>

// className empty = any class. Verifies the title (and class) of the name's owner.
WindowHandle FindWindow(const QString& className, const QString& title);
bool IsWindow(WindowHandle h);
qint64 SendMessage(WindowHandle h, uint message, quint64 wParam, quint64 lParam);
void PostMessage(WindowHandle h, uint message, quint64 wParam, quint64 lParam);
qint64 CopyData(WindowHandle h, quint64 wParam, quint64 dwData, const QByteArray& data);
int CallsThatRanOut();   // calls of this process that waited out the whole bound (tests)
// Every window of this process leaves the bus at once (names released, no more calls), as
// the program begins to end: a start meanwhile must not hand its packet to a closing one.
void WithdrawAll();

// Without waiting: the call joins a queue of that window's own and goes out when the calls
// before it are answered (or ran out their bound); nothing of it waits on the calling thread,
// so a peer that hangs, whatever else it answers, costs the caller nothing. Calls to one
// window keep their order, posted ones included. A window's backlog is bounded
// (kMaxBacklogCalls, kMaxBacklogBytes of data): past it the oldest waiting call goes, each
// drop counted on standard error. Calls to a window of this process are posted to it.
// Any thread; the queue is served by the UI thread's event loop.
inline constexpr int kMaxBacklogCalls = 64;
inline constexpr qint64 kMaxBacklogBytes = 4LL * 1024 * 1024;
void SendMessageNoWait(WindowHandle h, uint message, quint64 wParam, quint64 lParam);
void PostMessageQueued(WindowHandle h, uint message, quint64 wParam, quint64 lParam);
void CopyDataNoWait(WindowHandle h, quint64 wParam, quint64 dwData, const QByteArray& data);
int QueuedCalls(WindowHandle h);   // waiting or out, for that window (tests)
qint64 DroppedCalls();             // dropped from backlogs in this process (tests)

}  // namespace WindowBus

// What a published window answers. Called on the thread that owns the BusWindow (UI thread).
class BusWindowHandler {
public:
    virtual ~BusWindowHandler() = default;
    virtual qint64 BusSendMessage(uint message, quint64 wParam, quint64 lParam) = 0;
    virtual void BusPostMessage(uint message, quint64 wParam, quint64 lParam) {
        BusSendMessage(message, wParam, lParam);
    }
    virtual qint64 BusCopyData(quint64 wParam, quint64 dwData, const QByteArray& data) = 0;
    // True: calls of SendMessage and CopyData from other programs are handled but never
    // answered (a peer that answers only Title and ClassName; test peers).
    virtual bool BusHoldsAnswers() const { return false; }
};

// A window that other programs can reach: owns the handle name and the title name.
// The handler must outlive the BusWindow (normally the handler owns it).
class BusWindow : public QObject {
    Q_OBJECT
public:
    BusWindow(BusWindowHandler* handler, const QString& className, QObject* parent = nullptr);
    ~BusWindow() override;   // releases the names and closes the connection

    bool Publish(const QString& title);   // false when the bus cannot be reached
    WindowHandle Handle() const;          // 0 until published
    QString Title() const;
    QString ClassName() const;
    void SetTitle(const QString& title);  // releases the old title name, requests the new one
    bool OwnsTitleName() const;           // false when another window already had that title

private:
    friend struct BusWindowPeer;   // this process's bus functions reach the handler directly
    struct Impl;
    std::unique_ptr<Impl> d;
};
