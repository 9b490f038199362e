/*
 * Checks the geometry of browser windows and popups, and how page addresses and page scripts are
 * built. Packet fields, a work area and, where needed, a profile go in, and rectangles come out,
 * so no window has to be created. Right and bottom are exclusive: width is right - left. Missing
 * fields fall back to defaults that differ from function to function, which is what most of the
 * tables spell out.
 */
#include "windows/BrowserFrame.h"
#include "windows/BrowserView.h"
#include "windows/WindowMath.h"

#include "core/Packet.h"
#include "core/Settings.h"
#include "platform/Platform.h"

#include <gtest/gtest.h>
#include <map>

namespace {

const WinRect kWork{0, 0, 1920, 1040};

// A profile held in a table: "SECTION/ENTRY" -> value.
struct TableProfile {
    std::map<QString, int> values;
    // The returned function keeps a pointer to this table, so the table has to outlive it.
    ProfileIntReader Reader() const {
        return [this](const QString& section, const QString& entry, int def) {
            auto it = values.find(section + "/" + entry);
            // A missing entry gives back the caller's default, so an empty table behaves like a
            // profile in which nothing was ever stored.
            return it == values.end() ? def : it->second;
        };
    }
};

// Writes the four entries under one section name, so a test can show that a window kind reads its
// own section and not another's.
TableProfile Stored(const QString& section, int x, int y, int w, int h) {
    TableProfile p;
    p.values[section + "/XX"] = x;
    p.values[section + "/YY"] = y;
    p.values[section + "/WW"] = w;
    p.values[section + "/HH"] = h;
    return p;
}

}  // namespace

// Readable rectangles in failure messages.
void PrintTo(const WinRect& r, std::ostream* os) {
    *os << "(" << r.left << "," << r.top << "," << r.right << "," << r.bottom << ")";
}

struct PlacementCase {
    const char* name;
    const char* packet;
    TableProfile profile;
    WinRect work;
    int kind;
    WinRect rect;
    unsigned border;
};

// Without fields a frame is 400 x 600 in the bottom right corner: 1920 - 400 = 1520 and 1040 - 600
// = 440. The left and top defaults use the size given, so 300 x 200 in the shifted area starts at
// 1380 - 300 = 1080. A top outside 0..1040 replaces the whole rectangle with the 400 x 600
// default, dropping even a width of 10 from the packet. A right edge past the work area is left
// alone.
TEST(FramePlacement, KindsDefaultsProfileAndCorrection) {
    const WinRect shifted{100, 50, 1380, 1000};
    const PlacementCase cases[] = {
        {"no fields: kind 3, 400x600 bottom right", "<PKT></PKT>", {}, kWork, 3, {1520, 440, 1920, 1040}, 0x404040},
        {"explicit place", "<PKT><TP>4</TP><XX>10</XX><YY>20</YY><WW>300</WW><HH>200</HH></PKT>", {}, kWork, 4,
         {10, 20, 310, 220}, 0x404040},
        {"defaults follow the work area and the size", "<PKT><WW>300</WW><HH>200</HH></PKT>", {}, shifted, 3,
         {1080, 800, 1380, 1000}, 0x404040},
        {"border colour read", "<PKT><BORDERCOLOR>255</BORDERCOLOR></PKT>", {}, kWork, 3, {1520, 440, 1920, 1040}, 255},
        {"border colour named only inside another value is black", "<PKT><MSG>BORDERCOLOR</MSG></PKT>", {}, kWork, 3,
         {1520, 440, 1920, 1040}, 0},
        {"chat without a stored place uses the packet", "<PKT><TP>2</TP><XX>30</XX><YY>40</YY></PKT>", {}, kWork, 2,
         {30, 40, 430, 640}, 0x404040},
        {"chat reopens at its stored place", "<PKT><TP>2</TP><XX>30</XX></PKT>", Stored("CHAT", 100, 50, 500, 700),
         kWork, 2, {100, 50, 600, 750}, 0x404040},
        {"chat stored on a monitor to the left falls back", "<PKT><TP>2</TP></PKT>", Stored("CHAT", -800, 50, 500, 700),
         kWork, 2, {1520, 440, 1920, 1040}, 0x404040},
        {"trading page ignores the packet's place", "<PKT><TP>5</TP><XX>30</XX><WW>10</WW></PKT>", {}, kWork, 5,
         {0, 0, 1295, 800}, 0x404040},
        {"live page from its own section", "<PKT><TP>7</TP></PKT>", Stored("LIVE", 5, 6, 700, 500), kWork, 7,
         {5, 6, 705, 506}, 0x404040},
        {"live page does not read the chat section", "<PKT><TP>7</TP></PKT>", Stored("CHAT", 5, 6, 700, 500), kWork, 7,
         {0, 0, 1295, 800}, 0x404040},
        {"top below the work area corrected", "<PKT><YY>1041</YY><WW>10</WW></PKT>", {}, kWork, 3,
         {1520, 440, 1920, 1040}, 0x404040},
        {"top at the work area's bottom kept", "<PKT><YY>1040</YY><XX>0</XX><WW>10</WW><HH>10</HH></PKT>", {}, kWork, 3,
         {0, 1040, 10, 1050}, 0x404040},
        {"negative top corrected", "<PKT><YY>-1</YY></PKT>", {}, kWork, 3, {1520, 440, 1920, 1040}, 0x404040},
        {"width past the right edge not corrected", "<PKT><XX>1800</XX><YY>0</YY><WW>400</WW></PKT>", {}, kWork, 3,
         {1800, 0, 2200, 600}, 0x404040},
    };
    for (const auto& c : cases) {
        CPacket packet{QString(c.packet)};
        const FramePlacement p = ComputeFramePlacement(packet, c.work, c.profile.Reader());
        EXPECT_EQ(p.kind, c.kind) << c.name;
        EXPECT_EQ(p.rect, c.rect) << c.name;
        // The colour is 0x404040 only if the packet's text doesn't contain the word BORDERCOLOR at
        // all. If the word is there but not as a field, the result is 0.
        EXPECT_EQ(p.border, c.border) << c.name;
    }
}

