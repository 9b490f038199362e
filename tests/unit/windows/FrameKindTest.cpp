// What each window kind does differently, written out as the kinds are described: one row per
// "TP" value, values without a row of their own included.
#include "windows/FrameKind.h"

#include <gtest/gtest.h>
#include <set>
#include <string>

namespace {

// Rows 3 and 4 differ from the values without a row only in following their opener, which is why
// 0, 6, 8 and -1 are listed: a lookup that fell back to row 3 would be noticed. Kind 5 is the only
// one here that takes its minimum size from the packet.
TEST(FrameKind, WhatEachTpValueDoesDifferently) {
    using P = FramePlace;
    struct Case {
        int tp;
        const char* section;
        FramePlace place;
        bool minimumFromPacket, closeHides, sideWindow, follows, reloaded, chat, relay, border;
    };
    // clang-format off
    const Case cases[] = {
    //   tp  section  place                   minPkt hides  side   follows reload chat   relay  border
        {1,  nullptr, P::Packet,              false, true,  false, false,  false, false, false, false},
        {2,  "CHAT",  P::ProfileOverPacket,   false, false, true,  false,  false, true,  false, false},
        {3,  nullptr, P::Packet,              false, false, false, true,   false, false, false, false},
        {4,  nullptr, P::Packet,              false, false, false, true,   false, false, false, false},
        {5,  "Q7T",   P::ProfileOnly,         true,  false, false, false,  true,  false, true,  true},
        {7,  "LIVE",  P::ProfileOnly,         false, false, false, false,  false, false, false, false},
        // Without a row: as an ordinary window, but never re-placed by an opener's command.
        {0,  nullptr, P::Packet,              false, false, false, false,  false, false, false, false},
        {6,  nullptr, P::Packet,              false, false, false, false,  false, false, false, false},
        {8,  nullptr, P::Packet,              false, false, false, false,  false, false, false, false},
        {-1, nullptr, P::Packet,              false, false, false, false,  false, false, false, false},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE("TP " + std::to_string(c.tp));
        const FrameKindTraits& t = TraitsOf(c.tp);
        // A std::string can't be built from a null pointer, so a missing section is compared as an
        // empty string.
        EXPECT_EQ(t.profileSection ? std::string(t.profileSection) : std::string(),
                  c.section ? std::string(c.section) : std::string());
        EXPECT_EQ(t.place, c.place);
        EXPECT_EQ(t.minimumFromPacket, c.minimumFromPacket);
        EXPECT_EQ(t.closeHides, c.closeHides);
        EXPECT_EQ(t.sideWindow, c.sideWindow);
        EXPECT_EQ(t.followsWhenAttached, c.follows);
        EXPECT_EQ(t.reloadedByOpen, c.reloaded);
        EXPECT_EQ(t.closedAsChat, c.chat);
        EXPECT_EQ(t.tradingRelay, c.relay);
        EXPECT_EQ(t.paintsBorder, c.border);
    }
    // The first size is for places read only from the profile when nothing is stored, the second
    // for a packet that names no minimum, the third for kinds that don't read one.
    EXPECT_EQ(kProfileOnlyDefault.width, 1295);
    EXPECT_EQ(kProfileOnlyDefault.height, 800);
    EXPECT_EQ(kPacketMinimumDefault.width, 1295);
    EXPECT_EQ(kPacketMinimumDefault.height, 760);
    EXPECT_EQ(kFixedMinimum.width, 100);
    EXPECT_EQ(kFixedMinimum.height, 20);
}

TEST(FrameKind, OneRowPerKindAndEachRowFoundByItsValue) {
    std::set<int> seen;
    for (const FrameKindTraits& row : kFrameKinds) {
        // insert reports false for a value already seen, so two rows with the same kind fail here.
        EXPECT_TRUE(seen.insert(Tp(row.kind)).second) << Tp(row.kind);
        // Compares addresses, not contents: the lookup has to return the table's own row, so
        // callers may keep the reference.
        EXPECT_EQ(&TraitsOf(row.kind), &row);
    }
    // Fixes the full set of kinds, so a row added to or taken from the table fails until this set
    // and the cases above are brought into line.
    EXPECT_EQ(seen, (std::set<int>{1, 2, 3, 4, 5, 7}));
    EXPECT_TRUE(IsKind(2, FrameKind::Chat));
    EXPECT_FALSE(IsKind(3, FrameKind::Chat));
}

}   // namespace
