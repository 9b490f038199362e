#include "browser/PelvorBridge.h"

#include "core/SettingKeys.h"
#include "platform/Log.h"

#include <algorithm>
#include <QBuffer>
#include <QElapsedTimer>
#include <QMetaObject>
#include <QPointer>
#include <QWebEngineUrlRequestJob>

namespace Bridge {

const char kExtensionText[] =
    "var Pelvor;if (!Pelvor)  Pelvor = {};(function() {\tPelvor.isPC = function() {\t\treturn true;\t};"
    "\tPelvor.jsPacket = function(str, callback) {\t\tnative function jsPacket();\t\treturn jsPacket(str, callback);"
    "\t};})();";

namespace {

// The transport, captured at document creation so that page scripts replacing
// XMLHttpRequest, JSON or Promise later cannot redirect the calls. A call only joins the
// queue; the queue goes out when the running script is done, in as few requests as its size
// allows, each numbered in the order the document sent it. While the document is being
// unloaded a call goes out at once. The callback of a call, like every argument that is not
// a string, travels as an empty string.
const char kPrelude[] = R"JS((function(root) {
  var base = "pelvor://bridge/" + "%TOKEN%" + "/";
  var XHR = root.XMLHttpRequest, open = XHR.prototype.open, send = XHR.prototype.send;
  var apply = Reflect.apply, encode = encodeURIComponent, stringify = JSON.stringify;
  var charAt = String.prototype.charAt, substring = String.prototype.substring;
  var later = Promise.prototype.then, settled = Promise.resolve();
  var PART = %PART%, MAXPARTS = %MAXPARTS%, BATCH = %BATCH%;
  var doc = "";
  for (var d = 0; d < 4; ++d) doc += Math.floor(Math.random() * 2176782336).toString(36);
  var seq = 0, calls = [], armed = false, closing = false, listenLater = root.addEventListener;
  // A document that closed itself has had its beforeunload; the program then unloads it by
  // leaving it, which would fire beforeunload a second time.
  var closeSelf = root.close, closedSelf = false, before = null;
  try {
    root.close = function() { closedSelf = true; return apply(closeSelf, root, []); };
  } catch (e) {}
  function request(url) {
    var x = new XHR();
    try { apply(open, x, ["GET", url, true]); apply(send, x, []); } catch (e) {}
  }
  function deliver(data) {
    var parts = [], at = 0, n = data.length;
    while (at < n) {
      var end = at + PART;
      if (end >= n) end = n;
      else if (apply(charAt, data, [end - 1]) === "%") end -= 1;
      else if (apply(charAt, data, [end - 2]) === "%") end -= 2;
      parts[parts.length] = apply(substring, data, [at, end]);
      at = end;
    }
    if (parts.length > MAXPARTS) return;
    for (var i = 0; i < parts.length; ++i)
      request(base + doc + "/" + (seq++) + "/" + i + "/" + parts.length + "?" + parts[i]);
  }
  function flush() {
    armed = false;
    var list = calls, batch = "", count = 0;
    calls = [];
    for (var i = 0; i < list.length; ++i) {
      var c = list[i];
      if (count > 0 && batch.length + c.length > BATCH) {
        deliver(encode("[" + batch + "]"));
        batch = "";
        count = 0;
      }
      batch = count > 0 ? batch + "," + c : c;
      ++count;
    }
    if (count > 0) deliver(encode("[" + batch + "]"));
  }
  function arm() {
    if (closing) { flush(); return; }
    if (armed) return;
    armed = true;
    try { apply(later, settled, [flush]); } catch (e) { flush(); }
  }
  function leaving() { closing = true; if (calls.length) flush(); }
  // The top document's last request, after every unload handler of the page (added while
  // the page hides, so it comes after the page's own): the host knows all has arrived.
  var ending = false;
  function ended() {
    flush();
    if (root === root.top) request(base + doc + "/" + (seq++) + "/0/1?end");
  }
  function hiding() {
    leaving();
    if (ending) return;
    ending = true;
    try { apply(listenLater, root, ["unload", ended, false]); } catch (e) {}
  }
  function beforeUnload(e) {
    if (closedSelf && before && !before.defaultPrevented && !before.returnValue) {
      e.stopImmediatePropagation();
      return;
    }
    if (closedSelf) before = e;
    leaving();
  }
  try {
    var listen = root.addEventListener;
    apply(listen, root, ["beforeunload", beforeUnload, true]);
    apply(listen, root, ["pagehide", hiding, true]);
    apply(listen, root, ["unload", leaving, true]);
    apply(listen, root, ["pageshow", function() { closing = false; ending = false; }, true]);
  } catch (e) {}
  function text(v) { return typeof v === "string" ? v : ""; }
  // The engine may run this script a second time for one document (seen in windows a page
  // opened); the listeners are then the last run's, so its transport must carry the calls.
  Object.defineProperty(root, "__pelvorJsPacket", { configurable: true, value: function(str) {
    var first = text(str);
    if (first === "") return undefined;
    var args = [first];
    for (var i = 1; i < arguments.length; ++i) args[i] = text(arguments[i]);
    calls[calls.length] = stringify(args);
    arm();
    return undefined;
  }});
})(this);
)JS";

