// A peer that answers the probe (Title) at once and never answers anything else: calls made
// without waiting cost the caller nothing, keep their order, and its backlog is bounded.

#include "platform/WindowBus.h"
#include "support/StderrCapture.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QMutex>
#include <QMutexLocker>
#include <QRandomGenerator>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <functional>

namespace {

bool WaitUntil(const std::function<bool()>& done, int timeoutMs) {
    QDeadlineTimer deadline(timeoutMs);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
    return true;
}

// Its own connection and thread: a real second party on the bus.
class TitleOnlyPeer : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.otide.Window")
public:
    std::atomic<bool> answer{false};
    QMutex lock;
    QList<QByteArray> copies;   // what arrived, in order
    int sends = 0;

public slots:
    QString Title() { return QStringLiteral("title only peer"); }
    QString ClassName() { return QStringLiteral("Q7TClass"); }
    qlonglong SendMessage(uint, qulonglong, qulonglong) {
        {
            QMutexLocker l(&lock);
            ++sends;
        }
        if (!answer)
            setDelayedReply(true);   // and never replies
        return 1;
    }
    qlonglong CopyData(qulonglong, qulonglong, const QByteArray& data) {
        {
            QMutexLocker l(&lock);
            copies << data;
        }
        if (!answer)
            setDelayedReply(true);
        return 1;
    }
};

}  // namespace

TEST(TitleOnlyPeer, CallsWithoutWaitingCostNothingKeepOrderAndAreBounded) {
    QThread thread;
    thread.start();
    auto* peer = new TitleOnlyPeer;
    peer->moveToThread(&thread);
    QDBusConnection conn = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("title-only-peer"));
    ASSERT_TRUE(conn.isConnected());
    ASSERT_TRUE(conn.registerObject(QString::fromLatin1(WindowBus::kObjectPath), peer, QDBusConnection::ExportAllSlots));
    const WindowHandle h = QRandomGenerator::global()->generate64() | 1;
    ASSERT_TRUE(conn.registerService(WindowBus::HandleBusName(h)));
    ASSERT_TRUE(conn.registerService(WindowBus::TitleBusName(QStringLiteral("title only peer"))));
    ASSERT_EQ(WindowBus::FindWindow(QStringLiteral("Q7TClass"), QStringLiteral("title only peer")), h);

    // A window of this process, as the main page's frame is: it gets its packets meanwhile.
    struct Local : BusWindowHandler {
        QList<QByteArray> got;
        qint64 BusSendMessage(uint, quint64, quint64) override { return 0; }
        qint64 BusCopyData(quint64, quint64, const QByteArray& data) override {
            got << data;
            return 0;
        }
    } local;
    BusWindow localWindow(&local, QStringLiteral("oTideClass"));
    ASSERT_TRUE(localWindow.Publish(QStringLiteral("title only peer's neighbour")));

    StderrCapture err;
    const qint64 droppedBefore = WindowBus::DroppedCalls();
    const int ranOutBefore = WindowBus::CallsThatRanOut();
    QElapsedTimer t;
    t.start();
    constexpr int kCalls = 100;
    for (int i = 0; i < kCalls; ++i) {
        WindowBus::CopyDataNoWait(h, 0, 33174, QByteArray::number(i));
        if (i % 10 == 0)
            WindowBus::SendMessageNoWait(h, 5025, 1, 0);
    }
    std::printf("[figure] %d calls to a peer that answers only Title returned after %lld ms\n",
                kCalls + kCalls / 10, static_cast<long long>(t.elapsed()));
    // Nothing was waited for: one call is out, the backlog holds the newest ones.
    EXPECT_EQ(WindowBus::QueuedCalls(h), 1 + WindowBus::kMaxBacklogCalls);
    EXPECT_EQ(WindowBus::DroppedCalls() - droppedBefore, kCalls + kCalls / 10 - 1 - WindowBus::kMaxBacklogCalls);
    EXPECT_TRUE(err.Text().contains("does not keep up: dropped its oldest waiting call")) << qPrintable(err.Text());

    WindowBus::CopyDataNoWait(localWindow.Handle(), 0, 33174, "alert");
    EXPECT_TRUE(WaitUntil([&] { return !local.got.isEmpty(); }, 15000));
    EXPECT_GT(WindowBus::QueuedCalls(h), WindowBus::kMaxBacklogCalls - 1) << "the local window waited for the peer";

    // The call out runs out its bound; the next goes after it, still without a wait here.
    EXPECT_TRUE(WaitUntil([&] { QMutexLocker l(&peer->lock); return peer->copies.size() >= 2; }, 30000));
    EXPECT_GE(WindowBus::CallsThatRanOut(), ranOutBefore + 1);
    // Once it answers, the backlog drains, in the order sent, ending with the newest call.
    peer->answer = true;
    EXPECT_TRUE(WaitUntil([&] { return WindowBus::QueuedCalls(h) == 0; }, 60000));
    {
        QMutexLocker l(&peer->lock);
        QList<int> numbers;
        for (const QByteArray& c : peer->copies)
            numbers << c.toInt();
        EXPECT_TRUE(std::is_sorted(numbers.begin(), numbers.end()));
        ASSERT_FALSE(numbers.isEmpty());
        EXPECT_EQ(numbers.front(), 0);
        EXPECT_EQ(numbers.back(), kCalls - 1);
        EXPECT_EQ(peer->copies.size() + peer->sends, 1 + WindowBus::kMaxBacklogCalls);
    }

    conn.unregisterObject(QString::fromLatin1(WindowBus::kObjectPath));
    QDBusConnection::disconnectFromBus(QStringLiteral("title-only-peer"));
    thread.quit();
    thread.wait();
    delete peer;
}

#include "TitleOnlyPeerTest.moc"
