// What the broker may make the program do, asked of the policy without a main frame.
#include "mainframe/BrokerPolicy.h"

#include <QObject>
#include <gtest/gtest.h>
#include <memory>
#include <vector>

namespace {

BrokerPolicy Policy() {
    return BrokerPolicy([] { return QStringList{QStringLiteral("http://otide.test:8730")}; });
}

TEST(BrokerPolicy, CommandsThatStartEndOrReconfigureAreRefused) {
    for (int cmd : {6, 30, 41, 42, 43, 46})
        EXPECT_FALSE(BrokerPolicy::CommandAllowed(cmd)) << cmd;
    for (int cmd : {0, 20, 22, 25, 26, 44, 45, 51, 9999})
        EXPECT_TRUE(BrokerPolicy::CommandAllowed(cmd)) << cmd;
    // The log-in alone of the kinds is not the broker's to give.
    EXPECT_FALSE(BrokerPolicy::ActsOnKind(1));
    for (int gbn : {0, 2, 5, 2005, 9000})
        EXPECT_TRUE(BrokerPolicy::ActsOnKind(gbn)) << gbn;
}

TEST(BrokerPolicy, PagesShownOnlyFromTheService) {
    const BrokerPolicy policy = Policy();
    const struct { int cmd; const char* url; bool allowed; } cases[] = {
        {20, "http://otide.test:8730/news.aspx", true},
        {22, "http://OTIDE.test:8730?id=1", true},
        {51, "http://otide.test:8730", true},
        {20, "http://127.0.0.9/login.aspx", false},
        {22, "http://otide.test:8731/x", false},
        {51, "http://user@otide.test:8730/x", false},
        {20, "http://otide.test:8730\\@elsewhere.test/", false},
        {20, "http://otide.test:8730.elsewhere.test/", false},
        {6, "http://otide.test:8730/x", false},    // refused whatever the address
        {25, "http://127.0.0.9/login.aspx", true},   // shows no page: the address is not read
        {26, "", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(policy.AllowCommand(c.cmd, QString::fromUtf8(c.url)), c.allowed) << c.cmd << " " << c.url;
    // No trusted origin (no web base): no page address is the service's.
    const BrokerPolicy none([] { return QStringList(); });
    EXPECT_FALSE(none.AddressAllowed(QStringLiteral("http://otide.test:8730/x")));
}

TEST(BrokerPolicy, WindowsAreBoundedWhileTheyLive) {
    BrokerPolicy policy = Policy();
    std::vector<std::unique_ptr<QObject>> windows;
    for (int i = 0; i < BrokerPolicy::kMaxWindows; ++i) {
        ASSERT_TRUE(policy.AllowWindow(22)) << i;
        windows.push_back(std::make_unique<QObject>());
        policy.WindowOpened(windows.back().get());
    }
    EXPECT_EQ(policy.OpenWindows(), BrokerPolicy::kMaxWindows);
    EXPECT_FALSE(policy.AllowWindow(20));
    EXPECT_FALSE(policy.AllowWindow(22));
    windows.erase(windows.begin());   // one closed: its place is free
    EXPECT_TRUE(policy.AllowWindow(22));
    policy.WindowOpened(nullptr);      // a window that failed to open counts nothing
    EXPECT_EQ(policy.OpenWindows(), BrokerPolicy::kMaxWindows - 1);
}

}  // namespace
