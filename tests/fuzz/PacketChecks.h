#pragma once
// Invariants every packet keeps, whatever its text.

#include "FuzzInput.h"
#include "core/Packet.h"

namespace fuzzcheck {

// The script text is a double-quoted literal's body: no raw line end or quote, only the four
// escapes, and unescaping gives back the packet text exactly.
inline void ScriptText(const CPacket& packet) {
    const QString script = packet.GetScriptText();
    QString back;
    for (qsizetype i = 0; i < script.size(); ++i) {
        const QChar c = script.at(i);
        FUZZ_CHECK(c != QLatin1Char('\n') && c != QLatin1Char('\r') && c != QLatin1Char('"'));
        if (c != QLatin1Char('\\')) {
            back += c;
            continue;
        }
        FUZZ_CHECK(i + 1 < script.size());
        const QChar e = script.at(++i);
        if (e == QLatin1Char('\\')) back += QLatin1Char('\\');
        else if (e == QLatin1Char('n')) back += QLatin1Char('\n');
        else if (e == QLatin1Char('r')) back += QLatin1Char('\r');
        else if (e == QLatin1Char('"')) back += QLatin1Char('"');
        else FUZZ_CHECK(!"unknown escape");
    }
    FUZZ_CHECK(back == packet.GetText());
}

// Characters code page 949 holds one to one: ASCII and every precomposed Hangul syllable.
inline bool AnsiSafe(const QString& text) {
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (!(u < 0x80 || (u >= 0xAC00 && u <= 0xD7A3))) return false;
    }
    return true;
}

// The code page bytes end in exactly one NUL; text the code page holds comes back unchanged
// (up to its first NUL, where the bytes end); nothing else is lost or invented: each code
// point comes back as itself or as one "?".
inline void Ansi(const CPacket& packet) {
    const QString text = packet.GetText();
    const QByteArray bytes = packet.ToAnsi();
    FUZZ_CHECK(!bytes.isEmpty() && bytes.endsWith('\0'));
    const qsizetype nul = text.indexOf(QChar(0));
    const QString upToNul = nul < 0 ? text : text.left(nul);
    FUZZ_CHECK(bytes.indexOf('\0') == bytes.size() - 1 || nul >= 0);

    const QString back = CPacket::FromAnsi(bytes.constData(), bytes.size()).GetText();
    if (AnsiSafe(upToNul)) FUZZ_CHECK(back == upToNul);

    const QList<uint> want = upToNul.toUcs4();
    const QList<uint> got = back.toUcs4();
    FUZZ_CHECK(want.size() == got.size());
    for (qsizetype i = 0; i < want.size(); ++i) {
        FUZZ_CHECK(got[i] == want[i] || got[i] == uint('?'));
    }
}

}  // namespace fuzzcheck
