#include "core/Packet.h"

#include "core/AnsiText.h"
#include "core/ScriptEscape.h"
#include "core/TextSearch.h"

#include <climits>
#include <cstring>
#include <mutex>

namespace {

constexpr QChar kFullwidthPercent(0xFF05);
const QString kEnd = QStringLiteral("</PKT>");

// Text that enters or leaves a packet is copied, never shared with the caller's string, so
// no two threads ever touch one string's shared data (and thread checkers stay quiet).
QString Unshared(const QString& text) { return QString(text.constData(), text.size()); }

QString RewritePercent(const QString& text) {
    QString out = Unshared(text);
    out.replace(QLatin1Char('%'), kFullwidthPercent);
    return out;
}

// A NUL byte is never part of a multi-byte character in UTF-8 or code page 949, so cutting
// the bytes there gives the same text as converting everything and cutting the result.
qsizetype LengthToNul(const char* bytes, qsizetype count) {
    if (!bytes || count <= 0) return 0;
    const void* nul = std::memchr(bytes, 0, static_cast<size_t>(count));
    return nul ? static_cast<const char*>(nul) - bytes : count;
}

}  // namespace

int WtolSaturating(const QString& text) {
    qsizetype i = 0;
    const qsizetype n = text.size();
    auto isBlank = [](QChar c) {
        const char16_t u = c.unicode();
        return u == ' ' || (u >= 0x09 && u <= 0x0D);
    };
    while (i < n && isBlank(text.at(i))) ++i;
    bool negative = false;
    if (i < n && (text.at(i) == QLatin1Char('-') || text.at(i) == QLatin1Char('+'))) {
        negative = text.at(i) == QLatin1Char('-');
        ++i;
    }
    const qint64 limit = negative ? -static_cast<qint64>(INT_MIN) : INT_MAX;
    qint64 value = 0;
    for (; i < n; ++i) {
        const char16_t u = text.at(i).unicode();
        if (u < '0' || u > '9') break;
        value = value * 10 + (u - '0');
        if (value > limit) value = limit;  // saturate, keep consuming digits
    }
    return static_cast<int>(negative ? -value : value);
}

CPacket::CPacket() : m_text(QStringLiteral("<PKT><GBN>0</GBN></PKT>")) {}

CPacket::CPacket(int gbn)
    : m_text(QStringLiteral("<PKT><GBN>") + QString::number(gbn) + QStringLiteral("</GBN></PKT>")) {}

CPacket::CPacket(const QString& text) : m_text(RewritePercent(text)) {}

CPacket::CPacket(const QString& text, Raw) : m_text(text) {}

CPacket CPacket::FromAnsi(const char* bytes, qsizetype count) {
    return CPacket(DecodeAnsi(bytes, LengthToNul(bytes, count)), Raw{});
}

CPacket CPacket::FromUtf8(const char* bytes, qsizetype count) {
    const qsizetype len = LengthToNul(bytes, count);
    return CPacket(len > 0 ? QString::fromUtf8(bytes, len) : QString(), Raw{});
}

QString CPacket::GetValue(const QString& tag, const QString& def) const {
    const std::lock_guard<std::recursive_mutex> locker(m_lock);
    const QString open = QLatin1Char('<') + tag + QLatin1Char('>');
    const qsizetype openPos = FindText(m_text, open);
    if (openPos < 0) return def;
    const qsizetype start = m_text.indexOf(QLatin1Char('>'), openPos) + 1;
    // The closing mark is searched from the start of the text, not from the value.
    const qsizetype closePos = FindText(m_text, QStringLiteral("</") + tag + QLatin1Char('>'));
    if (closePos < 0) return def;
    if (closePos < start) return QString();
    return QString(m_text.constData() + start, closePos - start);
}

int CPacket::GetInt(const QString& tag, int def) const {
    const std::lock_guard<std::recursive_mutex> locker(m_lock);
    QString value = GetValue(tag, QString::number(def));
    value.remove(QLatin1Char(','));
    return WtolSaturating(value);
}

