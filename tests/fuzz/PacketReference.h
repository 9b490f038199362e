/*
 * Works on a packet as flat text held in a QString, finding elements by plain searches for their
 * marks with no notion of nesting, and converts that text to script and code page 949 form. No
 * state is kept between calls. SetValue is RemoveTag followed by AddValue, and RemoveTag relies on
 * GetValue to learn which element to delete, so a change in how a value is read also changes what
 * is removed and replaced.
 */
#pragma once
// The packet operations as first written: one plain QString call or one character at a time.
// Slow but evidently right; the differential checks hold the fast operations in
// core/ (Packet.cpp, TextSearch.cpp, ScriptEscape.cpp, AnsiText.cpp) to exactly these results.

#include <QByteArray>
#include <QChar>
#include <QString>

#include <cerrno>
#include <iconv.h>
#include <vector>

namespace reference {

inline QString GetValue(const QString& text, const QString& tag, const QString& def) {
    const QString open = QLatin1Char('<') + tag + QLatin1Char('>');
    const qsizetype openPos = text.indexOf(open);
    if (openPos < 0) return def;
    const qsizetype start = text.indexOf(QLatin1Char('>'), openPos) + 1;
    // The closing mark is searched from the start of the text, not from the opening one, so a
    // stray closing mark ahead of the element gives an empty string rather than def.
    const qsizetype closePos = text.indexOf(QStringLiteral("</") + tag + QLatin1Char('>'));
    if (closePos < 0) return def;
    if (closePos < start) return QString();
    return QString(text.constData() + start, closePos - start);
}

inline void AddValue(QString& text, const QString& tag, const QString& value) {
    const qsizetype end = text.indexOf(QStringLiteral("</PKT>"));
    if (end < 0) return;
    text.insert(end, QLatin1Char('<') + tag + QLatin1Char('>') + value + QStringLiteral("</") + tag +
                         QLatin1Char('>'));
}

// Deletes each copy of the element holding the first value: with A holding 1, 2 and 1 again, both
// 1s go and the 2 stays.
inline void RemoveTag(QString& text, const QString& tag) {
    const QString element = QLatin1Char('<') + tag + QLatin1Char('>') + GetValue(text, tag, QString()) +
                            QStringLiteral("</") + tag + QLatin1Char('>');
    text.remove(element);
}

inline void SetValue(QString& text, const QString& tag, const QString& value) {
    // Removal comes first: were the new element already there, it could be the one RemoveTag finds
    // and deletes.
    RemoveTag(text, tag);
    AddValue(text, tag, value);
}

inline QString ScriptText(const QString& text) {
    QString out;
    out.reserve(text.size() + 16);
    for (const QChar c : text) {
        switch (c.unicode()) {
        case '\\': out += QLatin1String("\\\\"); break;
        case '\n': out += QLatin1String("\\n"); break;
        case '\r': out += QLatin1String("\\r"); break;
        case '"': out += QLatin1String("\\\""); break;
        default: out += c; break;
        }
    }
    return out;
}

// Code page 949 bytes plus one NUL; every character the code page lacks (and every lone
// surrogate) becomes one "?".
inline QByteArray ToAnsi(const QString& text) {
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
    iconv_t cd = iconv_open("CP949", "UTF-32LE");
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        for (char32_t u : ucs) out.append(u < 0x80 ? static_cast<char>(u) : '?');
        out.append('\0');
        return out;
    }
    char* in = reinterpret_cast<char*>(ucs.data());
    size_t inLeft = ucs.size() * sizeof(char32_t);
    std::vector<char> buf(4096);
    while (inLeft > 0) {
        char* outPtr = buf.data();
        size_t outLeft = buf.size();
        const size_t rc = iconv(cd, &in, &inLeft, &outPtr, &outLeft);
        // Saved at once, because the append below may allocate and change errno.
        const int err = errno;
        out.append(buf.data(), static_cast<qsizetype>(buf.size() - outLeft));
        if (rc != static_cast<size_t>(-1)) break;
        // A full buffer is no failure: iconv has moved in and inLeft past what it converted, so
        // the next turn goes on from there.
        if (err == E2BIG) continue;
        out.append('?');
        const size_t skip = inLeft < sizeof(char32_t) ? inLeft : sizeof(char32_t);
        in += skip;
        inLeft -= skip;
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
    iconv_close(cd);
    out.append('\0');
    return out;
}

}  // namespace reference
