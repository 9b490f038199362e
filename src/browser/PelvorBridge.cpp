#include "browser/PelvorBridge.h"

#include "core/Settings.h"

#include <QBuffer>
#include <QJsonArray>
#include <QJsonDocument>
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
// XMLHttpRequest or JSON later cannot redirect the calls. The callback of a call, like every
// argument that is not a string, travels as an empty string.
const char kPrelude[] = R"JS((function(root) {
  var base = "pelvor://bridge/" + "%TOKEN%" + "/";
  var XHR = root.XMLHttpRequest, open = XHR.prototype.open, send = XHR.prototype.send;
  var apply = Reflect.apply, encode = encodeURIComponent, stringify = JSON.stringify;
  var PART = %PART%, MAXPARTS = %MAXPARTS%;
  var queue = [], head = 0, busy = false;
  function request(url) {
    var x = new XHR();
    try { apply(open, x, ["GET", url, false]); apply(send, x, []); } catch (e) {}
  }
  function deliver(data) {
    var parts = [], at = 0;
    while (at < data.length) {
      var end = at + PART;
      if (end >= data.length) end = data.length;
      else if (data.charAt(end - 1) === "%") end -= 1;
      else if (data.charAt(end - 2) === "%") end -= 2;
      parts[parts.length] = data.substring(at, end);
      at = end;
    }
    if (parts.length > MAXPARTS) return;
    for (var i = 0; i < parts.length; ++i) request(base + i + "/" + parts.length + "?" + parts[i]);
  }
  function flush() {
    if (busy) return;
    busy = true;
    try {
      while (head < queue.length) { var d = queue[head]; queue[head++] = undefined; deliver(d); }
      queue = []; head = 0;
    } finally { busy = false; }
  }
  function text(v) { return typeof v === "string" ? v : ""; }
  Object.defineProperty(root, "__pelvorJsPacket", { value: function(str) {
    var first = text(str);
    if (first === "") return undefined;
    var args = [first];
    for (var i = 1; i < arguments.length; ++i) args[i] = text(arguments[i]);
    queue[queue.length] = encode(stringify(args));
    flush();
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
    const QString base = Settings::WebBaseUrl();
    QStringList out;
    for (const QString& u : {base, Settings::ReadText(QStringLiteral("URL"), base)}) {
        const QString o = OriginOf(QUrl(u.trimmed()));
        if (o != QLatin1String("null") && !out.contains(o))
            out << o;
    }
    return out;
}

bool IsTrustedOrigin(const QString& origin, const QStringList& trusted) {
    // The engine's origin of the caller, normalised the same way as the trusted ones.
    const QString o = OriginOf(QUrl(origin));
    return o != QLatin1String("null") && trusted.contains(o);
}

bool DecodeCall(const QByteArray& encoded, QStringList* args) {
    QJsonParseError err{};
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromPercentEncoding(encoded), &err);
    if (err.error != QJsonParseError::NoError || !doc.isArray())
        return false;
    args->clear();
    for (const QJsonValue& v : doc.array())
        *args << (v.isString() ? v.toString() : QString());
    return !args->isEmpty();
}

bool CallAssembler::Add(const QString& path, const QByteArray& encodedQuery, QString* token, QStringList* args) {
    // path: "/<token>/<part>/<parts>"
    const QStringList segs = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (segs.size() != 3)
        return false;
    bool okPart = false, okParts = false;
    const int part = segs[1].toInt(&okPart);
    const int parts = segs[2].toInt(&okParts);
    const QString& tok = segs[0];
    if (!okPart || !okParts || parts < 1 || parts > kMaxCallParts || part < 0 || part >= parts
        || encodedQuery.size() > kPartChars) {
        m_pending.remove(tok);
        return false;
    }
    if (parts == 1) {
        m_pending.remove(tok);
        *token = tok;
        return DecodeCall(encodedQuery, args);
    }
    Pending& p = m_pending[tok];
    if (part == 0) {
        p = Pending{};
        p.parts = parts;
    } else if (part != p.next || parts != p.parts) {
        m_pending.remove(tok);
        return false;
    }
    p.data += encodedQuery;
    p.next = part + 1;
    if (p.next < p.parts)
        return false;
    const QByteArray data = p.data;
    m_pending.remove(tok);
    *token = tok;
    return DecodeCall(data, args);
}

void CallAssembler::Forget(const QString& token) { m_pending.remove(token); }

}  // namespace Bridge

BridgeSchemeHandler::BridgeSchemeHandler(Callback callback, QObject* parent)
    : QWebEngineUrlSchemeHandler(parent), m_callback(std::move(callback)) {}

void BridgeSchemeHandler::requestStarted(QWebEngineUrlRequestJob* job) {
    const QUrl url = job->requestUrl();
    const QString origin = job->initiator().toString(QUrl::FullyEncoded);
    const bool isBridge = url.host() == QLatin1String(Bridge::kHost);
    const QString path = url.path();
    const QByteArray query = url.query(QUrl::FullyEncoded).toLatin1();

    // Answer at once: the page waits for the reply before it goes on.
    auto* body = new QBuffer(job);
    body->setData(QByteArray());
    job->reply(QByteArrayLiteral("text/plain"), body);

    QString token;
    QStringList args;
    if (!isBridge || !m_assemblers[origin].Add(path, query, &token, &args))
        return;
    QPointer<BridgeSchemeHandler> self(this);
    QMetaObject::invokeMethod(this, [self, token, origin, args] {
        if (self && self->m_callback)
            self->m_callback(token, origin, args);
    }, Qt::QueuedConnection);
}
