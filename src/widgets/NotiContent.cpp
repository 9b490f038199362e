/*
 * Splits the content text into the strings to draw, one per row, by running QTextLayout until the
 * box is full or the text ends. Offsets from the layout index the normalised text, not the
 * caller's. Empty text or a box without area gives an empty list.
 */
#include "widgets/NotiContent.h"

#include <QFontMetrics>
#include <QTextLayout>
#include <QTextOption>

#include <algorithm>

namespace {

QString NormaliseBreaks(QString text)
{
    // Pairs go first; otherwise CR and LF would each become a break and add an empty row.
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    text.replace(QLatin1Char('\n'), QChar::LineSeparator);
    return text;
}

} // namespace

QStringList NotiContentLines(const QString& text, const QFont& font, int width, int height)
{
    QStringList lines;
    if (text.isEmpty() || width <= 0 || height <= 0)
        return lines;
    const QFontMetrics fm(font);
    const QString laid = NormaliseBreaks(text);
    QTextOption option(Qt::AlignLeft | Qt::AlignTop);
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    option.setTabStopDistance(8.0 * fm.averageCharWidth());

    QTextLayout layout(laid, font);
    layout.setTextOption(option);
    // Lines that fit whole; a box lower than one line still shows its first line, clipped.
    const int maxLines = std::max(1, height / std::max(1, fm.lineSpacing()));

    layout.beginLayout();
    for (;;) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        line.setLineWidth(width);
        const int start = line.textStart();
        // True at the last row that fits: height 50 with line spacing 16 gives maxLines 3, reached
        // when two lines are stored.
        if (lines.size() == maxLines - 1 && start + line.textLength() < laid.size()) {
            // Text remains: the last line takes what is left and ends in an ellipsis.
            QString rest = laid.mid(start);
            rest.replace(QChar::LineSeparator, QLatin1Char(' '));
            lines.push_back(fm.elidedText(rest, Qt::ElideRight, width));
            break;
        }
        QString piece = laid.mid(start, line.textLength());
        // The separator that ended the line is not drawn; a blank line becomes an empty string and
        // keeps its row.
        while (!piece.isEmpty() && piece.back() == QChar::LineSeparator)
            piece.chop(1);
        lines.push_back(piece);
        if (lines.size() == maxLines)
            break;
    }
    layout.endLayout();
    return lines;
}
