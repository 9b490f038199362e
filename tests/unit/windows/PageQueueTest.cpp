/*
 * Checks a queue of packets bounded both by count and by bytes. The caller owns the queue and a
 * running byte total; PushBounded and PopFront change both together, so the total must equal the
 * sum over the queued packets after each call.
 */
#include "windows/PageQueue.h"

#include <gtest/gtest.h>

namespace {

// The number in N lets a test tell which packets are left and in what order; the padding sets
// their size.
std::unique_ptr<CPacket> Numbered(int n, int padChars = 0) {
    return std::make_unique<CPacket>(
        QStringLiteral("<PKT><N>%1</N><P>%2</P></PKT>").arg(n).arg(QString(padChars, QLatin1Char('x'))));
}

qint64 Sum(const PageQueue::Queue& q) {
    qint64 n = 0;
    for (const auto& p : q)
        n += PageQueue::Bytes(*p);
    return n;
}

// With both bounds the oldest go first: 5 packets over the count bound leave number 5 in front.
// The emptying loop ends when PopFront returns null, and by then the total must be back at 0.
TEST(PageQueue, OldestGoFirstPastEitherBound) {
    struct Case { const char* what; int count; int padChars; size_t kept; };
    const int big = 1024 * 1024;   // 2 MB of text each
    const Case cases[] = {
        {"count bound", int(PageQueue::kMaxPackets) + 5, 0, PageQueue::kMaxPackets},
        {"byte bound", 20, big, size_t(PageQueue::kMaxBytes / PageQueue::Bytes(*Numbered(0, big)))},
        {"within both", 100, 100, 100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PageQueue::Queue q;
        qint64 bytes = 0;
        size_t dropped = 0;
        for (int i = 0; i < c.count; ++i)
            dropped += PageQueue::PushBounded(q, bytes, Numbered(i, c.padChars));
        EXPECT_EQ(q.size(), c.kept);
        EXPECT_EQ(dropped, size_t(c.count) - c.kept);
        EXPECT_EQ(bytes, Sum(q));
        EXPECT_LE(bytes, PageQueue::kMaxBytes);
        // The newest stay, in order.
        EXPECT_EQ(q.front()->GetInt("N", -1), c.count - int(c.kept));
        EXPECT_EQ(q.back()->GetInt("N", -1), c.count - 1);
        while (auto p = PageQueue::PopFront(q, bytes))
            EXPECT_EQ(bytes, Sum(q));
        EXPECT_EQ(bytes, 0);
    }
}

TEST(PageQueue, APacketAboveTheByteBoundStillReachesThePage) {
    PageQueue::Queue q;
    qint64 bytes = 0;
    PageQueue::PushBounded(q, bytes, Numbered(1));
    // The padding alone reaches the bound, yet only the older packet is dropped: trimming stops at
    // the newest. A null packet adds and drops nothing.
    EXPECT_EQ(PageQueue::PushBounded(q, bytes, Numbered(2, int(PageQueue::kMaxBytes))), 1u);
    ASSERT_EQ(q.size(), 1u);
    EXPECT_EQ(q.front()->GetInt("N", -1), 2);
    EXPECT_EQ(PageQueue::PushBounded(q, bytes, nullptr), 0u);
    EXPECT_EQ(q.size(), 1u);
}

}  // namespace
