// Code page 949 bytes that the converter steps over before it reports them (unassigned pairs
// such as A2 E8): each byte that starts no character is one U+FFFD, the bytes after it are
// still read, and nothing past the given count is ever read.

#include "core/Packet.h"

#include <gtest/gtest.h>

namespace {

struct Case {
    const char* name;
    QByteArray bytes;   // the whole buffer
    qsizetype count;    // how much of it the packet is given
    QString text;
};

class AnsiDecode : public ::testing::TestWithParam<Case> {};

TEST_P(AnsiDecode, EveryBadByteIsOneReplacementAndNothingIsLost) {
    const Case& c = GetParam();
    EXPECT_EQ(CPacket::FromAnsi(c.bytes.constData(), c.count).GetText(), c.text);
}

const QString R(QChar::ReplacementCharacter);

INSTANTIATE_TEST_SUITE_P(
    Cases, AnsiDecode,
    ::testing::Values(
        // The pair ends the input: the converter has consumed all of it when it reports it.
        Case{"PairAtEnd", QByteArray("\xA2\xE8XYZ"), 2, R + R},
        Case{"PairAtEndAfterText", QByteArray("A\xA2\xE8"), 3, "A" + R + R},
        // The byte after the pair is kept.
        Case{"ByteAfterPairKept", QByteArray("\xA2\xE8" "A"), 3, R + R + "A"},
        Case{"TagsAroundPairKept", QByteArray("<PKT><T>\xA2\xE8</T></PKT>"), 22,
             "<PKT><T>" + R + R + "</T></PKT>"},
        // Reading goes on at the byte after the bad one, here into a valid pair (E8 A2).
        Case{"TwoPairs", QByteArray("\xA2\xE8\xA2\xE8"), 4, R + QChar(0x71AC) + R}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

TEST(AnsiDecodeSamePacket, TagOfAPacketWithAnUnassignedPairIsRead) {
    const QByteArray bytes("<PKT><GBN>5</GBN><T>\xA2\xE8</T><N>7</N></PKT>");
    const CPacket packet = CPacket::FromAnsi(bytes.constData(), bytes.size());
    EXPECT_EQ(packet.GetInt("N", 0), 7);
    EXPECT_EQ(packet.GetValue("T", "-"), R + R);
}

}  // namespace
