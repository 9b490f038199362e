#pragma once
// Texts from the broker and from peers are painted by the program itself (notifications,
// message boxes). A bidirectional control character in them (U+202E RIGHT-TO-LEFT OVERRIDE
// and its kin) would reorder what follows it, so "T29\u202eevil" would read "T29live": they
// are dropped before painting. Letters of right-to-left scripts keep their natural order.

#include <QString>

namespace BidiText {

// Embeddings, overrides, isolates and their terminators (U+202A-U+202E, U+2066-U+2069), and
// the marks U+200E, U+200F, U+061C.
bool IsControl(char16_t c);
// The text without those characters (the same text when it has none).
QString WithoutControls(const QString& text);

}  // namespace BidiText
