// Arbitrary command lines (arguments split at NUL bytes) through the start packet.

#include "FuzzInput.h"
#include "app/StartArgs.h"
#include "core/Packet.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QString all = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const QStringList args = all.isEmpty() ? QStringList() : all.split(QChar(0));

    const QString uri = StartUriFromArguments(args);
    FUZZ_CHECK(!uri.contains(QLatin1Char(' ')));
    if (args.size() < 2) FUZZ_CHECK(uri.isEmpty());
    else FUZZ_CHECK(args.at(1).contains(uri));

    CPacket packet;
    const QString before = packet.GetText();
    LoadStartPacket(packet, args);
    if (uri.isEmpty()) {
        FUZZ_CHECK(packet.GetText() == before);
    } else {
        // The kind and command come first, so no address can hide them.
        FUZZ_CHECK(packet.GetInt(QStringLiteral("GBN"), 0) == 9000);
        FUZZ_CHECK(packet.GetInt(QStringLiteral("CMD"), 0) == 51);
        if (!uri.contains(QLatin1Char('<')))
            FUZZ_CHECK(packet.GetValue(QStringLiteral("URI"), QString()) == uri);
    }
    (void)packet.GetScriptText();
    return 0;
}
