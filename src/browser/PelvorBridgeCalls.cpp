// The page's side of a bridge request: its path, its batch of calls, and the order the calls
// are handed over in (PelvorBridge.h says the rules).
#include "browser/PelvorBridge.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace Bridge {

// Empty segments are skipped, so "/t/d/7/0/2" splits into five: token t, doc d, sequence 7, part 0
// of 2. Parts count from zero, and out is written only when the whole path passes.
bool ParseRequestPath(const QString& path, Request* out) {
    const QStringList segs = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (segs.size() != 5 || segs[1].size() > 64)
        return false;
    bool okSeq = false, okPart = false, okParts = false;
    Request r;
    r.token = segs[0];
    r.doc = segs[1];
    r.seq = segs[2].toLongLong(&okSeq);
    r.part = segs[3].toInt(&okPart);
    r.parts = segs[4].toInt(&okParts);
    if (!okSeq || !okPart || !okParts || r.seq < 0 || r.parts < 1 || r.parts > kMaxCallParts || r.part < 0
        || r.part >= r.parts)
        return false;
    *out = r;
    return true;
}

bool DecodeBatch(const QByteArray& encoded, QList<QStringList>* calls) {
    // Take joins the parts before calling this, so a percent escape cut between two parts is whole
    // again here.
    QJsonParseError err{};
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromPercentEncoding(encoded), &err);
    if (err.error != QJsonParseError::NoError || !doc.isArray())
        return false;
    calls->clear();
    // An entry that is not a filled array is skipped without failing the batch, while a non-string
    // argument becomes a null string so that later arguments keep their places: [["a",1,"b"],[],5]
    // gives one call of three arguments.
    for (const QJsonValue& call : doc.array()) {
        if (!call.isArray() || call.toArray().isEmpty())
            continue;
        QStringList args;
        for (const QJsonValue& v : call.toArray())
            args << (v.isString() ? v.toString() : QString());
        *calls << args;
    }
    return true;
}

QList<QStringList> PageCalls::Add(const QString& origin, const Request& r, const QByteArray& data, qint64 nowMs,
                                  bool* ended) {
    QList<QStringList> out;
    bool end = false;
    const QString key = origin + QLatin1Char(' ') + r.doc;
    if (!m_streams.contains(key) && m_streams.size() >= 64) {
        // A page that made this many documents: forget the quiet ones.
        for (auto it = m_streams.begin(); it != m_streams.end();)
            it = it->parts == 0 && it->ahead.isEmpty() ? m_streams.erase(it) : std::next(it);
    }
    Stream& s = m_streams[key];
    s.lastMs = nowMs;
    if (r.seq < s.next)
        return out;   // seen already, or skipped
    s.highest = qMax(s.highest, r.seq);
    // With next at 3, requests 5 and 4 wait in ahead; when 3 comes, the loop below takes 4 and 5
    // too and leaves next at 6.
    if (r.seq > s.next) {
        if (s.ahead.contains(r.seq))
            return out;
        // m_pending counts the bytes held for all streams together. highest already includes this
        // request, so Skip passes over it as well.
        if (m_pending + data.size() > kMaxPendingChars) {
            Skip(s);
            return out;
        }
        s.ahead.insert(r.seq, Ahead{r, data});
        m_pending += data.size();
        return out;
    }
    Take(s, r, data, &out, &end);
    ++s.next;
    while (!s.ahead.isEmpty() && s.ahead.firstKey() == s.next) {
        const Ahead a = s.ahead.take(s.next);
        // The bytes leave the count before Take, which may add them again as part of an unfinished
        // batch.
        m_pending -= a.data.size();
        Take(s, a.request, a.data, &out, &end);
        ++s.next;
    }
    if (ended)
        *ended = end;
    return out;
}

void PageCalls::Take(Stream& s, const Request& r, const QByteArray& data, QList<QStringList>* out, bool* ended) {
    QList<QStringList> calls;
    if (r.parts == 1 && data == kEndMark) {
        DropPartial(s);
        *ended = true;
        return;
    }
    if (r.parts == 1) {
        DropPartial(s);
        if (DecodeBatch(data, &calls))
            *out << calls;
        return;
    }
    // Part 0 starts a batch afresh; a later part must be the next one and name the same total.
    // After a drop both fields are 0, so leftover parts fail the test below until another part 0
    // comes.
    if (r.part == 0) {
        DropPartial(s);
        s.parts = r.parts;
    } else if (r.part != s.nextPart || r.parts != s.parts) {
        DropPartial(s);
        return;
    }
    if (m_pending + data.size() > kMaxPendingChars) {
        DropPartial(s);
        return;
    }
    s.data += data;
    m_pending += data.size();
    s.nextPart = r.part + 1;
    if (s.nextPart < s.parts)
        return;
    // DropPartial clears s.data, so the batch is copied out first.
    const QByteArray whole = s.data;
    DropPartial(s);
    if (DecodeBatch(whole, &calls))
        *out << calls;
}

void PageCalls::DropPartial(Stream& s) {
    m_pending -= s.data.size();
    s.data.clear();
    s.parts = 0;
    s.nextPart = 0;
}

void PageCalls::Skip(Stream& s) {
    // Over the bound: what waits is lost, and the stream goes on after the highest request
    // seen, so that it never waits for one of those again.
    DropPartial(s);
    for (const Ahead& a : s.ahead)
        m_pending -= a.data.size();
    s.ahead.clear();
    s.next = s.highest + 1;
}

// Any request, even a repeated one, renews lastMs; a stream with nothing waiting is left alone,
// however old.
void PageCalls::DropStale(qint64 sinceMs) {
    for (Stream& s : m_streams)
        if (s.lastMs < sinceMs && (s.parts != 0 || !s.ahead.isEmpty()))
            Skip(s);
}

}  // namespace Bridge