// Each side is moved in by the sizing border plus a gap: with a border of 4 and a gap of 1 that is
// 5. A gap of -4 cancels the border and leaves the full 400 x 600.
TEST(FrameRegion, InsetBySizingBorderPlusGaps) {
    EXPECT_EQ(FrameRegion(400, 600, 1, 1), (WinRect{5, 5, 395, 595}));
    EXPECT_EQ(FrameRegion(400, 600, 0, 5), (WinRect{Metrics::kCxFrame, Metrics::kCyFrame + 5,
                                                    400 - Metrics::kCxFrame, 600 - Metrics::kCyFrame - 5}));
    EXPECT_EQ(FrameRegion(400, 600, -4, -4), (WinRect{0, 0, 400, 600}));
}

TEST(FrameMinimumSize, TradingPageFromPacketOthersFixed) {
    int w = 0, h = 0;
    FrameMinimumSize(5, CPacket(QString("<PKT></PKT>")), w, h);
    EXPECT_EQ(std::make_pair(w, h), std::make_pair(1295, 760));
    FrameMinimumSize(5, CPacket(QString("<PKT><LMIW>800</LMIW><LMIH>500</LMIH></PKT>")), w, h);
    EXPECT_EQ(std::make_pair(w, h), std::make_pair(800, 500));
    // w and h still hold 800 and 500 from the call before, so this also shows that both are
    // overwritten and that LMIW is ignored for kind 3.
    FrameMinimumSize(3, CPacket(QString("<PKT><LMIW>800</LMIW></PKT>")), w, h);
    EXPECT_EQ(std::make_pair(w, h), std::make_pair(100, 20));
}

// Missing fields keep the current place and size, here 400 x 300 at 200, 100. LOGOUT 1 swaps those
// defaults for the 400 x 600 corner place. Unlike a new frame's, its left edge doesn't follow a
// given width: WW 300 keeps 1520 and ends at 1820.
TEST(GeometryCommand, MoveTargets) {
    const WinRect current{200, 100, 600, 400};
    const struct { const char* packet; WinRect want; } cases[] = {
        {"<PKT><XX>100</XX></PKT>", {100, 100, 500, 400}},
        {"<PKT><XX>1</XX><YY>2</YY><WW>3</WW><HH>4</HH></PKT>", {1, 2, 4, 6}},
        {"<PKT><LOGOUT>1</LOGOUT></PKT>", {1520, 440, 1920, 1040}},
        {"<PKT><LOGOUT>1</LOGOUT><WW>300</WW></PKT>", {1520, 440, 1820, 1040}},
        {"<PKT><LOGOUT>2</LOGOUT></PKT>", current},
    };
    for (const auto& c : cases)
        EXPECT_EQ(GeometryMoveTarget(CPacket(QString(c.packet)), current, kWork), c.want) << c.packet;
}

