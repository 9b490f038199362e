// The packet operations against their plain first versions (tests/fuzz/PacketReference.h) on
// texts made of the units the fast scans treat specially, at lengths around their block
// sizes, and on a large packet like the benchmark's. The libFuzzer target does the same on
// its corpus; this runs in every build.
#include "../../fuzz/PacketReference.h"
#include "core/Packet.h"

#include <gtest/gtest.h>

#include <random>

namespace {

// Units that matter to some operation: marks, escapes, ASCII, Hangul (two bytes in the code
// page), a character the code page lacks, a pair and lone surrogates, a NUL, a BOM.
const char16_t kUnits[] = {u'<', u'>', u'/', u'\\', u'\n', u'\r', u'"', u'%', u'A', u'T', u'P', u'K',
                           u'1', u' ',  u'가', u'힣', u'\u00E9', u'\u4E00', u'\u0E01', 0xD83D, 0xDE00,
                           0xDC00, 0, 0xFEFF, 0xFFFF, u'\u3000'};
const char* const kTags[] = {"T", "A", "PKT", "TA", "", "T>", "/T", "AT"};

QString RandomText(std::mt19937& rng, int length) {
    QString text;
    std::uniform_int_distribution<int> unit(0, std::size(kUnits) - 1);
    std::uniform_int_distribution<int> what(0, 9);
    while (text.size() < length) {
        switch (what(rng)) {
        case 0: text += QStringLiteral("<T>"); break;
        case 1: text += QStringLiteral("</T>"); break;
        case 2: text += QStringLiteral("</PKT>"); break;
        case 3: text += QStringLiteral("<A>v</A>"); break;
        default: text += QChar(kUnits[unit(rng)]); break;
        }
    }
    return text;
}

TEST(PacketDifferential, MatchesPlainOperationsOnRandomTexts) {
    std::mt19937 rng(12345);
    std::uniform_int_distribution<int> tagPick(0, std::size(kTags) - 1);
    for (int round = 0; round < 4000; ++round) {
        const int length = round % 90 + 1000 * (round == 3999);  // every length across several 8- and 16-unit blocks
        const QString text = RandomText(rng, length);
        CPacket p(text);
        QString shadow = p.GetText();
        for (int step = 0; step < 6; ++step) {
            const QString tag = QString::fromLatin1(kTags[tagPick(rng)]);
            const QString value = RandomText(rng, step * 3);
            ASSERT_EQ(p.GetValue(tag, QStringLiteral("d")), reference::GetValue(shadow, tag, QStringLiteral("d")));
            switch (step % 3) {
            case 0: p.SetValue(tag, value); reference::SetValue(shadow, tag, value); break;
            case 1: p.RemoveTag(tag); reference::RemoveTag(shadow, tag); break;
            default: p.AddValue(tag, value); reference::AddValue(shadow, tag, value); break;
            }
            ASSERT_EQ(p.GetText(), shadow) << "round " << round << " step " << step;
        }
        ASSERT_EQ(p.GetScriptText(), reference::ScriptText(shadow)) << "round " << round;
        ASSERT_EQ(p.ToAnsi(), reference::ToAnsi(shadow)) << "round " << round;
    }
}

// Long texts of ASCII and characters of two bytes in the code page (the common case, which
// the conversion takes in spans of a few hundred characters), at lengths across span ends,
// some with one character that is not of two bytes (or a surrogate) at a random place.
TEST(PacketDifferential, AnsiMatchesOnLongKoreanTexts) {
    const char16_t kCommon[] = {u'<', u'>', u'A', u'1', u' ', u'\\', u'\n', 0, 0x7F, u'가', u'힣', u'똠',
                                u'\u3131', u'\u4E00', u'\u3000', u'\u00B7'};
    const char16_t kOdd[] = {u'\u00E9', u'\u0E01', 0x80, 0xD83D, 0xDC00, 0xFEFF, 0xFFFF};
    std::mt19937 rng(777);
    std::uniform_int_distribution<int> common(0, std::size(kCommon) - 1);
    std::uniform_int_distribution<int> odd(0, std::size(kOdd) - 1);
    std::uniform_int_distribution<int> runs(0, 3);
    for (int round = 0; round < 600; ++round) {
        const int length = 240 + round % 40 + 256 * (round % 3) + 4096 * (round % 97 == 0);
        QString text;
        while (text.size() < length) {
            // Runs of one character, as in real text, single characters mixed, and now and
            // then a long stretch of ASCII.
            const int run = 1 << runs(rng);
            const char16_t u = kCommon[common(rng)];
            if (run == 8 && u == u'A') text += QString(70, QLatin1Char('a'));
            for (int k = 0; k < run; ++k) text += QChar(u);
        }
        text.truncate(length);
        if (round % 2) {
            std::uniform_int_distribution<int> at(0, length - 1);
            text[at(rng)] = QChar(kOdd[odd(rng)]);
        }
        if (round % 5 == 0) text += QStringLiteral("\U0001F600");  // a pair at the very end
        const CPacket p(text);
        ASSERT_EQ(p.ToAnsi(), reference::ToAnsi(p.GetText())) << "round " << round << " length " << length;
    }
}

TEST(PacketDifferential, MatchesOnALargePacket) {
    QString text = QStringLiteral("<PKT><GBN>2005</GBN><TIT>삼성전자 목표가 \"알림\"</TIT>");
    for (int n = 0; text.size() < 16000; ++n)
        text += QStringLiteral("<F%1>가격 71,200 \\ 거래량\n%1 é😀</F%1>").arg(n);
    text += QStringLiteral("<LAST>끝</LAST></PKT>");
    CPacket p(text);
    QString shadow = p.GetText();
    for (const char* tag : {"LAST", "F7", "F9999", "GBN"}) {
        const QString t = QString::fromLatin1(tag);
        EXPECT_EQ(p.GetValue(t, QString()), reference::GetValue(shadow, t, QString()));
        p.SetValue(t, QStringLiteral("새 값"));
        reference::SetValue(shadow, t, QStringLiteral("새 값"));
        ASSERT_EQ(p.GetText(), shadow) << tag;
    }
    EXPECT_EQ(p.GetScriptText(), reference::ScriptText(shadow));
    EXPECT_EQ(p.ToAnsi(), reference::ToAnsi(shadow));
}

}  // namespace
