#pragma once
// Packet text to and from code page 949 bytes.

#include <QByteArray>
#include <QString>

// Code page 949 bytes to text; every byte that does not start a valid character becomes U+FFFD.
QString DecodeAnsi(const char* bytes, qsizetype count);

// Text to code page 949; every character the code page lacks (and every lone surrogate)
// becomes exactly one "?". No NUL is added.
QByteArray EncodeAnsi(const QString& text);
