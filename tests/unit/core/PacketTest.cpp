/*
 * Fixes the observable rules of CPacket: how tagged text is searched, edited and converted to
 * script, code page and UTF-8 forms. Three case tables drive parameterized tests for lookup,
 * integer conversion and edits, and the other tests build their packets directly. Edits are mostly
 * checked by comparing the whole text from GetText, so the place where an element lands matters as
 * much as its value. The last tests cover malformed or very large input and one packet shared by
 * two threads.
 */
#include "core/Packet.h"

#include <gtest/gtest.h>

#include <QDebug>

#include <atomic>
#include <climits>
#include <thread>

namespace {

// Reads up to the terminating NUL as UTF-8, so lone surrogates and embedded NULs have to be added
// by other means in the tests that need them.
QString U(const char* utf8) { return QString::fromUtf8(utf8); }

struct ValueCase {
    const char* text;
    const char* tag;
    const char* def;
    const char* expected;
};

class GetValueTest : public ::testing::TestWithParam<ValueCase> {};

TEST_P(GetValueTest, FollowsSubstringRules) {
    const ValueCase& c = GetParam();
    CPacket p(U(c.text));
    EXPECT_EQ(p.GetValue(U(c.tag), U(c.def)), U(c.expected)) << c.text << " tag " << c.tag;
}

// Lookup takes the first opening mark and the first closing mark in the text, each searched from
// the start. In the "close before open" case the closing mark precedes the opening one, so the
// value is empty, whereas a missing mark gives the default.
INSTANTIATE_TEST_SUITE_P(
    Cases, GetValueTest,
    ::testing::Values(
        ValueCase{"<PKT><GBN>1</GBN></PKT>", "URL", "x", "x"},              // absent
        ValueCase{"<PKT><URL></URL></PKT>", "URL", "x", ""},                // present, empty
        ValueCase{"<PKT><GBN>5</GBN></PKT>", "gbn", "d", "d"},              // case-sensitive
        ValueCase{"<PKT><GBN>5</GBN></PKT>", "BN", "d", "d"},               // exact mark
        ValueCase{"<PKT><A>1</A><A>2</A></PKT>", "A", "d", "1"},            // first wins
        ValueCase{"<PKT><A><B>7</B></A></PKT>", "B", "d", "7"},             // nested
        ValueCase{"<PKT><A><B>7</B></A></PKT>", "A", "d", "<B>7</B>"},
        ValueCase{"<PKT></A><A>1</A></PKT>", "A", "d", ""},                 // close before open
        ValueCase{"<PKT><A>1</PKT>", "A", "d", "d"},                        // no closing mark
        ValueCase{"<PKT><A> 1 </A></PKT>", "A", "d", " 1 "},                // nothing trimmed
        ValueCase{"<PKT><M>가나</M></PKT>", "M", "d", "가나"},
        ValueCase{"", "A", "d", "d"}));

struct IntCase {
    const char* value;  // nullptr: the tag is absent
    int expected;
};

class GetIntTest : public ::testing::TestWithParam<IntCase> {};

TEST_P(GetIntTest, ConvertsLikeWtol) {
    const IntCase& c = GetParam();
    CPacket p;
    // The default packet has an end mark for AddValue to insert before. With a null value nothing
    // is added, so GetInt must fall back to 77.
    if (c.value) p.AddValue(QStringLiteral("N"), U(c.value));
    EXPECT_EQ(p.GetInt(QStringLiteral("N"), 77), c.expected) << (c.value ? c.value : "(absent)");
}

// The default is only for an absent tag: an empty or non-numeric value gives 0. Commas are
// skipped, so "1,234" is 1234, and parsing stops at the first other character after the digits.
// Results beyond the int range are clamped to its ends, and a sign separated from its digits, as
// in "- 5", yields 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, GetIntTest,
    ::testing::Values(IntCase{nullptr, 77}, IntCase{"1,234", 1234}, IntCase{" 12abc", 12},
                      IntCase{"abc", 0}, IntCase{"", 0}, IntCase{"-5", -5}, IntCase{"+8", 8},
                      IntCase{"\t\n 3", 3}, IntCase{"99999999999", INT_MAX},
                      IntCase{"-99999999999", INT_MIN}, IntCase{"2147483647", INT_MAX},
                      IntCase{"-2147483648", INT_MIN}, IntCase{"1,000,000,000,000", INT_MAX},
                      IntCase{"- 5", 0}));

