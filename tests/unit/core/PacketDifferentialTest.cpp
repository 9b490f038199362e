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
