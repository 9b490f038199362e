/*
 * Registers HTTP routes through which a test watches and steers pages. The handlers share one
 * State: the log route collects what is posted to it, while the send and close routes queue work
 * under a page name until the cmd route hands it over and clears it. The cookie pair records
 * request headers in the same State; the redirect keeps nothing.
 */
#include "TestHooks.h"

#include <QHash>
#include <QHttpServer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QStringList>
#include <QUrl>
#include <QUrlQuery>

namespace otide::service {
namespace {
struct State {
    QJsonArray log;                       // {page, fn, text, t}
    QHash<QString, QStringList> pending;  // page name -> packets to send
    QSet<QString> closing;                // pages to call window.close()
    QStringList cookies;                  // Cookie header of each /api/test/cookie request
};
// Built on first use and kept until the process ends. It has no lock, because the handlers run on
// the server's one thread.
State& state() {
    static State s;
    return s;
}
// Bounds the log's memory: entry 20001 is dropped though its post still answers ok, until a DELETE
// empties the log.
constexpr int kLogLimit = 20000;
}  // namespace

void installTestHooks(QHttpServer& server)
{
    using Method = QHttpServerRequest::Method;
    server.route("/api/test/enabled", [] { return QHttpServerResponse(QJsonObject{{"ok", true}}); });

    server.route("/api/test/log", [](const QHttpServerRequest& req) {
        State& s = state();
        if (req.method() == Method::Post) {
            // A body that is not a JSON object becomes an empty object and is still logged as one
            // entry.
            const QJsonObject entry = QJsonDocument::fromJson(req.body()).object();
            if (s.log.size() < kLogLimit)
                s.log.append(entry);
            return QHttpServerResponse(QJsonObject{{"ok", true}});
        }
        if (req.method() == Method::Delete) {
            s.log = QJsonArray();
            return QHttpServerResponse(QJsonObject{{"ok", true}});
        }
        // Any other method reads the whole log and leaves it in place.
        return QHttpServerResponse(QJsonObject{{"entries", s.log}});
    });

    server.route("/api/test/send", [](const QHttpServerRequest& req) {
        const QString page = QUrlQuery(req.url()).queryItemValue(QStringLiteral("page"));
        // The first packet for a page creates its list; later ones queue behind it in order.
        state().pending[page].append(QString::fromUtf8(req.body()));
        return QHttpServerResponse(QJsonObject{{"ok", true}});
    });

    server.route("/api/test/close", [](const QHttpServerRequest& req) {
        state().closing.insert(QUrlQuery(req.url()).queryItemValue(QStringLiteral("page")));
        return QHttpServerResponse(QJsonObject{{"ok", true}});
    });

    // A page opened here gets a lasting cookie (?set=value), as a log-in would; every visit
    // records the cookies the browser sent, read back with /api/test/sentcookies.
    server.route("/api/test/cookie", [](const QHttpServerRequest& req) {
        // Noted before the reply sets anything, so a browser's first visit adds an empty string.
        state().cookies.append(QString::fromUtf8(req.value("Cookie")));
        QHttpServerResponse resp(QByteArrayLiteral("text/html"),
                                 QByteArrayLiteral("<html><head><title>cookie</title></head><body>ok</body></html>"));
        const QString value = QUrlQuery(req.url()).queryItemValue(QStringLiteral("set"));
        if (!value.isEmpty())
            resp.addHeader("Set-Cookie", "otide_test=" + value.toUtf8() + "; Max-Age=86400; Path=/");
        return resp;
    });
    server.route("/api/test/sentcookies", [] {
        return QHttpServerResponse(QJsonObject{{"cookies", QJsonArray::fromStringList(state().cookies)}});
    });

    // Any real service redirects somewhere; tests send windows through this one
    // (/redir?to=<address>) to see where a redirect may lead.
    server.route("/redir", [](const QHttpServerRequest& req) {
        // The query is split before decoding, so a "%26" inside the target comes back as "&"
        // without cutting the address short.
        const QUrl to(QUrlQuery(req.url()).queryItemValue(QStringLiteral("to"), QUrl::FullyDecoded),
                      QUrl::StrictMode);
        if (!to.isValid() || to.isRelative())
            return QHttpServerResponse(QHttpServerResponder::StatusCode::BadRequest);
        QHttpServerResponse resp(QHttpServerResponder::StatusCode::Found);
        resp.addHeader("Location", to.toEncoded());
        return resp;
    });

    server.route("/api/test/cmd", [](const QHttpServerRequest& req) {
        const QString page = QUrlQuery(req.url()).queryItemValue(QStringLiteral("page"));
        // Taking removes the list: after two sends, one poll gets both packets and the next gets
        // none.
        const QStringList packets = state().pending.take(page);
        // True only if a close was queued, so repeated requests before a poll close the page once.
        const bool close = state().closing.remove(page);
        return QHttpServerResponse(QJsonObject{{"packets", QJsonArray::fromStringList(packets)},
                                               {"close", close}});
    });
}

}  // namespace otide::service
