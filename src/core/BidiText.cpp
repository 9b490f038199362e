/*
 * Filters text by UTF-16 unit; each control is a single unit, so surrogate pairs stay whole.
 */
#include "core/BidiText.h"

namespace BidiText {

bool IsControl(char16_t c) {
    return (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069) || c == 0x200E ||
           c == 0x200F || c == 0x061C;
}

QString WithoutControls(const QString& text) {
    qsizetype i = 0;
    while (i < text.size() && !IsControl(text.at(i).unicode())) ++i;
    if (i == text.size()) return text;
    // The first i units hold no control, so filtering starts at i.
    QString out = text.left(i);
    for (; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (!IsControl(c.unicode())) out.append(c);
    }
    return out;
}

}  // namespace BidiText
