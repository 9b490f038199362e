#pragma once
// The rules of the /api/alert request: which topic, which payload, which callers.
// Plain functions, no network.

#include <QByteArray>
#include <QMap>
#include <QString>

namespace otide::service {

// Largest packet the service publishes; larger requests are refused, not cut.
inline constexpr int kMaxPacketBytes = 64 * 1024;

struct AlertTarget {
    bool ok = false;
    QString topic;
    QString error;
};

// "/WL/<mqid>/<mbr>" (to=member, the default), "/WL/<mqid>" (to=service), "/WL" (to=common).
// The member number must be decimal digits; it is written as the client writes it (%d).
AlertTarget alertTopic(const QString& to, const QString& mbr, const QString& mqid);

// The service word ends up inside topics, so MQTT wildcards and level separators are refused.
bool isValidServiceWord(const QString& mqid);

// Query string (as sent, percent-encoded) to decoded values; "+" reads as a blank as in
// form encoding; the first occurrence of a key wins. Values are UTF-8 bytes.
QMap<QString, QByteArray> parseQuery(const QByteArray& rawQuery);

// The packet: the request body when it has any text, else the "pkt" parameter. Returns
// UTF-8 with invalid sequences replaced; empty with *error set when there is nothing to
// send or it is too large.
QByteArray alertPayload(const QByteArray& body, const QByteArray& pktParam, QString* error);

// A browser request from another site must not publish: when an Origin header is present,
// its host and port must be the ones the request was sent to (Host header).
bool originAllowed(const QByteArray& origin, const QByteArray& host);

}  // namespace otide::service