QString BoundExtensionText() {
    QString text = QString::fromLatin1(kExtensionText);
    text.replace(QLatin1String(kNativeLine), QStringLiteral("var jsPacket = __pelvorJsPacket;"));
    return text;
}

}  // namespace

QString PageScript(const QString& token) {
    QString prelude = QString::fromLatin1(kPrelude);
    prelude.replace(QLatin1String("%TOKEN%"), token);
    prelude.replace(QLatin1String("%PART%"), QString::number(kPartChars));
    prelude.replace(QLatin1String("%MAXPARTS%"), QString::number(kMaxCallParts));
    prelude.replace(QLatin1String("%BATCH%"), QString::number(kBatchChars));
    return prelude + BoundExtensionText();
}

QString OriginOf(const QUrl& url) {
    const QString scheme = url.scheme().toLower();
    if (url.host().isEmpty() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")))
        return QStringLiteral("null");
    QString origin = scheme + QLatin1String("://") + url.host().toLower();
    const int port = url.port(-1);
    const int defaultPort = scheme == QLatin1String("https") ? 443 : 80;
    if (port != -1 && port != defaultPort)
        origin += QLatin1Char(':') + QString::number(port);
    return origin;
}

QStringList TrustedOrigins() {
    const auto [base, main] = Settings::ServiceAddresses();
    // Asked at every page call: the addresses are parsed again only when the settings change.
    thread_local QString lastBase, lastMain;
    thread_local QStringList last;
    thread_local bool known = false;
    if (known && base == lastBase && main == lastMain)
        return last;
    QStringList out;
    for (const QString& u : {base, main}) {
        const QString o = OriginOf(QUrl(u.trimmed()));
        if (o != QLatin1String("null") && !out.contains(o))
            out << o;
    }
    lastBase = base;
    lastMain = main;
    last = out;
    known = true;
    return out;
}

bool IsTrustedOrigin(const QString& origin, const QStringList& trusted) {
    // The engine's origin of the caller, normalised the same way as the trusted ones.
    const QString o = OriginOf(QUrl(origin));
    return o != QLatin1String("null") && trusted.contains(o);
}

}  // namespace Bridge

BridgeSchemeHandler::BridgeSchemeHandler(Gate gate, Callback callback, QObject* parent)
    : QWebEngineUrlSchemeHandler(parent), m_gate(std::move(gate)), m_callback(std::move(callback)) {}

qint64 BridgeSchemeHandler::NowMs() {
    static QElapsedTimer clock;
    if (!clock.isValid())
        clock.start();
    return clock.elapsed();
}

void BridgeSchemeHandler::ForgetStale(const QString& token, qint64 sinceMs) {
    auto it = m_pages.find(token);
    if (it != m_pages.end())
        it->DropStale(sinceMs);
}

int BridgeSchemeHandler::PendingChars(const QString& token) const {
    auto it = m_pages.constFind(token);
    return it == m_pages.constEnd() ? 0 : it->PendingChars();
}

