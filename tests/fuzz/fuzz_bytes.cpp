// Arbitrary bytes through both byte constructors, with the round trips that must hold.

#include "FuzzInput.h"
#include "PacketChecks.h"
#include "core/Packet.h"

#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const char* bytes = reinterpret_cast<const char*>(data);
    const qsizetype count = static_cast<qsizetype>(size);
    const void* nulAt = std::memchr(bytes, 0, size);
    const qsizetype len = nulAt ? static_cast<const char*>(nulAt) - bytes : count;
    const QByteArray head(bytes, len);   // what the constructors read: up to the first NUL

    // Code page 949.
    const CPacket ansi = CPacket::FromAnsi(bytes, count);
    const QString a = ansi.GetText();
    FUZZ_CHECK(!a.contains(QChar(0)));
    FUZZ_CHECK(a.size() <= len);   // one or two bytes per character
    bool ascii = true;
    for (char c : head) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
    if (ascii) FUZZ_CHECK(a == QString::fromLatin1(head));
    if (!a.contains(QChar(QChar::ReplacementCharacter))) {
        // Cleanly decoded bytes encode back to themselves.
        FUZZ_CHECK(ansi.ToAnsi() == head + '\0');
    }
    fuzzcheck::Ansi(ansi);
    fuzzcheck::ScriptText(ansi);

    // UTF-8.
    const CPacket utf8 = CPacket::FromUtf8(bytes, count);
    const QString u = utf8.GetText();
    FUZZ_CHECK(u == QString::fromUtf8(head));
    if (!u.contains(QChar(QChar::ReplacementCharacter))) FUZZ_CHECK(u.toUtf8() == head);
    fuzzcheck::Ansi(utf8);
    fuzzcheck::ScriptText(utf8);

    // A shorter count reads only that much; nothing and a null pointer read as empty text.
    const qsizetype part = count / 2;
    const qsizetype partLen = part < len ? part : len;
    FUZZ_CHECK(CPacket::FromUtf8(bytes, part).GetText() == QString::fromUtf8(bytes, partLen));
    FUZZ_CHECK(CPacket::FromAnsi(bytes, part).GetText().size() <= partLen);
    FUZZ_CHECK(CPacket::FromAnsi(bytes, 0).GetText().isEmpty());
    FUZZ_CHECK(CPacket::FromAnsi(nullptr, count).GetText().isEmpty());
    FUZZ_CHECK(CPacket::FromUtf8(bytes, -count - 1).GetText().isEmpty());
    return 0;
}
