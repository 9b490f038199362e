/*
 * Connects the HTTP server to the alert rules, the publisher and the page catalog. Alert requests
 * pass through handleAlert, which stops at the first failed check and publishes only at the end;
 * requests that match no API route fall to handlePage. API answers are JSON, page errors plain
 * text or HTML. The handlers keep no state between requests and reach the broker only through the
 * AlertSink.
 */
#include "ServiceRoutes.h"

#include "AlertRequest.h"
#include "MqttPublisher.h"
#include "PageCatalog.h"

#include <QFile>
#include <QHttpServer>
#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QHttpServerResponse>
#include <QJsonObject>
#include <QUrl>

namespace otide::service {

namespace {
using Status = QHttpServerResponder::StatusCode;

// Header names are compared without regard to case, as HTTP requires. The first match wins, and a
// missing header reads the same as an empty one.
QByteArray header(const QHttpServerRequest& req, const QByteArray& name)
{
    for (const auto& h : req.headers()) {
        if (h.first.compare(name, Qt::CaseInsensitive) == 0)
            return h.second;
    }
    return {};
}

QHttpServerResponse jsonError(const QString& why, Status status)
{
    return QHttpServerResponse(QJsonObject{{"ok", false}, {"error", why}}, status);
}

// The service word comes from the installer of the routes, not from the request, so a caller
// chooses only the kind of target and the member.
QHttpServerResponse handleAlert(const QHttpServerRequest& req, AlertSink& sink, const QString& mqid)
{
    const auto method = req.method();
    if (method != QHttpServerRequest::Method::Get && method != QHttpServerRequest::Method::Post)
        return jsonError(QStringLiteral("use GET or POST"), Status::MethodNotAllowed);
    if (!originAllowed(header(req, "Origin"), header(req, "Host")))
        return jsonError(QStringLiteral("cross-site requests are not accepted"), Status::Forbidden);

    // The query has to stay encoded until parseQuery has split it: decoded earlier, a "%26" inside
    // a packet would become "&" and cut the value short.
    const auto query = parseQuery(req.url().query(QUrl::FullyEncoded).toLatin1());
    const AlertTarget target = alertTopic(QString::fromUtf8(query.value(QStringLiteral("to"))),
                                          QString::fromUtf8(query.value(QStringLiteral("mbr"))), mqid);
    if (!target.ok)
        return jsonError(target.error, Status::BadRequest);

    QString why;
    const QByteArray payload = alertPayload(req.body(), query.value(QStringLiteral("pkt")), &why);
    // An empty payload means that alertPayload refused the request and has filled in why. A body
    // above the limit answers 413; a request with no packet at all answers 400.
    if (payload.isEmpty())
        return jsonError(why, payload.isEmpty() && req.body().size() > kMaxPacketBytes
                                  ? Status::PayloadTooLarge : Status::BadRequest);
    if (!sink.publish(target.topic, payload, &why))
        return jsonError(QStringLiteral("broker: ") + why, Status::ServiceUnavailable);
    return QHttpServerResponse(QJsonObject{{"ok", true}, {"topic", target.topic}});
}

QHttpServerResponse handlePage(const QHttpServerRequest& req)
{
    const auto method = req.method();
    if (method != QHttpServerRequest::Method::Get && method != QHttpServerRequest::Method::Head)
        return QHttpServerResponse("text/plain; charset=utf-8", "method not allowed\n",
                                   Status::MethodNotAllowed);
    const PageLookup page = lookupPage(req.url().path());
    switch (page.kind) {
    case PageLookup::Kind::Redirect: {
        QHttpServerResponse r(Status::Found);
        r.addHeader("Location", page.resource.toUtf8());
        return r;
    }
    case PageLookup::Kind::Page: {
        QFile f(page.resource);
        if (f.open(QIODevice::ReadOnly)) {
            QHttpServerResponse r(page.mime, f.readAll());
            // no-cache lets a browser store the page but makes it ask again before reuse, so pages
            // from an updated service show up.
            r.addHeader("Cache-Control", "no-cache");
            // The pages drive the desktop program: no other site may frame them.
            if (page.mime.startsWith("text/html"))
                r.addHeader("Content-Security-Policy", "frame-ancestors 'self'");
            return r;
        }
        // A resource that was found but cannot be opened leaves the switch here and gets the same
        // 404 as an unknown path.
        break;
    }
    case PageLookup::Kind::NotFound:
        break;
    }
    return QHttpServerResponse("text/html; charset=utf-8",
                               QStringLiteral("<!DOCTYPE html><meta charset=\"utf-8\">"
                                              "<title>404</title><p>페이지를 찾을 수 없습니다.</p>")
                                   .toUtf8(),
                               Status::NotFound);
}
}  // namespace

// The handlers hold the sink by reference, so it must outlive the server's use of them; the
// service word is copied into its handler.
void installRoutes(QHttpServer& server, AlertSink& sink, const QString& mqid)
{
    server.route("/api/health", [&sink](const QHttpServerRequest&) {
        // "ok" only says that the service answers; the state of the broker link is in "broker", so
        // an outage still gives a successful reply.
        return QHttpServerResponse(QJsonObject{{"ok", true}, {"broker", sink.isConnected()}});
    });
    // No method is named here, so handleAlert itself turns away others with a JSON error.
    server.route("/api/alert", [&sink, mqid](const QHttpServerRequest& req) {
        return handleAlert(req, sink, mqid);
    });
    server.setMissingHandler([](const QHttpServerRequest& req, QHttpServerResponder&& responder) {
        handlePage(req).write(std::move(responder));
    });
}

}  // namespace otide::service
