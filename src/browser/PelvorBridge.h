#pragma once
// The page side of the script bridge and the plain rules around it.
//
// Every page and frame gets the extension text, run at document creation in the main world.
// Its native line is bound to a transport that never makes the page wait: calls are queued
// and sent once the running script is done (at once while the document is being unloaded),
// many in one asynchronous request to
//   pelvor://bridge/<page token>/<document>/<sequence>/<part>/<parts>?<part of the encoded calls>
// which the profile's scheme handler (BridgeSchemeHandler) receives on the UI thread. The
// engine tells the handler which origin made the request (the calling frame's), so the page's
// own words never decide whether a packet is acted on. Requests may arrive in any order; the
// sequence number of each document puts them back in the order the document made its calls.
// A batch is split into parts so that no request comes near the engine's URL length limit.

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QWebEngineUrlSchemeHandler>
#include <deque>
#include <functional>

namespace Bridge {

// The extension "v8/Pelvor", exactly as pages have always been given it.
extern const char kExtensionText[];
inline constexpr const char* kExtensionName = "v8/Pelvor";
inline constexpr const char* kNativeLine = "native function jsPacket();";

inline constexpr const char* kScheme = "pelvor";
inline constexpr const char* kHost = "bridge";
// Encoded characters per request (the engine refuses URLs beyond 2 MiB).
inline constexpr int kPartChars = 1000000;
// Encoded characters one page may have waiting on the host (parts of a call not yet whole,
// requests ahead of a missing one); a batch longer than this is never accepted.
inline constexpr int kMaxPendingChars = 4 * 1024 * 1024;
inline constexpr int kMaxCallParts = (kMaxPendingChars + kPartChars - 1) / kPartChars;
// Whole calls of one page waiting for the UI thread to handle them, as a page's packet
// queue is bounded: past either bound the oldest go, each drop counted on standard error.
inline constexpr size_t kMaxWaitingCalls = 10000;
inline constexpr qint64 kMaxWaitingBytes = 32LL * 1024 * 1024;   // of argument text (UTF-16)
// JSON characters of calls the page puts into one batch (a longer call goes alone).
inline constexpr int kBatchChars = 200000;
// The data of a top document's last request: every call it made has arrived before it.
inline constexpr const char* kEndMark = "end";

// The script a page runs at document creation: the transport prelude bound to token, then
// the extension text with its native line bound to that transport.
QString PageScript(const QString& token);

// "scheme://host[:port]" as the engine serialises an origin (default ports left out), or
// "null" for URLs without a network origin.
QString OriginOf(const QUrl& url);
// Origins whose pages may drive the host: the web base URL's and the "URL" setting's.
QStringList TrustedOrigins();
bool IsTrustedOrigin(const QString& origin, const QStringList& trusted);

// One bridge request's address: "/<token>/<document>/<sequence>/<part>/<parts>".
struct Request {
    QString token;
    QString doc;
    qint64 seq = 0;
    int part = 0;
    int parts = 0;
};
bool ParseRequestPath(const QString& path, Request* out);

// The calls of one batch from its percent-encoded text: a JSON array with one array of
// strings (the arguments) per call.
bool DecodeBatch(const QByteArray& encoded, QList<QStringList>* calls);

// The requests of one page, put back in order per calling origin and document, parts joined.
// A frame of another origin in the same page (which knows the page's token) can neither
// splice parts into a call nor disturb the order of another's calls.
class PageCalls {
public:
    // One request's encoded data; the calls it completed, in the order they were made.
    // ended: a top document's last request came in its turn.
    QList<QStringList> Add(const QString& origin, const Request& request, const QByteArray& data, qint64 nowMs,
                           bool* ended = nullptr);
    // Drops what documents left unfinished when they went quiet before sinceMs.
    void DropStale(qint64 sinceMs);
    int PendingChars() const { return m_pending; }

private:
    struct Ahead { Request request; QByteArray data; };
    struct Stream {
        qint64 next = 0;       // sequence number due
        qint64 highest = -1;   // highest seen
        int parts = 0;         // of the call being joined, 0 when none
        int nextPart = 0;
        QByteArray data;
        QMap<qint64, Ahead> ahead;
        qint64 lastMs = 0;
    };
    void Take(Stream& s, const Request& r, const QByteArray& data, QList<QStringList>* out, bool* ended);
    void DropPartial(Stream& s);
    void Skip(Stream& s);
    QHash<QString, Stream> m_streams;
    int m_pending = 0;
};

}  // namespace Bridge

// Receives the bridge requests of every page of the profile. Runs on the UI thread. Nothing
// of a request is kept unless the gate accepts its token and the engine's calling origin;
// the callback is invoked later (queued), after the engine has its answer, so whatever a
// packet does can never re-enter the engine from inside its request callback.
class BridgeSchemeHandler : public QWebEngineUrlSchemeHandler {
    Q_OBJECT
public:
    using Gate = std::function<bool(const QString& token, const QString& origin)>;
    using Callback = std::function<void(const QString& token, const QString& origin, const QStringList& args)>;
    using Ended = std::function<void(const QString& token)>;
    BridgeSchemeHandler(Gate gate, Callback callback, QObject* parent = nullptr);
    // Told, after its calls, that a page's top document has run its unload handlers.
    void SetEnded(Ended ended) { m_ended = std::move(ended); }
    void requestStarted(QWebEngineUrlRequestJob* job) override;

    // The page is gone: everything it left unfinished goes too.
    void ForgetPage(const QString& token) { m_pages.remove(token); }
    // The page navigated: drop what its old documents left unfinished.
    void ForgetStale(const QString& token, qint64 sinceMs);
    int PendingChars(const QString& token) const;
    int WaitingCalls(const QString& token) const;   // whole calls not yet handed over
    // Tests: while held, calls wait (within the bound) as they would behind a busy UI thread.
    void SetHeldForTests(bool held);
    static qint64 NowMs();

private:
    struct WaitingCall {
        QString origin;
        QStringList args;
        bool ended = false;   // a top document's end, told after its calls
        qint64 bytes = 0;
    };
    struct Waiting {
        std::deque<WaitingCall> calls;
        qint64 bytes = 0;
    };
    static qint64 CallBytes(const QStringList& args);
    static void Wait(Waiting& w, WaitingCall call);
    void HandOver(const QString& token);

    QHash<QString, Waiting> m_waiting;
    bool m_held = false;
    Gate m_gate;
    Callback m_callback;
    Ended m_ended;
    QHash<QString, Bridge::PageCalls> m_pages;
};
