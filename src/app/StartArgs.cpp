/*
 * Turns the first command-line argument into packet fields, leaving the packet untouched when
 * there is none.
 */
#include "app/StartArgs.h"
#include "core/Packet.h"

QString StartUriFromArguments(const QStringList& arguments) {
    if (arguments.size() < 2)
        return {};
    const QString& arg = arguments.at(1);
    // Leading blanks are skipped first: "  abc def" gives i = 2, end = 5 and "abc"; only blanks
    // give "".
    int i = 0;
    while (i < arg.size() && arg.at(i) == QLatin1Char(' '))
        ++i;
    const int end = arg.indexOf(QLatin1Char(' '), i);
    return end < 0 ? arg.mid(i) : arg.mid(i, end - i);
}

void LoadStartPacket(CPacket& packet, const QStringList& arguments) {
    const QString uri = StartUriFromArguments(arguments);
    if (uri.isEmpty())
        return;
    packet.SetInt(QStringLiteral("GBN"), 9000);
    packet.SetInt(QStringLiteral("CMD"), 51);
    packet.SetValue(QStringLiteral("URI"), uri);
}