TEST(GeometryCommand, AnswerReplacesAndAddsFields) {
    CPacket p(QString("<PKT><GBN>9000</GBN><CMD>19</CMD><CALL>1</CALL><XX>7</XX></PKT>"));
    FillGeometryAnswer(p, {10, 20, 410, 620});
    EXPECT_EQ(p.GetInt("XX", -1), 10);
    EXPECT_EQ(p.GetInt("YY", -1), 20);
    EXPECT_EQ(p.GetInt("WW", -1), 400);
    EXPECT_EQ(p.GetInt("HH", -1), 600);
    EXPECT_EQ(p.GetInt("CYCAPTION", -1), Metrics::kCyCaption);
    EXPECT_EQ(p.GetInt("CXFRAME", -1), Metrics::kCxFrame);
    EXPECT_EQ(p.GetInt("CYFRAME", -1), Metrics::kCyFrame);
    EXPECT_EQ(p.GetInt("CXBORDER", -1), Metrics::kCxBorder);
    EXPECT_EQ(p.GetInt("CYBORDER", -1), Metrics::kCyBorder);
    // XX was in the request already, so its value has to be replaced; a second XX field would
    // leave the answer ambiguous. CALL has to come through unchanged.
    EXPECT_EQ(p.GetText().count("<XX>"), 1);
    EXPECT_EQ(p.GetInt("CALL", -1), 1);
}

// The side window is as large as the frame and covers its right border by f. In the second case it
// would end past 1920, so it is set to 1520..1920 and the owner's right edge goes to 1520 + f.
TEST(SideWindow, FramedPageOverlapsBorderAndShiftsAtTheRightEdge) {
    const int f = Metrics::kCxFrame;
    const struct { const char* name; WinRect frame; WinRect work; WinRect side; WinRect owner; bool move; } cases[] = {
        {"room on the right", {100, 100, 500, 700}, kWork, {500 - f, 100, 900 - f, 700}, {100, 100, 500, 700}, true},
        {"overflow moves both left", {1400, 100, 1800, 700}, kWork, {1520, 100, 1920, 700},
         {1120 + f, 100, 1520 + f, 700}, true},
        {"owner would cross the left edge: only the side shifts", {0, 0, 400, 600}, {0, 0, 700, 1040},
         {300, 0, 700, 600}, {-100 + f, 0, 300 + f, 600}, false},
    };
    for (const auto& c : cases) {
        const SideWindowPlacement p = ViewSideWindow(c.frame, c.work);
        EXPECT_EQ(p.side, c.side) << c.name;
        EXPECT_EQ(p.owner, c.owner) << c.name;
        EXPECT_EQ(p.moveOwner, c.move) << c.name;
    }
}

TEST(SideWindow, PopupAtTheRightEdgeMovesLeftByItsWidthPlusOne) {
    // There is no room to the right, so the side window takes the popup's own place and the popup
    // moves left by 220 + 1, from 1700 to 1479. That leaves one pixel column free between them.
    const SideWindowPlacement edge = PopupSideWindow({1700, 860, 1920, 1040}, kWork);
    EXPECT_EQ(edge.side, (WinRect{1700, 860, 1920, 1040}));
    EXPECT_EQ(edge.owner, (WinRect{1479, 860, 1699, 1040}));
    EXPECT_TRUE(edge.moveOwner);

    const SideWindowPlacement room = PopupSideWindow({100, 100, 320, 280}, kWork);
    // With room the side window starts one pixel past the popup's right edge, 320 + 1, and the
    // popup stays.
    EXPECT_EQ(room.side, (WinRect{321, 100, 541, 280}));
    EXPECT_FALSE(room.moveOwner);
}