void BridgeSchemeHandler::requestStarted(QWebEngineUrlRequestJob* job) {
    const QUrl url = job->requestUrl();
    const QString origin = job->initiator().toString(QUrl::FullyEncoded);

    // Answer at once; the page does not wait for it.
    auto* body = new QBuffer(job);
    body->setData(QByteArray());
    job->reply(QByteArrayLiteral("text/plain"), body);

    Bridge::Request request;
    if (url.host() != QLatin1String(Bridge::kHost) || !Bridge::ParseRequestPath(url.path(), &request))
        return;
    const QByteArray data = url.query(QUrl::FullyEncoded).toLatin1();
    // Checked before anything is kept: a page unknown or not trusted stores nothing.
    if (data.size() > Bridge::kPartChars || !m_gate || !m_gate(request.token, origin))
        return;
    bool ended = false;
    const QList<QStringList> calls = m_pages[request.token].Add(origin, request, data, NowMs(), &ended);
    if (calls.isEmpty() && !ended)
        return;
    Waiting& w = m_waiting[request.token];
    const bool idle = w.calls.empty();
    for (const QStringList& args : calls)
        Wait(w, WaitingCall{origin, args, false, CallBytes(args)});
    if (ended)
        Wait(w, WaitingCall{origin, {}, true, 0});
    if (!idle)
        return;   // a hand-over is queued already and takes these too
    QPointer<BridgeSchemeHandler> self(this);
    const QString token = request.token;
    QMetaObject::invokeMethod(this, [self, token] {
        if (self)
            self->HandOver(token);
    }, Qt::QueuedConnection);
}

qint64 BridgeSchemeHandler::CallBytes(const QStringList& args) {
    qint64 bytes = 0;
    for (const QString& a : args)
        bytes += qint64(a.size()) * qint64(sizeof(QChar));
    return bytes;
}

void BridgeSchemeHandler::Wait(Waiting& w, WaitingCall call) {
    w.bytes += call.bytes;
    w.calls.push_back(std::move(call));
    // Past either bound the oldest calls go; the marks of ended documents stay, so that
    // their unload is still told.
    while (w.calls.size() > Bridge::kMaxWaitingCalls || w.bytes > Bridge::kMaxWaitingBytes) {
        auto oldest = std::find_if(w.calls.begin(), w.calls.end(), [](const WaitingCall& c) { return !c.ended; });
        if (oldest == w.calls.end() || std::next(oldest) == w.calls.end())
            break;   // only the call just added (or marks) left: it stays
        w.bytes -= oldest->bytes;
        w.calls.erase(oldest);
        static long long dropped = 0;
        qCWarning(lcBridge, "bridge: calls waiting for the host over the bound: dropped the oldest call "
                            "(%lld dropped in all)", ++dropped);
    }
}

void BridgeSchemeHandler::SetHeldForTests(bool held) {
    m_held = held;
    if (held)
        return;
    for (auto it = m_waiting.cbegin(); it != m_waiting.cend(); ++it) {
        QPointer<BridgeSchemeHandler> self(this);
        const QString token = it.key();
        QMetaObject::invokeMethod(this, [self, token] {
            if (self)
                self->HandOver(token);
        }, Qt::QueuedConnection);
    }
}

void BridgeSchemeHandler::HandOver(const QString& token) {
    if (m_held)
        return;
    QPointer<BridgeSchemeHandler> self(this);
    // Calls that arrive while one is handled join the same list and are taken in this pass.
    for (;;) {
        auto it = m_waiting.find(token);
        if (it == m_waiting.end() || it->calls.empty()) {
            if (it != m_waiting.end())
                m_waiting.erase(it);
            return;
        }
        WaitingCall call = std::move(it->calls.front());
        it->calls.pop_front();
        it->bytes -= call.bytes;
        if (call.ended) {
            if (m_ended)
                m_ended(token);
        } else if (m_callback) {
            m_callback(token, call.origin, call.args);
        }
        if (!self)
            return;
    }
}

int BridgeSchemeHandler::WaitingCalls(const QString& token) const {
    auto it = m_waiting.constFind(token);
    return it == m_waiting.constEnd() ? 0 : int(it->calls.size());
}
