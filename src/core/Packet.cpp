#include "core/Packet.h"


#include <cerrno>
#include <climits>
#include <cstring>
#include <iconv.h>
#include <vector>

namespace {

constexpr char kAnsiCodePage[] = "CP949";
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

class Iconv {
public:
    Iconv(const char* to, const char* from) : m_cd(iconv_open(to, from)) {}
    ~Iconv() {
        if (ok()) iconv_close(m_cd);
    }
    Iconv(const Iconv&) = delete;
    Iconv& operator=(const Iconv&) = delete;
    bool ok() const { return m_cd != reinterpret_cast<iconv_t>(-1); }
    iconv_t get() const { return m_cd; }

private:
    iconv_t m_cd;
};

// Code page 949 bytes to text; every byte that does not start a valid character becomes U+FFFD.
QString DecodeAnsi(const char* bytes, qsizetype count) {
    QString out;
    if (count <= 0) return out;
    Iconv cd("UTF-16LE", kAnsiCodePage);
    if (!cd.ok()) return QString::fromLatin1(bytes, count);

    out.reserve(count);
    char* in = const_cast<char*>(bytes);
    const char* const end = bytes + count;
    size_t inLeft = static_cast<size_t>(count);
    std::vector<char> buf(4096);
    while (inLeft > 0) {
        char* const callStart = in;
        char* outPtr = buf.data();
        size_t outLeft = buf.size();
        const size_t rc = iconv(cd.get(), &in, &inLeft, &outPtr, &outLeft);
        const int err = errno;
        const qsizetype produced = static_cast<qsizetype>((buf.size() - outLeft) / 2);
        out.append(reinterpret_cast<const QChar*>(buf.data()), produced);
        if (rc != static_cast<size_t>(-1)) break;
        if (err == E2BIG) continue;
        // glibc steps over some unassigned pairs before it reports them (and may have
        // consumed everything), so the bad character is found again: it starts where the
        // characters converted by this call end (code page 949: one byte below 0x80, else two).
        const char* bad = callStart;
        for (qsizetype k = 0; k < produced && bad < end; ++k)
            bad += static_cast<unsigned char>(*bad) < 0x80 || bad + 1 >= end ? 1 : 2;
        if (bad >= end) break;
        // EILSEQ or an incomplete character at the end: one replacement, skip one byte.
        out.append(QChar(QChar::ReplacementCharacter));
        in = const_cast<char*>(bad) + 1;
        inLeft = static_cast<size_t>(end - in);
        iconv(cd.get(), nullptr, nullptr, nullptr, nullptr);
    }
    return out;
}

// Text to code page 949; every character the code page lacks (and every lone surrogate)
// becomes exactly one "?".
QByteArray EncodeAnsi(const QString& text) {
    std::vector<char32_t> ucs;
    ucs.reserve(static_cast<size_t>(text.size()));
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            ucs.push_back(QChar::surrogateToUcs4(c, text.at(i + 1)));
            ++i;
        } else if (c.isSurrogate()) {
            ucs.push_back(U'?');
        } else {
            ucs.push_back(c.unicode());
        }
    }

    QByteArray out;
    Iconv cd(kAnsiCodePage, "UTF-32LE");
    if (!cd.ok()) {
        for (char32_t u : ucs) out.append(u < 0x80 ? static_cast<char>(u) : '?');
        return out;
    }
    out.reserve(static_cast<qsizetype>(ucs.size()) * 2 + 1);
    char* in = reinterpret_cast<char*>(ucs.data());
    size_t inLeft = ucs.size() * sizeof(char32_t);
    std::vector<char> buf(4096);
    while (inLeft > 0) {
        char* outPtr = buf.data();
        size_t outLeft = buf.size();
        const size_t rc = iconv(cd.get(), &in, &inLeft, &outPtr, &outLeft);
        const int err = errno;
        out.append(buf.data(), static_cast<qsizetype>(buf.size() - outLeft));
        if (rc != static_cast<size_t>(-1)) break;
        if (err == E2BIG) continue;
        out.append('?');
        const size_t skip = inLeft < sizeof(char32_t) ? inLeft : sizeof(char32_t);
        in += skip;
        inLeft -= skip;
        iconv(cd.get(), nullptr, nullptr, nullptr, nullptr);
    }
    return out;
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
    const qsizetype openPos = m_text.indexOf(open);
    if (openPos < 0) return def;
    const qsizetype start = m_text.indexOf(QLatin1Char('>'), openPos) + 1;
    // The closing mark is searched from the start of the text, not from the value.
    const qsizetype closePos = m_text.indexOf(QStringLiteral("</") + tag + QLatin1Char('>'));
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
    const qsizetype end = m_text.indexOf(kEnd);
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
    const QString element = QLatin1Char('<') + tag + QLatin1Char('>') + GetValue(tag, QString()) +
                            QStringLiteral("</") + tag + QLatin1Char('>');
    m_text.remove(element);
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
    QString out;
    out.reserve(m_text.size() + 16);
    for (const QChar c : m_text) {
        switch (c.unicode()) {
        case '\\': out += QLatin1String("\\\\"); break;
        case '\n': out += QLatin1String("\\n"); break;
        // A raw carriage return would end the script string literal and lose the call.
        case '\r': out += QLatin1String("\\r"); break;
        case '"': out += QLatin1String("\\\""); break;
        default: out += c; break;
        }
    }
    return out;
}

QByteArray CPacket::ToAnsi() const {
    const std::lock_guard<std::recursive_mutex> locker(m_lock);
    QByteArray bytes = EncodeAnsi(m_text);
    bytes.append('\0');
    return bytes;
}