TEST(FollowOpener, SticksToTheRightEdgeWhileOnTheDesktop) {
    const WinRect desktop{0, 0, 1920, 1080};
    const WinRect self{0, 0, 300, 200};
    WinRect out;
    // The follower keeps its own 300 x 200, takes the opener's top and overlaps the opener's right
    // border.
    ASSERT_TRUE(FollowOpenerRect({100, 50, 500, 650}, self, desktop, out));
    EXPECT_EQ(out, (WinRect{500 - Metrics::kCxFrame, 50, 800 - Metrics::kCxFrame, 250}));

    // Bottom-right corner exactly on the desktop's right edge counts as outside.
    const int left = 1920 - 300 + Metrics::kCxFrame;
    // With a border of 4, left is 1624, which puts the follower at 1620..1920. One pixel less ends
    // at 1919 and is accepted.
    EXPECT_FALSE(FollowOpenerRect({left - 400, 0, left, 600}, self, desktop, out));
    EXPECT_TRUE(FollowOpenerRect({left - 401, 0, left - 1, 600}, self, desktop, out));
    // The bottom edge follows the same rule: 880 + 200 = 1080 is the desktop's bottom, so it
    // counts as outside.
    EXPECT_FALSE(FollowOpenerRect({0, 880, 400, 1000}, self, desktop, out));
}

TEST(PopupPlacement, DefaultsAnimationAndChatProfile) {
    const TableProfile none;
    // A popup defaults to 220 x 180 in the bottom right corner: 1920 - 220 = 1700 and 1040 - 180 =
    // 860. Without an ANIM field it is created where it will rest.
    PopupPlacement p = ComputePopupPlacement(CPacket(QString("<PKT></PKT>")), 3, kWork, none.Reader());
    EXPECT_EQ(p.final, (WinRect{1700, 860, 1920, 1040}));
    EXPECT_EQ(p.creation, p.final);

    const struct { int anim; WinRect creation; } kinds[] = {
        {2, {1700, 1040, 1920, 1220}},   // one height below
        {3, {1920, 860, 2140, 1040}},    // one width to the right
        {0, {1700, 860, 1920, 1040}},    // unknown kinds fade in place
        {4, {1700, 860, 1920, 1040}},
    };
    for (const auto& k : kinds) {
        CPacket packet(QString("<PKT><ANIM>%1</ANIM></PKT>").arg(k.anim));
        p = ComputePopupPlacement(packet, 3, kWork, none.Reader());
        EXPECT_EQ(p.creation, k.creation) << k.anim;
    }

    const TableProfile chat = Stored("CHAT", 10, 20, 300, 400);
    p = ComputePopupPlacement(CPacket(QString("<PKT><TP>2</TP></PKT>")), 2, kWork, chat.Reader());
    EXPECT_EQ(p.final, (WinRect{10, 20, 310, 420}));
    // Same profile as above, but kind 3 must not read the stored chat place, so the defaults
    // apply.
    p = ComputePopupPlacement(CPacket(QString("<PKT><TP>3</TP></PKT>")), 3, kWork, chat.Reader());
    EXPECT_EQ(p.final, (WinRect{1700, 860, 1920, 1040}));
}

// Whatever starts with lower-case http is taken as complete, even httpfoo. Other text is put
// behind the base exactly as it is: nothing is trimmed, no slash is added, and HTTP in capitals
// counts as relative.
TEST(PageUrl, RelativeAddressesGetTheWebBase) {
    const QString base = Settings::WebBaseUrl();
    // The expectations below add a path with its own slash, so a base ending in one would give
    // two.
    ASSERT_FALSE(base.endsWith('/'));
    const struct { QString in; QString want; } cases[] = {
        {"http://127.0.0.1:1/a", "http://127.0.0.1:1/a"},
        {"https://127.0.0.1/b", "https://127.0.0.1/b"},
        {"httpfoo", "httpfoo"},
        {"/notice.aspx", base + "/notice.aspx"},
        {"notice.aspx", base + "notice.aspx"},
        {"", base},
        {"HTTP://127.0.0.1/x", base + "HTTP://127.0.0.1/x"},
        {" http://x", base + " http://x"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ResolvePageUrl(c.in), c.want) << c.in.toStdString();
}

// The packet becomes a double-quoted string in the script, so a quote inside it has to be escaped
// or it would end the string early. The other characters here pass unchanged.
TEST(PageScript, PacketWithQuotesReachesJSRecvIntact) {
    CPacket p(QString("<PKT><MSG>say \"hi\"</MSG></PKT>"));
    EXPECT_EQ(JSRecvScript(p), QString("JSRecv(\"<PKT><MSG>say \\\"hi\\\"</MSG></PKT>\")"));
}
