#pragma once
// Packet text made fit for a double-quoted script string literal.

#include <QString>

// The text with a backslash before every backslash and double quote, and with line feeds and
// carriage returns written as "\n" and "\r" (a raw carriage return would end the literal).
QString ScriptEscape(const QString& text);