void CPacket::AddValue(const QString& tag, const QString& value) {
    const std::lock_guard<std::recursive_mutex> locker(m_lock);
    const qsizetype end = FindText(m_text, kEnd);
    if (end < 0) return;
    m_text.insert(end, QLatin1Char('<') + tag + QLatin1Char('>') + value + QStringLiteral("</") + tag +
                           QLatin1Char('>'));
}

void CPacket::AddInt(const QString& tag, int value) {
    const std::lock_guard<std::recursive_mutex> locker(m_lock);
    AddValue(tag, QString::number(value));
}

void CPacket::RemoveTag(const QString& tag) {
    const std::lock_guard<std::recursive_mutex> locker(m_lock);
    const QString open = QLatin1Char('<') + tag + QLatin1Char('>');
    // Every copy of the element starts with the opening mark, so none starts before its first.
    const qsizetype openPos = FindText(m_text, open);
    if (openPos < 0) return;
    const QString close = QStringLiteral("</") + tag + QLatin1Char('>');
    // The value as GetValue reads it (its default here being the empty text).
    const qsizetype start = m_text.indexOf(QLatin1Char('>'), openPos) + 1;
    const qsizetype closePos = FindText(m_text, close);
    const QStringView value = closePos < start ? QStringView() : QStringView(m_text).mid(start, closePos - start);
    QString element;
    element.reserve(open.size() + value.size() + close.size());
    element.append(open).append(value).append(close);
    const qsizetype len = element.size();
    qsizetype at = FindText(m_text, element, openPos);
    if (at < 0) return;
    // Left to right, non-overlapping, compacting in place: the search reads only the part
    // not yet moved.
    char16_t* const t = reinterpret_cast<char16_t*>(m_text.data());
    const qsizetype n = m_text.size();
    qsizetype write = at;
    qsizetype read = at + len;
    for (;;) {
        const qsizetype next = FindText(QStringView(t, n), element, read);
        const qsizetype stop = next < 0 ? n : next;
        std::memmove(t + write, t + read, static_cast<size_t>(stop - read) * sizeof(char16_t));
        write += stop - read;
        if (next < 0) break;
        read = next + len;
    }
    m_text.truncate(write);
}

void CPacket::SetValue(const QString& tag, const QString& value) {
    const std::lock_guard<std::recursive_mutex> locker(m_lock);
    RemoveTag(tag);
    AddValue(tag, value);
}

void CPacket::SetInt(const QString& tag, int value) {
    const std::lock_guard<std::recursive_mutex> locker(m_lock);
    RemoveTag(tag);
    AddInt(tag, value);
}

void CPacket::CopyStartup(const CPacket& source) {
    // Read the source before taking this packet's lock, so two packets' locks are never
    // held together.
    const QString startupTag = QStringLiteral("STARTUP");
    if (!source.Contains(startupTag)) return;
    const QString value = source.GetValue(startupTag, QString());
    const std::lock_guard<std::recursive_mutex> locker(m_lock);
    SetValue(startupTag, value);
}

bool CPacket::Contains(const QString& text) const {
    const std::lock_guard<std::recursive_mutex> locker(m_lock);
    return m_text.contains(text);
}

QString CPacket::GetText() const {
    const std::lock_guard<std::recursive_mutex> locker(m_lock);
    return Unshared(m_text);
}

void CPacket::SetText(const QString& text) {
    QString rewritten = RewritePercent(text);
    const std::lock_guard<std::recursive_mutex> locker(m_lock);
    m_text = std::move(rewritten);
}

QString CPacket::GetScriptText() const {
    const std::lock_guard<std::recursive_mutex> locker(m_lock);
    return ScriptEscape(m_text);
}

QByteArray CPacket::ToAnsi() const {
    const std::lock_guard<std::recursive_mutex> locker(m_lock);
    QByteArray bytes = EncodeAnsi(m_text);
    bytes.append('\0');
    return bytes;
}
