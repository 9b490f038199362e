#include "widgets/TrayIcon.h"

#include <gtest/gtest.h>

namespace {

struct Expected {
    int id;
    const char* caption;   // nullptr for a separator
};

void ExpectMenu(const QVector<TrayMenuItem>& got, std::initializer_list<Expected> want)
{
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

TEST(TrayMenu, FixedItemsOnlyWithoutInstancesOrProgram)
{
    const SecHandleTable two{{0, 1, 0}, {6, 2, 0}};
    for (const auto& [table, exists] : {std::pair{SecHandleTable{}, true}, std::pair{SecHandleTable{}, false},
                                         std::pair{two, false}}) {
        ExpectMenu(BuildTrayMenu(table, exists),
                   {{32776, "숨기기"}, {32781, "새로고침"}, {0, nullptr}, {32773, "종료"}, {0, nullptr}});
    }
}

TEST(TrayMenu, InstancesFollowTheLastSeparatorInTableOrder)
{
    const SecHandleTable table{{6, 2, 0}, {0, 1, 0}, {9, 0, 0}, {8, 12, 0}};
    ExpectMenu(BuildTrayMenu(table, true),
               {{32776, "숨기기"}, {32781, "새로고침"}, {0, nullptr}, {32773, "종료"}, {0, nullptr},
                {1062, "NH증권 (2)"}, {1001, "이베스트 (1)"}, {1090, ""}, {1092, "KB증권 (12)"}});
}

TEST(TrayMenu, BrokerageCaptions)
{
    const char* const formats[] = {"이베스트 (%1)", "DB금융투자 (%1)", "유안타 (%1)", "SK증권 (%1)", "모의투자 (%1)",
                                   "키움 (%1)", "NH증권 (%1)", "하나금융투자 (%1)", "KB증권 (%1)"};
    for (int sec = 0; sec < 9; ++sec)
        EXPECT_EQ(BrokerageCaption(sec, 3), QString::fromUtf8(formats[sec]).arg(3)) << sec;
    EXPECT_EQ(BrokerageCaption(4, -1), QString::fromUtf8("모의투자 (-1)"));
    for (int sec : {-1, 9, 100})
        EXPECT_TRUE(BrokerageCaption(sec, 1).isEmpty()) << sec;
}

} // namespace