TEST(PacketConstruction, Texts) {
    EXPECT_EQ(CPacket().GetText(), U("<PKT><GBN>0</GBN></PKT>"));
    EXPECT_EQ(CPacket(902).GetText(), U("<PKT><GBN>902</GBN></PKT>"));
    EXPECT_EQ(CPacket(-1).GetText(), U("<PKT><GBN>-1</GBN></PKT>"));
}

// The text constructor and SetText replace the ASCII percent sign with the full-width one, while
// FromUtf8, FromAnsi and AddValue leave it alone. The raw text is pure ASCII, so the same bytes
// serve both decoders.
TEST(PacketPercent, TextConstructorAndSetTextRewriteOthersKeep) {
    const QString raw = U("<PKT><M>50%</M></PKT>");
    const QString rewritten = U("<PKT><M>50％</M></PKT>");
    EXPECT_EQ(CPacket(raw).GetText(), rewritten);

    CPacket p;
    p.SetText(raw);
    EXPECT_EQ(p.GetText(), rewritten);

    const QByteArray utf8 = raw.toUtf8();
    EXPECT_EQ(CPacket::FromUtf8(utf8.constData(), utf8.size()).GetText(), raw);
    EXPECT_EQ(CPacket::FromAnsi(utf8.constData(), utf8.size()).GetText(), raw);

    CPacket added(U("<PKT></PKT>"));
    added.AddValue(QStringLiteral("M"), QStringLiteral("10%"));
    EXPECT_EQ(added.GetText(), U("<PKT><M>10%</M></PKT>"));
}

struct EditCase {
    const char* before;
    const char* op;  // "add", "addint", "remove", "set", "setint"
    const char* tag;
    const char* value;
    const char* after;
};

class EditTest : public ::testing::TestWithParam<EditCase> {};

TEST_P(EditTest, ChangesText) {
    const EditCase& c = GetParam();
    CPacket p(U(c.before));
    const QString op = U(c.op), tag = U(c.tag), value = U(c.value);
    // An op that matches no branch leaves the packet untouched, so a misspelt name shows up only
    // if the case expects a change.
    if (op == "add") p.AddValue(tag, value);
    else if (op == "addint") p.AddInt(tag, value.toInt());
    else if (op == "remove") p.RemoveTag(tag);
    else if (op == "set") p.SetValue(tag, value);
    else if (op == "setint") p.SetInt(tag, value.toInt());
    EXPECT_EQ(p.GetText(), U(c.after)) << c.op << " on " << c.before;
}

// Adding inserts before the first end mark and does nothing without one. Removing takes the first
// element of that tag and every identical copy: with values 1, 1 and 3 both 1s go and 3 stays.
// Setting is a remove followed by an add, so the element moves to the end, as GBN does behind A.
INSTANTIATE_TEST_SUITE_P(
    Cases, EditTest,
    ::testing::Values(
        EditCase{"<PKT></PKT>", "add", "T", "v", "<PKT><T>v</T></PKT>"},
        EditCase{"no end mark", "add", "T", "v", "no end mark"},
        EditCase{"<PKT><A>1</A></PKT>", "add", "A", "2", "<PKT><A>1</A><A>2</A></PKT>"},
        EditCase{"<PKT></PKT>x</PKT>", "add", "T", "v", "<PKT><T>v</T></PKT>x</PKT>"},
        EditCase{"<PKT></PKT>", "addint", "N", "-42", "<PKT><N>-42</N></PKT>"},
        EditCase{"<PKT><A>1</A><B>2</B><A>1</A><A>3</A></PKT>", "remove", "A", "",
                 "<PKT><B>2</B><A>3</A></PKT>"},
        EditCase{"<PKT><B>2</B></PKT>", "remove", "A", "", "<PKT><B>2</B></PKT>"},
        EditCase{"<PKT><GBN>0</GBN><A>1</A></PKT>", "setint", "GBN", "9000",
                 "<PKT><A>1</A><GBN>9000</GBN></PKT>"},
        EditCase{"<PKT><A>old</A></PKT>", "set", "A", "new", "<PKT><A>new</A></PKT>"},
        // Without an end mark the removing half still runs.
        EditCase{"<PKT><A>1</A>", "set", "A", "2", "<PKT>"}));

