/*
 * Turns the raw parts of an alert request into what is to be published, or into a reason for
 * refusing it. The functions share no state: parseQuery splits the query into values, alertTopic
 * and alertPayload judge strings of that kind, and originAllowed compares two header values. A
 * refusal comes back as a value (ok left false, an empty payload or false), so the caller must
 * look at it before publishing.
 */
#include "AlertRequest.h"

#include <QRegularExpression>
#include <QUrl>

namespace otide::service {

// The length limit counts UTF-16 units. An empty word is refused because it would leave an empty
// topic level, as in "/WL//5".
bool isValidServiceWord(const QString& mqid)
{
    if (mqid.isEmpty() || mqid.size() > 64)
        return false;
    for (QChar c : mqid) {
        if (c == QLatin1Char('/') || c == QLatin1Char('+') || c == QLatin1Char('#') || c.isSpace()
            || c.unicode() < 0x20)
            return false;
    }
    return true;
}

AlertTarget alertTopic(const QString& to, const QString& mbr, const QString& mqid)
{
    AlertTarget t;
    if (!isValidServiceWord(mqid)) {
        t.error = QStringLiteral("invalid service word");
        return t;
    }
    if (to.isEmpty() || to == QLatin1String("member")) {
        // Nine digits at most keep toInt() within range, and the conversion drops leading zeros:
        // "0042" ends the topic with "/42".
        static const QRegularExpression digits(QStringLiteral("^[0-9]{1,9}$"));
        if (!digits.match(mbr).hasMatch()) {
            t.error = QStringLiteral("mbr must be a member number");
            return t;
        }
        t.topic = QStringLiteral("/WL/%1/%2").arg(mqid).arg(mbr.toInt());
    } else if (to == QLatin1String("service")) {
        t.topic = QStringLiteral("/WL/%1").arg(mqid);
    } else if (to == QLatin1String("common")) {
        t.topic = QStringLiteral("/WL");
    } else {
        t.error = QStringLiteral("to must be member, service or common");
        return t;
    }
    t.ok = true;
    return t;
}

QMap<QString, QByteArray> parseQuery(const QByteArray& rawQuery)
{
    QMap<QString, QByteArray> out;
    const auto decode = [](QByteArray s) {
        // This must come before percent decoding, so that an encoded plus survives: "a%2Bb+c"
        // becomes "a+b c".
        s.replace('+', ' ');
        return QByteArray::fromPercentEncoding(s);
    };
    for (const QByteArray& item : rawQuery.split('&')) {
        if (item.isEmpty())
            continue;
        const int eq = item.indexOf('=');
        const QString key = QString::fromUtf8(decode(eq < 0 ? item : item.left(eq)));
        const QByteArray value = eq < 0 ? QByteArray() : decode(item.mid(eq + 1));
        if (!out.contains(key))
            out.insert(key, value);
    }
    return out;
}

QByteArray alertPayload(const QByteArray& body, const QByteArray& pktParam, QString* error)
{
    // Trimming only decides whether there is any text; the chosen bytes keep their surrounding
    // blanks.
    const QByteArray raw = body.trimmed().isEmpty() ? pktParam : body;
    if (raw.trimmed().isEmpty()) {
        if (error)
            *error = QStringLiteral("no packet: send it as the body or the pkt parameter");
        return {};
    }
    if (raw.size() > kMaxPacketBytes) {
        if (error)
            *error = QStringLiteral("packet larger than %1 bytes").arg(kMaxPacketBytes);
        return {};
    }
    return QString::fromUtf8(raw).toUtf8();
}

bool originAllowed(const QByteArray& origin, const QByteArray& host)
{
    if (origin.isEmpty())
        return true;
    const QUrl o(QString::fromLatin1(origin));
    if (!o.isValid() || o.host().isEmpty() || host.isEmpty())
        return false;
    const int defPort = o.scheme() == QLatin1String("https") ? 443 : 80;
    const QUrl h(QStringLiteral("http://") + QString::fromLatin1(host));
    if (!h.isValid() || h.host().isEmpty())
        return false;
    return o.host().compare(h.host(), Qt::CaseInsensitive) == 0
        && o.port(defPort) == h.port(80);
}

}  // namespace otide::service
