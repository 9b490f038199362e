/*
 * Checks the tray icon's menu, the brokerage captions in it, and the rule for announcing a
 * restored server link. BuildTrayMenu puts fixed items first and adds one item per table entry
 * after the last separator, but only if its second argument is true. BrokerLinkState is fed times
 * by its caller, so outages can be played through without waiting.
 */
#include "widgets/TrayIcon.h"

#include <gtest/gtest.h>

namespace {

struct Expected {
    int id;
    // An empty string is not a separator: it stands for a real item without a caption, as an
    // unknown brokerage gets.
    const char* caption;   // nullptr for a separator
};

// Returns nothing because gtest's ASSERT macros need a void function. The size check ends only
// this helper, before got is indexed past its end.
void ExpectMenu(const QVector<TrayMenuItem>& got, std::initializer_list<Expected> want) {
    ASSERT_EQ(got.size(), int(want.size()));
    int i = 0;
    for (const Expected& w : want) {
        const TrayMenuItem& g = got[i++];
        if (!w.caption) {
            EXPECT_TRUE(g.separator) << "item " << i;
            continue;
        }
        EXPECT_FALSE(g.separator) << "item " << i;
        EXPECT_EQ(g.id, w.id) << "item " << i;
        EXPECT_EQ(g.caption, QString::fromUtf8(w.caption)) << "item " << i;
    }
}

// Either condition alone leaves the instances out: an empty table, or a filled one with false. The
// closing separator stays in both cases.
TEST(TrayMenu, FixedItemsOnlyWithoutInstancesOrProgram) {
    const SecHandleTable two{{0, 1, 0}, {6, 2, 0}};
    for (const auto& [table, exists] : {std::pair{SecHandleTable{}, true}, std::pair{SecHandleTable{}, false},
                                         std::pair{two, false}}) {
        ExpectMenu(BuildTrayMenu(table, exists),
                   {{32776, "숨기기"}, {32781, "새로고침"}, {0, nullptr}, {32773, "종료"}, {0, nullptr}});
    }
}

// An item's id is 1000 + 10 * brokerage + instance number: {6, 2} gives 1062 and {8, 12} gives
// 1092. The table's order is kept, not sorted.
TEST(TrayMenu, InstancesFollowTheLastSeparatorInTableOrder) {
    const SecHandleTable table{{6, 2, 0}, {0, 1, 0}, {9, 0, 0}, {8, 12, 0}};
    ExpectMenu(BuildTrayMenu(table, true),
               {{32776, "숨기기"}, {32781, "새로고침"}, {0, nullptr}, {32773, "종료"}, {0, nullptr},
                {1062, "NH증권 (2)"}, {1001, "이베스트 (1)"}, {1090, ""}, {1092, "KB증권 (12)"}});
}

// Brokerages 0 to 8 have names; other values give an empty caption. The instance number is shown
// as it comes, 0 and -1 included.
TEST(TrayMenu, BrokerageCaptions) {
    // Each brokerage's caption as the menu shows it, with the instance number in place.
    const struct {
        int sec, nth;
        const char* caption;
    } cases[] = {
        {0, 3, "이베스트 (3)"},      {1, 1, "DB금융투자 (1)"}, {2, 12, "유안타 (12)"},
        {3, 0, "SK증권 (0)"},        {4, -1, "모의투자 (-1)"},  {5, 7, "키움 (7)"},
        {6, 2, "NH증권 (2)"},        {7, 99, "하나금융투자 (99)"}, {8, 4, "KB증권 (4)"},
        {-1, 1, ""},                 {9, 1, ""},               {100, 1, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(BrokerageCaption(c.sec, c.nth), QString::fromUtf8(c.caption)) << c.sec;
}

} // namespace

namespace {

// Down and up again: the balloon only after an outage of 10 s or more, once per outage.
TEST(BrokerLinkState, BalloonOnlyAfterALongOutageOncePerOutage) {
    struct Step { bool up; qint64 at; bool down; bool balloon; };
    const Step steps[] = {
        {true, 0, false, false},        // up while never down: nothing
        {false, 1000, true, false},
        {false, 5000, true, false},     // still down: the outage began at 1000
        {true, 10999, false, false},    // 9.999 s
        {false, 20000, true, false},
        {true, 30000, false, true},     // 10 s
        {true, 45000, false, false},    // up again without an outage between
    };
    // One object goes through all the steps, as each result depends on the earlier ones. The Up at
    // 45000 is 25 s after the last Down, so it stays quiet only because the Up at 30000 ended that
    // outage.
    BrokerLinkState link;
    for (const Step& s : steps) {
        SCOPED_TRACE(s.at);
        bool balloon = false;
        if (s.up)
            balloon = link.Up(s.at);
        else
            link.Down(s.at);
        EXPECT_EQ(link.IsDown(), s.down);
        EXPECT_EQ(balloon, s.balloon);
    }
    EXPECT_EQ(BrokerLinkState::DownTip(), QStringLiteral("알림 서버에 연결되지 않음 — 다시 연결하는 중"));
}

}  // namespace
