#pragma once
// The command line as a start packet: the first argument after the program, up to its first
// blank, is the "URI". No argument (or an empty token) leaves the default packet.

#include <QString>
#include <QStringList>

class CPacket;

QString StartUriFromArguments(const QStringList& arguments);   // arguments[0] is the program
void LoadStartPacket(CPacket& packet, const QStringList& arguments);
