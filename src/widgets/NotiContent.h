#pragma once
// How the notification lays out its content text.

#include <QFont>
#include <QString>
#include <QStringList>

// The content text as drawn: word-wrapped to width, as many lines as fit in height, the last
// one ending in an ellipsis when text remains.
QStringList NotiContentLines(const QString& text, const QFont& font, int width, int height);
