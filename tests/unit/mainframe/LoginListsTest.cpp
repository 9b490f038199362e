#include "mainframe/LoginLists.h"
#include <gtest/gtest.h>
#include <utility>
#include <vector>

namespace {
using Pairs = std::vector<std::pair<int, int>>;

struct Case {
    const char* name;
    const char* se7t;
    const char* nths;
    Pairs expected;
};

Pairs ToPairs(const SecHandleTable& t) {
    Pairs p;
    for (const _SECHANDLE& r : t) {
        p.emplace_back(r.nSec, r.nNth);
        EXPECT_EQ(r.hWnd, 0u) << "a fresh record has no window";
    }
    return p;
}

class LoginLists : public ::testing::TestWithParam<Case> {};

TEST_P(LoginLists, ParsesInStep) {
    const Case& c = GetParam();
    EXPECT_EQ(ToPairs(ParseLoginLists(QString::fromUtf8(c.se7t), QString::fromUtf8(c.nths))), c.expected);
}

const Case kCases[] = {
    {"EmptyItemSkipped", "1,2,,3", "1,1,2", {{1, 1}, {2, 1}, {3, 2}}},
    {"RepeatedPairOnce", "1,2,1,2", "1,1,1,2", {{1, 1}, {2, 1}, {2, 2}}},
    {"LeadingAndTrailingCommas", ",,4,,5,", ",7,,8", {{4, 7}, {5, 8}}},
    {"EmptySe7tGivesNothing", "", "1,2,3", {}},
    {"OnlyCommasGivesNothing", ",,,", "1", {}},
    {"FewerNthsPairWithZero", "1,2,3", "5", {{1, 5}, {2, 0}, {3, 0}}},
    {"MissingPartnersDeduplicate", "1,1,1", "", {{1, 0}}},
    {"ExtraNthsIgnored", "6", "1,2,3", {{6, 1}}},
    {"NonNumbersReadAsZero", "x,2", "y,z3", {{0, 0}, {2, 0}}},
    {"WtoiTakesLeadingDigits", " 7a,-2", "12b, 3", {{7, 12}, {-2, 3}}},
};

INSTANTIATE_TEST_SUITE_P(Table, LoginLists, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& i) { return std::string(i.param.name); });
}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
