/*
 * Runs BidiText::WithoutControls over a table of inputs and expected results: embedding, override,
 * isolate and direction marks vanish, and the text around them stays in order.
 */
#include "core/BidiText.h"

#include <gtest/gtest.h>

TEST(BidiText, ControlsAreDroppedEverythingElseKept) {
    struct Case { const char16_t* in; const char16_t* out; };
    const Case cases[] = {
        {u"T29\u202eevil", u"T29evil"},
        {u"\u202a\u202b\u202c\u202d\u202e", u""},
        {u"a\u2066b\u2067c\u2068d\u2069e", u"abcde"},
        {u"x\u200ey\u200fz\u061c", u"xyz"},
        // Right-to-left letters, joiners and Korean stay as they are.
        {u"\u05e9\u05dc\u05d5\u05dd \u0633\u0644\u0627\u0645", u"\u05e9\u05dc\u05d5\u05dd \u0633\u0644\u0627\u0645"},
        {u"\ud55c\uae00 a\u200db\u200cc", u"\ud55c\uae00 a\u200db\u200cc"},
        {u"", u""},
    };
    for (const Case& c : cases) {
        // Without a length, fromUtf16 stops at the first zero unit, so a case cannot hold an
        // embedded NUL.
        const QString in = QString::fromUtf16(c.in);
        EXPECT_EQ(BidiText::WithoutControls(in), QString::fromUtf16(c.out)) << in.toStdString();
    }
}