TEST(PacketContains, IsAPlainSubstringTest) {
    CPacket p(U("<PKT><CLOSESEC>5</CLOSESEC></PKT>"));
    EXPECT_TRUE(p.Contains(QStringLiteral("SEC")));
    EXPECT_FALSE(p.Contains(QStringLiteral("sec")));
}

// The copied STARTUP replaces the target's own and ends up last, after A. A source without it must
// leave the target exactly as it was.
TEST(PacketCopyStartup, CopiesOnlyWhenSourceMentionsStartup) {
    CPacket source(U("<PKT><STARTUP>1</STARTUP></PKT>"));
    CPacket target(U("<PKT><STARTUP>0</STARTUP><A>x</A></PKT>"));
    target.CopyStartup(source);
    EXPECT_EQ(target.GetText(), U("<PKT><A>x</A><STARTUP>1</STARTUP></PKT>"));

    CPacket unrelated(U("<PKT><A>x</A></PKT>"));
    unrelated.CopyStartup(CPacket(U("<PKT><B>1</B></PKT>")));
    EXPECT_EQ(unrelated.GetText(), U("<PKT><A>x</A></PKT>"));

    target.CopyStartup(target);  // the same packet must not deadlock
    EXPECT_EQ(target.GetValue(QStringLiteral("STARTUP"), QString()), U("1"));
}

// Backslash, line feed, carriage return and double quote are escaped; the apostrophe and the tab
// pass through unchanged.
TEST(PacketScriptText, EscapesForDoubleQuotedLiteral) {
    CPacket p;
    p.SetText(U("<PKT><A>a\\b\n\"c\"'d'\r\te</A></PKT>"));
    EXPECT_EQ(p.GetScriptText(), U("<PKT><A>a\\\\b\\n\\\"c\\\"'d'\\r\te</A></PKT>"));
    // A backslash before "n" must not turn into a line feed for the page.
    p.SetText(U("\\n"));
    EXPECT_EQ(p.GetScriptText(), U("\\\\n"));
}

TEST(PacketAnsi, KoreanRoundTrip) {
    const QString text = U("<PKT><MSG>삼성전자 10% 상승 1,000 \\</MSG></PKT>");
    CPacket p(text);
    // The constructor has already widened the percent sign, so the round trip is compared with
    // p.GetText() and not with the original string.
    const QByteArray ansi = p.ToAnsi();
    ASSERT_FALSE(ansi.isEmpty());
    EXPECT_EQ(ansi.back(), '\0');
    // Two bytes per Hangul syllable in the code page.
    EXPECT_TRUE(ansi.contains(QByteArray("\xBB\xEF\xBC\xBA", 4)));  // "삼성"

    // Callers may count the terminating NUL or leave it out; both must decode to the same text.
    CPacket withNul = CPacket::FromAnsi(ansi.constData(), ansi.size());
    CPacket withoutNul = CPacket::FromAnsi(ansi.constData(), ansi.size() - 1);
    EXPECT_EQ(withNul.GetText(), p.GetText());
    EXPECT_EQ(withoutNul.GetText(), p.GetText());
}

TEST(PacketAnsi, UnrepresentableCharactersBecomeOneQuestionMarkEach) {
    CPacket p(U("a😀b"));
    // A surrogate pair counts as one character and gives one question mark. The lone high
    // surrogate must not swallow the "c" after it, and the lone low one at the end is replaced as
    // well.
    p.SetText(U("a😀b") + QChar(0xD800) + U("c") + QChar(0xDC00));
    EXPECT_EQ(p.ToAnsi(), QByteArray("a?b?c?", 7));  // six bytes and the NUL
    EXPECT_EQ(CPacket(QString()).ToAnsi(), QByteArray(1, '\0'));
}

TEST(PacketAnsi, InvalidBytesAndEmbeddedNul) {
    // 0x80 starts no character, and 0x81 is a lead byte left without its second byte, first by the
    // count of 4 and then by the NUL. Either way it becomes one replacement, and "C" after the NUL
    // is not read.
    const char bytes[] = {'A', '\x80', 'B', '\x81', '\0', 'C'};
    EXPECT_EQ(CPacket::FromAnsi(bytes, 4).GetText(), U("A\uFFFDB\uFFFD"));
    EXPECT_EQ(CPacket::FromAnsi(bytes, sizeof bytes).GetText(), U("A\uFFFDB\uFFFD"));
    EXPECT_EQ(CPacket::FromAnsi(bytes, 0).GetText(), QString());
    EXPECT_EQ(CPacket::FromAnsi(nullptr, 10).GetText(), QString());
    EXPECT_EQ(CPacket::FromAnsi(bytes, -3).GetText(), QString());
}

