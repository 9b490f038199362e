#pragma once
// The page side of the script bridge and the plain rules around it.
//
// Every page and frame gets the extension text, run at document creation in the main world.
// Its native line is bound to a transport: a synchronous request to
//   pelvor://bridge/<page token>/<part>/<parts>?<part of the encoded call>
// which the profile's scheme handler (BridgeSchemeHandler) receives on the UI thread. The
// engine tells the handler which origin made the request (the calling frame's), so the page's
// own words never decide whether a packet is acted on. Synchronous requests keep the order of
// the calls. A call is split into parts so that no request comes near the engine's URL length
// limit; the whole call is bounded by kMaxCallParts * kPartChars encoded characters.

#include <QObject>
#include <QHash>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QWebEngineUrlSchemeHandler>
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
inline constexpr int kMaxCallParts = 32;

// The script a page runs at document creation: the transport prelude bound to token, then
// the extension text with its native line bound to that transport.
QString PageScript(const QString& token);

// "scheme://host[:port]" as the engine serialises an origin (default ports left out), or
// "null" for URLs without a network origin.
QString OriginOf(const QUrl& url);
// Origins whose pages may drive the host: the web base URL's and the "URL" setting's.
QStringList TrustedOrigins();
bool IsTrustedOrigin(const QString& origin, const QStringList& trusted);

// Reassembles calls from request parts, per page token. Parts must come in order; anything
// else drops the call being assembled.
class CallAssembler {
public:
    // One request's path and raw (still percent-encoded) query. Returns true and fills token
    // and args when the request completed a call.
    bool Add(const QString& path, const QByteArray& encodedQuery, QString* token, QStringList* args);
    void Forget(const QString& token);

private:
    struct Pending { int next = 0; int parts = 0; QByteArray data; };
    QHash<QString, Pending> m_pending;
};

// The arguments of one call from its percent-decoded text (a JSON array of strings).
bool DecodeCall(const QByteArray& encoded, QStringList* args);

}  // namespace Bridge

// Receives the bridge requests of every page of the profile. Runs on the UI thread; the
// callback is invoked later (queued), after the engine has its answer, so whatever a packet
// does can never re-enter the engine from inside its request callback.
class BridgeSchemeHandler : public QWebEngineUrlSchemeHandler {
    Q_OBJECT
public:
    using Callback = std::function<void(const QString& token, const QString& origin, const QStringList& args)>;
    explicit BridgeSchemeHandler(Callback callback, QObject* parent = nullptr);
    void requestStarted(QWebEngineUrlRequestJob* job) override;
    void ForgetPage(const QString& token) {
        for (Bridge::CallAssembler& a : m_assemblers)
            a.Forget(token);
    }

private:
    Callback m_callback;
    // One per calling origin: a frame of another origin in the same page (which knows the
    // page's token) can neither splice parts into a call nor drop one being assembled.
    QHash<QString, Bridge::CallAssembler> m_assemblers;
};
