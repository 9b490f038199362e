#include "app/StartArgs.h"
#include "core/Packet.h"

#include <gtest/gtest.h>

namespace {

struct Case {
    QStringList args;
    const char* packet;
};

TEST(StartArgs, CommandLineBecomesTheStartPacket) {
    const Case cases[] = {
        {{"/opt/orvalis/otide"}, "<PKT><GBN>0</GBN></PKT>"},
        {{"/opt/orvalis/otide", "abc"}, "<PKT><GBN>9000</GBN><CMD>51</CMD><URI>abc</URI></PKT>"},
        // One argument holding blanks: the token ends at the first blank, leading blanks skipped.
        {{"/opt/orvalis/otide", "  abc def"}, "<PKT><GBN>9000</GBN><CMD>51</CMD><URI>abc</URI></PKT>"},
        // Two arguments: only the first counts.
        {{"/opt/orvalis/otide", "abc", "def"}, "<PKT><GBN>9000</GBN><CMD>51</CMD><URI>abc</URI></PKT>"},
        {{"/opt/orvalis/otide", ""}, "<PKT><GBN>0</GBN></PKT>"},
        {{"/opt/orvalis/otide", "   "}, "<PKT><GBN>0</GBN></PKT>"},
        // Percent signs stay as given: the URI is added, not rewritten.
        {{"/opt/orvalis/otide", "otide://open?x=10%"},
         "<PKT><GBN>9000</GBN><CMD>51</CMD><URI>otide://open?x=10%</URI></PKT>"},
    };
    for (const Case& c : cases) {
        CPacket packet;
        LoadStartPacket(packet, c.args);
        EXPECT_EQ(packet.GetText(), QString::fromUtf8(c.packet)) << c.args.join('|').toStdString();
    }
}

}  // namespace