TEST(PacketUtf8, MalformedBecomesReplacementAndNulEnds) {
    const char bytes[] = {'a', '\xC3', 'b', '\xE2', '\x82', '\0', 'z'};
    const QString text = CPacket::FromUtf8(bytes, sizeof bytes).GetText();
    // Only the start is compared, so the test accepts one or more replacements for the cut-off
    // sequence E2 82.
    EXPECT_TRUE(text.startsWith(U("a\uFFFDb\uFFFD"))) << qPrintable(text);
    EXPECT_FALSE(text.contains(QLatin1Char('z')));
    EXPECT_EQ(CPacket::FromUtf8("abc", 2).GetText(), U("ab"));
    EXPECT_EQ(CPacket::FromUtf8(nullptr, 5).GetText(), QString());
}

TEST(PacketRobustness, HugeAndBinaryInputDoNotCrash) {
    QByteArray binary(1 << 20, '\0');
    // The odd multiplier makes each run of 256 bytes take every value once. The first zero is at
    // index 211, since 211 * 131 + 7 = 27648 = 108 * 256.
    for (int i = 0; i < binary.size(); ++i) binary[i] = static_cast<char>((i * 131 + 7) & 0xFF);
    binary[0] = '\x81';
    CPacket a = CPacket::FromAnsi(binary.constData(), binary.size());
    CPacket u = CPacket::FromUtf8(binary.constData(), binary.size());
    EXPECT_FALSE(a.GetText().isEmpty());
    EXPECT_FALSE(u.GetText().isEmpty());

    QString big = QStringLiteral("<PKT>") + QString(1 << 20, QChar(0xAC00)) + QStringLiteral("</PKT>");
    CPacket p(big);
    p.SetValue(QStringLiteral("A"), QStringLiteral("1"));
    EXPECT_EQ(p.GetInt(QStringLiteral("A"), 0), 1);
    // Two bytes for each of the 2^20 syllables, 5 for the opening mark, 8 for the added element A,
    // 6 for the end mark and 1 for the NUL.
    EXPECT_EQ(p.ToAnsi().size(), (1 << 21) + 5 + 8 + 6 + 1);
}

TEST(PacketThreads, OneBuildsWhileAnotherReads) {
    CPacket p(U("<PKT></PKT>"));
    std::atomic<bool> done{false};
    constexpr int kCount = 2000;
    std::thread writer([&] {
        for (int i = 0; i < kCount; ++i) {
            p.AddInt(QStringLiteral("I%1").arg(i), i);
            // The replacement must appear to readers as one step. If the reader could see the text
            // between the removal and the insertion, it would get the default -1, which is below
            // lastSeen and clears the flag.
            p.SetInt(QStringLiteral("LAST"), i);
        }
        done = true;
    });
    int lastSeen = -1;
    bool monotonic = true;
    // Failures are gathered in one flag, which also covers text caught without its outer marks,
    // and are reported once after the join. The script and code page results are discarded; those
    // calls only add concurrent reads.
    while (!done) {
        const int last = p.GetInt(QStringLiteral("LAST"), -1);
        if (last < lastSeen) monotonic = false;
        lastSeen = last;
        const QString text = p.GetText();
        if (!text.startsWith(U("<PKT>")) || !text.endsWith(U("</PKT>"))) monotonic = false;
        (void)p.GetScriptText();
        (void)p.ToAnsi();
    }
    writer.join();
    EXPECT_TRUE(monotonic);
    EXPECT_EQ(p.GetInt(QStringLiteral("LAST"), -1), kCount - 1);
    // Samples every 97th element to show that no addition was lost among the LAST updates. Marks
    // match whole, so looking up I1 cannot hit I10.
    for (int i = 0; i < kCount; i += 97) EXPECT_EQ(p.GetInt(QStringLiteral("I%1").arg(i), -1), i);
}

}  // namespace
