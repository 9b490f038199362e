// The page window command table of every window kind, and the rule for addresses that leave
// the program; no windows needed.
#include "platform/ExternalUrl.h"
#include "platform/PageCommands.h"

#include <gtest/gtest.h>

#include <QStringList>

namespace {

using PageCommands::Action;
using PageCommands::Lookup;
using PageCommands::WindowKind;

// Each row gives one command number and the action expected in the three window kinds. Number 20,
// for example, is SideWindow for Frame and AlertPopup but ToHost for EnginePopup, while 19 is
// ToHost for AlertPopup alone. The kind is therefore part of the key, and a change for one kind
// must not move the others.
TEST(PageCommands, WhatEachNumberDoesInEachWindowKind) {
    using A = Action;
    constexpr A H = A::ToHost, N = A::Nothing;
    struct Case { int cmd; A frame, alertPopup, enginePopup; };
    // The numbers -1 and 51 expect ToHost in all three kinds, so a negative or large number still
    // gets a defined action.
    const Case cases[] = {
        {0, H, H, H},
        {1, A::Close, A::Close, A::Close},
        {2, A::Minimize, A::Minimize, A::Minimize},
        {3, A::ToggleMaximize, A::ToggleMaximize, A::ToggleMaximize},
        {4, H, H, H}, {5, H, H, H},
        {6, H, N, N},
        {7, H, H, H}, {9, H, H, H},
        {10, A::Drag, A::Drag, A::Drag},
        {14, A::Drag, A::Drag, A::Drag},
        {18, A::Drag, A::Drag, A::Drag},
        {19, A::Geometry, H, A::Geometry},
        {20, A::SideWindow, A::SideWindow, H},
        {21, A::Opacity, N, N},
        {22, H, N, N},
        {23, A::OpenUrl, A::OpenUrl, A::OpenUrl},
        {24, A::Flash, A::Flash, H},
        {25, H, N, N},
        {26, H, H, H}, {28, H, H, H},
        {29, A::Attach, H, H},
        {30, H, H, H}, {51, H, H, H}, {-1, H, H, H},
    };
    // EXPECT rather than ASSERT lets the loop go on after a mismatch, and the streamed number
    // names the failing row.
    for (const Case& c : cases) {
        EXPECT_EQ(Lookup(WindowKind::Frame, c.cmd).action, c.frame) << c.cmd;
        EXPECT_EQ(Lookup(WindowKind::AlertPopup, c.cmd).action, c.alertPopup) << c.cmd;
        EXPECT_EQ(Lookup(WindowKind::EnginePopup, c.cmd).action, c.enginePopup) << c.cmd;
    }
}

// Numbers 10 to 18 all give Drag, and only the edges tell them apart: 10 has none, 13 has top and
// left.
TEST(PageCommands, DragEdgesAreTheSameForEveryWindowKind) {
    const struct { int cmd; Qt::Edges edges; } cases[] = {
        {10, {}},
        {11, Qt::TopEdge},
        {12, Qt::BottomEdge},
        {13, Qt::TopEdge | Qt::LeftEdge},
        {14, Qt::BottomEdge | Qt::RightEdge},
        {15, Qt::TopEdge | Qt::RightEdge},
        {16, Qt::BottomEdge | Qt::LeftEdge},
        {17, Qt::LeftEdge},
        {18, Qt::RightEdge},
    };
    for (WindowKind kind : {WindowKind::Frame, WindowKind::AlertPopup, WindowKind::EnginePopup}) {
        for (const auto& c : cases) {
            const PageCommands::Command got = Lookup(kind, c.cmd);
            EXPECT_EQ(got.action, Action::Drag) << c.cmd;
            EXPECT_EQ(got.edges, c.edges) << c.cmd << " kind " << int(kind);
        }
        // 9 and 19 lie just outside the drag range 10 to 18, so a range check that is off by one
        // would show up here as edges.
        EXPECT_EQ(Lookup(kind, 9).edges, Qt::Edges()) << int(kind);
        EXPECT_EQ(Lookup(kind, 19).edges, Qt::Edges()) << int(kind);
    }
}

// Three functions must agree on each address, and the recorded list shows the exact text handed
// on: outer blanks are trimmed, but the case of the scheme is kept.
TEST(ExternalUrl, OnlyWebAddressesLeaveTheProgram) {
    const struct { const char* url; const char* opened; } cases[] = {
        {"http://127.0.0.1/a", "http://127.0.0.1/a"},
        {"https://127.0.0.1/a?q=%ED%95%9C", "https://127.0.0.1/a?q=%ED%95%9C"},
        {"HTTPS://127.0.0.1/", "HTTPS://127.0.0.1/"},
        {"http://example.com/x", "http://example.com/x"},
        {" HTTPS://example.com/a?b=c ", "HTTPS://example.com/a?b=c"},
        {"\thttps://127.0.0.1/t\n", "https://127.0.0.1/t"},
        // A tolerant parse would mend these into something else; they are not opened.
        {"http://127.0.0.1/a b", nullptr},
        {"http://127.0.0.1/%zz", nullptr},
        {"file:///etc/passwd", nullptr},
        {"file:///usr/bin/xterm", nullptr},
        {"javascript:alert(1)", nullptr},
        {"C:\\Windows\\notepad.exe", nullptr},
        {"/usr/bin/xterm", nullptr},
        {"xterm", nullptr},
        {"smb://host/share", nullptr},
        {"mailto:a@b.c", nullptr},
        {"http://", nullptr},
        {"http:/no-host", nullptr},
        {"", nullptr},
        {"   ", nullptr},
    };
    QStringList opened, expected;
    // The opener writes into a local list through a reference, so it must not stay installed after
    // this test.
    SetUrlOpenerForTests([&](const QString& u) { opened << u; });
    for (const auto& c : cases) {
        const QString url = QString::fromUtf8(c.url);
        EXPECT_EQ(IsOpenableUrl(url), c.opened != nullptr) << c.url;
        EXPECT_EQ(ExternalWebUrl(url).isValid(), c.opened != nullptr) << c.url;
        EXPECT_EQ(OpenExternalUrl(url), c.opened != nullptr) << c.url;
        if (c.opened)
            expected << QString::fromUtf8(c.opened);
    }
    // Taken out while the list it refers to is still alive. The comparison below then also proves
    // that no refused address reached the opener, since expected holds the accepted rows alone.
    SetUrlOpenerForTests(nullptr);
    EXPECT_EQ(opened, expected);
}

}  // namespace

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
