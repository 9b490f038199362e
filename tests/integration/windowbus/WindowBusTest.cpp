// The window bus and named mutexes on a private session bus, within one process and against
// the stand-in trading program as a second process.

#include "core/Packet.h"
#include "platform/NamedMutex.h"
#include "platform/WindowBus.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <csignal>
#include <functional>
#include <memory>
#include <vector>
#include "support/Wait.h"

namespace {

constexpr uint kTraderCommand = 5025;
constexpr uint kTraderRegister = 5026;
constexpr quint64 kCopyDataPacket = 33174;

using testsupport::WaitFor;

// Asks the bus daemon itself rather than WindowBus, so the answer is what another program on the
// same bus would get.
bool NameOwned(const QString& name) {
    return QDBusConnection::sessionBus().interface()->isServiceRegistered(name).value();
}

// One record for all three ways in. For a Copy, msg holds dwData and l stays 0, so Find can look
// up packets by their dwData.
struct Received {
    enum Kind { Send, Post, Copy } kind;
    uint msg = 0;
    quint64 w = 0;
    quint64 l = 0;
    QByteArray data;
};

class Recorder : public BusWindowHandler {
public:
    qint64 BusSendMessage(uint message, quint64 wParam, quint64 lParam) override {
        got.push_back({Received::Send, message, wParam, lParam, {}});
        // The record is stored before the callback runs, so it can already be found while the
        // callback makes calls of its own.
        if (onSend)
            onSend(got.back());
        return answer;
    }
    void BusPostMessage(uint message, quint64 wParam, quint64 lParam) override {
        got.push_back({Received::Post, message, wParam, lParam, {}});
    }
    qint64 BusCopyData(quint64 wParam, quint64 dwData, const QByteArray& data) override {
        got.push_back({Received::Copy, uint(dwData), wParam, 0, data});
        return answer + 1;
    }
    // Returns the first match, or null. The pointer leads into the vector, so it must be used
    // before another call is recorded.
    const Received* Find(Received::Kind kind, uint msg) const {
        for (const Received& r : got)
            if (r.kind == kind && r.msg == msg)
                return &r;
        return nullptr;
    }
    qint64 answer = 7;
    // Takes its record by value: calls nested in the callback may append to the vector and move
    // its elements.
    std::function<void(Received)> onSend;
    std::vector<Received> got;
};

// A handler and its published window.
struct Window {
    explicit Window(const QString& cls) : bus(&rec, cls) {}
    // Must stay declared before the bus window: it is then built first and destroyed last, so the
    // window never outlives its handler.
    Recorder rec;
    BusWindow bus;
};

TEST(WindowBusNames, TextFormsOfHandlesTitlesAndMutexes) {
    EXPECT_EQ(WindowBus::HandleText(0xabcdef0123456789ULL), "abcdef0123456789");
    // The letter before the digits is needed: an element of a well-known D-Bus name may not start
    // with a digit, which a hex handle or digest can.
    EXPECT_EQ(WindowBus::HandleBusName(0x1fULL), "org.otide.Window.h1f");
    // 0 means "no window", so text that is not a plain hex number gives 0 too. Both letter cases
    // are read; 16 digits still fit and 17 do not.
    const struct { const char* text; WindowHandle h; } cases[] = {
        {"1f", 0x1f}, {"ABCDEF0123456789", 0xabcdef0123456789ULL},
        {"ffffffffffffffff", ~0ULL}, {"", 0}, {"xyz", 0}, {"-5", 0}, {"1 2", 0},
        {"10000000000000000", 0},   // more than 64 bits
    };
    for (const auto& c : cases)
        EXPECT_EQ(WindowBus::HandleFromText(QString::fromLatin1(c.text)), c.h) << c.text;
    // SHA-1("abc"), the digest in lower case.
    EXPECT_EQ(WindowBus::TitleBusName("abc"), "org.otide.Title.ta9993e364706816aba3e25717850c26c9cd0d89d");
    EXPECT_EQ(NamedMutex::BusName("abc"), "org.otide.Mutex.ma9993e364706816aba3e25717850c26c9cd0d89d");
    // The digest is taken over UTF-8: "가" is EA B0 80.
    EXPECT_EQ(WindowBus::TitleBusName(QString::fromUtf8("가")),
              WindowBus::TitleBusName(QString::fromUtf8("\xea\xb0\x80")));
    // Korean text must not collapse to question marks, as a lossy conversion would make it:
    // different titles would then share one name.
    EXPECT_NE(WindowBus::TitleBusName(QString::fromUtf8("가")), WindowBus::TitleBusName("?"));
}

TEST(WindowBusLocal, WindowsOfOneProcessAnswerDirectlyAndOwnTheirNames) {
    Window a("oTideClass"), b("OtherClass");
    const QString titleB = QString::fromUtf8("알림 창 B");
    ASSERT_TRUE(a.bus.Publish("main frame A"));
    ASSERT_TRUE(b.bus.Publish(titleB));
    const WindowHandle ha = a.bus.Handle(), hb = b.bus.Handle();
    ASSERT_NE(ha, 0u);
    ASSERT_NE(hb, 0u);
    EXPECT_NE(ha, hb);
    // Other programs see the names.
    EXPECT_TRUE(NameOwned(WindowBus::HandleBusName(ha)));
    EXPECT_TRUE(NameOwned(WindowBus::TitleBusName(titleB)));
    EXPECT_TRUE(WindowBus::IsWindow(ha));

    // An empty class matches a window of any class; a class that is given must match, or the
    // result is 0 even though the title exists.
    EXPECT_EQ(WindowBus::FindWindow("", titleB), hb);
    EXPECT_EQ(WindowBus::FindWindow("OtherClass", titleB), hb);
    EXPECT_EQ(WindowBus::FindWindow("oTideClass", titleB), 0u);
    EXPECT_EQ(WindowBus::FindWindow("", "no such title"), 0u);

    EXPECT_EQ(WindowBus::SendMessage(hb, kTraderCommand, 2, ha), 7);
    // The length is explicit because the data has a NUL inside; a plain C string would end after
    // the first letter.
    const QByteArray bytes("a\0b\xff", 4);
    EXPECT_EQ(WindowBus::CopyData(hb, ha, kCopyDataPacket, bytes), 8);
    ASSERT_EQ(b.rec.got.size(), 2u);
    EXPECT_EQ(b.rec.got[0].w, 2u);
    EXPECT_EQ(b.rec.got[0].l, ha);
    EXPECT_EQ(b.rec.got[1].data, bytes);

    // A posted message is queued, not handled inside the call.
    WindowBus::PostMessage(hb, 33171, 0, 0);
    // Still the send and the copy from above. The post is seen only after the event loop has run.
    EXPECT_EQ(b.rec.got.size(), 2u);
    ASSERT_TRUE(WaitFor([&] { return b.rec.Find(Received::Post, 33171) != nullptr; }));

    // A new title releases the old name.
    b.bus.SetTitle("renamed");
    EXPECT_FALSE(NameOwned(WindowBus::TitleBusName(titleB)));
    EXPECT_EQ(WindowBus::FindWindow("", "renamed"), hb);
}

// Publishing succeeds for both windows, but a title name has one owner on the bus. The second
// window can be reached by its handle only, and a search by title and class gives the first.
TEST(WindowBusLocal, SameTitleStaysWithTheFirstWindow) {
    Window first("X"), second("X");
    const QString title = QString::fromUtf8("같은 제목");
    ASSERT_TRUE(first.bus.Publish(title));
    ASSERT_TRUE(second.bus.Publish(title));
    EXPECT_TRUE(first.bus.OwnsTitleName());
    EXPECT_FALSE(second.bus.OwnsTitleName());
    EXPECT_EQ(WindowBus::FindWindow("X", title), first.bus.Handle());
}

TEST(WindowBusLocal, DestroyedWindowIsGone) {
    auto w = std::make_unique<Window>("X");
    ASSERT_TRUE(w->bus.Publish("short-lived"));
    const WindowHandle h = w->bus.Handle();
    // Destroying the window is what gives up its names. The handle was copied out before, so the
    // calls below use a number that no longer leads anywhere.
    w.reset();
    EXPECT_FALSE(NameOwned(WindowBus::HandleBusName(h)));
    EXPECT_FALSE(NameOwned(WindowBus::TitleBusName("short-lived")));
    EXPECT_FALSE(WindowBus::IsWindow(h));
    EXPECT_EQ(WindowBus::SendMessage(h, 1, 2, 3), 0);
    EXPECT_EQ(WindowBus::FindWindow("", "short-lived"), 0u);
    WindowBus::PostMessage(h, 1, 2, 3);   // nobody there; must not crash
    QCoreApplication::processEvents();
}

TEST(NamedMutexTest, CreatedThenAlreadyExistsUntilReleased) {
    const QString name = QString::fromUtf8("뮤텍스-0-1");
    auto first = std::make_unique<NamedMutex>();
    ASSERT_EQ(first->Create(name), NamedMutex::Result::Created);
    EXPECT_TRUE(first->Held());
    EXPECT_TRUE(NameOwned(NamedMutex::BusName(name)));

    // A second object in the same process is refused just as another process would be: the holder
    // is the object, not the program.
    NamedMutex second;
    EXPECT_EQ(second.Create(name), NamedMutex::Result::AlreadyExists);
    EXPECT_FALSE(second.Held());
    second.Release();   // not the holder: the name stays taken
    EXPECT_EQ(NamedMutex().Create(name), NamedMutex::Result::AlreadyExists);

    first->Release();
    EXPECT_FALSE(NameOwned(NamedMutex::BusName(name)));
    // The name is free again, so the former loser can take it, and the first object is now the one
    // refused.
    ASSERT_EQ(second.Create(name), NamedMutex::Result::Created);
    EXPECT_EQ(first->Create(name), NamedMutex::Result::AlreadyExists);

    // Destruction releases too.
    NamedMutex* raw = new NamedMutex;
    ASSERT_EQ(raw->Create("other"), NamedMutex::Result::Created);
    delete raw;
    // Creating the name anew proves that the deleted object let go of it. The temporary gives it
    // up again at the end of the statement.
    EXPECT_EQ(NamedMutex().Create("other"), NamedMutex::Result::Created);
}

// The stand-in as a second process, with its own settings file, log and control file.
class StandInTest : public ::testing::Test {
protected:
    // Runs before each test. The main window has to be published here because Start passes its
    // handle on the command line, and the settings written here give the mutex and title prefixes
    // the tests look for.
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        QFile ini(dir.filePath("vexta.ini"));
        ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
        ini.write("[VEXTA]\nMTX=TESTMTX\nWINNAME=" + QString::fromUtf8("테스트 트레이더").toUtf8() + "\n");
        ini.close();
        ASSERT_TRUE(main.bus.Publish("oTide test main"));
        main.rec.answer = 77;
    }
    void TearDown() override {
        if (proc.state() != QProcess::NotRunning) {
            proc.kill();
            proc.waitForFinished(5000);
        }
    }

    // The pair sec and nth names the instance and shows up in several places: 3 and 1 give the
    // title ending "(3.1)", the mutex "TESTMTX-3-1" and the registration value 31. Settings, log
    // and control file all lie in the test's own directory, so runs do not mix.
    void Start(int sec, int nth, const QStringList& extra = {}) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("Q7T_STANDIN_INI", dir.filePath("vexta.ini"));
        env.insert("Q7T_STANDIN_LOG", dir.filePath("log.jsonl"));
        env.insert("Q7T_STANDIN_CTL", dir.filePath("ctl"));
        proc.setProcessEnvironment(env);
        proc.setProcessChannelMode(QProcess::ForwardedChannels);
        proc.start(STANDIN_PATH, QStringList{WindowBus::HandleText(main.bus.Handle()), "12345",
                                             QString::number(sec), QString::number(nth)} + extra);
        ASSERT_TRUE(proc.waitForStarted(5000));
    }
    // Waits for the stand-in's registration and returns its window.
    WindowHandle Registered() {
        // 0 means that no registration came in time; tests check for it before they use the
        // handle.
        if (!WaitFor([&] { return main.rec.Find(Received::Send, kTraderRegister) != nullptr; }))
            return 0;
        return main.rec.Find(Received::Send, kTraderRegister)->l;
    }
    // Appends one command line, keeping earlier ones. The file is flushed and closed when the
    // function returns, so the line is complete on disk by then.
    void Control(const QByteArray& line) {
        QFile f(dir.filePath("ctl"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Append));
        f.write(line + "\n");
    }
    // Reads the whole log anew each time. A file that does not exist yet gives an empty list, and
    // a line caught half written parses to an empty object that matches no event, so polling can
    // start early and simply tries again.
    std::vector<QJsonObject> Log() const {
        std::vector<QJsonObject> events;
        QFile f(dir.filePath("log.jsonl"));
        if (f.open(QIODevice::ReadOnly))
            for (const QByteArray& line : f.readAll().split('\n'))
                if (!line.isEmpty())
                    events.push_back(QJsonDocument::fromJson(line).object());
        return events;
    }
    std::vector<QJsonObject> Events(const QString& ev) const {
        std::vector<QJsonObject> out;
        for (const QJsonObject& o : Log())
            if (o["ev"].toString() == ev)
                out.push_back(o);
        return out;
    }
    // Waits for at least this many events; tests that need an exact number check the size
    // afterwards.
    bool WaitEvents(const QString& ev, size_t count) {
        return WaitFor([&] { return Events(ev).size() >= count; });
    }

    // Declared first so that it is destroyed last: the process is gone before its directory is
    // removed.
    QTemporaryDir dir;
    Window main{"oTideClass"};
    QProcess proc;
};

TEST_F(StandInTest, RegistersWithItsInstanceAndIsFoundByItsKoreanTitle) {
    Start(3, 1, {"--send-on-start", QString::fromUtf8("<PKT><GBN>2005</GBN><MSG>안녕 100%</MSG></PKT>")});
    const WindowHandle h = Registered();
    ASSERT_NE(h, 0u);
    const Received* reg = main.rec.Find(Received::Send, kTraderRegister);
    EXPECT_EQ(reg->w, 31u);
    ASSERT_TRUE(WaitEvents("registered", 1));
    EXPECT_EQ(Events("registered")[0]["answer"].toInteger(), 77);
    const QJsonObject start = Events("start").at(0);
    EXPECT_EQ(start["handle"].toString(), WindowBus::HandleText(h));
    EXPECT_EQ(start["member"].toInteger(), 12345);

    EXPECT_TRUE(WindowBus::IsWindow(h));
    const QString title = QString::fromUtf8("테스트 트레이더(3.1)");
    EXPECT_EQ(WindowBus::FindWindow("Q7TClass", title), h);
    EXPECT_EQ(WindowBus::FindWindow("", title), h);
    EXPECT_EQ(WindowBus::FindWindow("oTideClass", title), 0u);
    // The mutex is held by the other process, and the refusal is seen from this one.
    EXPECT_EQ(NamedMutex().Create("TESTMTX-3-1"), NamedMutex::Result::AlreadyExists);

    // The packet it sends after registering: the ANSI text with its NUL, from its window.
    ASSERT_TRUE(WaitFor([&] { return main.rec.Find(Received::Copy, kCopyDataPacket) != nullptr; }));
    const Received* pkt = main.rec.Find(Received::Copy, kCopyDataPacket);
    EXPECT_EQ(pkt->w, h);
    ASSERT_FALSE(pkt->data.isEmpty());
    EXPECT_EQ(pkt->data.back(), '\0');
    EXPECT_EQ(CPacket::FromAnsi(pkt->data.constData(), pkt->data.size()).GetText(),
              QString::fromUtf8("<PKT><GBN>2005</GBN><MSG>안녕 100%</MSG></PKT>"));
    ASSERT_TRUE(WaitEvents("sent", 1));
    // 78 is 77 + 1, the recorder's answer to a copy.
    EXPECT_EQ(Events("sent")[0]["answer"].toInteger(), 78);
}

TEST_F(StandInTest, CallsArriveInOrderAndBytesExactly) {
    Start(0, 1);
    const WindowHandle h = Registered();
    ASSERT_NE(h, 0u);
    // Posts return without waiting, while the send after them does wait. The send must still not
    // overtake them: the log has to show 0 to 19 and then 100.
    for (int i = 0; i < 20; ++i)
        WindowBus::PostMessage(h, kTraderCommand, i, main.bus.Handle());
    EXPECT_EQ(WindowBus::SendMessage(h, kTraderCommand, 100, main.bus.Handle()), 1);
    const QByteArray bytes("<PKT>\0\x01\x80\xff</PKT>", 13);
    EXPECT_EQ(WindowBus::CopyData(h, main.bus.Handle(), 12345, bytes), 1);

    // The copy was sent last, so once it is logged all 21 messages before it are in the log as
    // well.
    ASSERT_TRUE(WaitEvents("copydata", 1));
    const auto messages = Events("message");
    ASSERT_EQ(messages.size(), 21u);
    for (int i = 0; i < 21; ++i) {
        EXPECT_EQ(messages[i]["msg"].toInteger(), kTraderCommand);
        EXPECT_EQ(messages[i]["w"].toInteger(), i < 20 ? i : 100) << i;
        EXPECT_EQ(messages[i]["post"].toBool(), i < 20) << i;
        // Compared as text because a handle uses all 64 bits unsigned, while toInteger() gives a
        // signed number.
        EXPECT_EQ(messages[i]["lhex"].toString(), WindowBus::HandleText(main.bus.Handle()));
    }
    const QJsonObject copy = Events("copydata")[0];
    EXPECT_EQ(copy["dwData"].toInteger(), 12345);
    EXPECT_EQ(copy["size"].toInteger(), 13);
    EXPECT_EQ(copy["hex"].toString(), QString::fromLatin1(bytes.toHex()));

    // A packet it is told to send: text as given, "%" kept.
    Control(QString::fromUtf8("send <PKT><GBN>1</GBN><T>한글 50%</T></PKT>").toUtf8());
    // This run was started without a packet to send on start, so the first copy recorded is the
    // one ordered through the control file.
    ASSERT_TRUE(WaitFor([&] { return main.rec.Find(Received::Copy, kCopyDataPacket) != nullptr; }));
    const Received* pkt = main.rec.Find(Received::Copy, kCopyDataPacket);
    EXPECT_EQ(CPacket::FromAnsi(pkt->data.constData(), pkt->data.size()).GetText(),
              QString::fromUtf8("<PKT><GBN>1</GBN><T>한글 50%</T></PKT>"));
}

// A window keeps answering while it waits on a peer, as a window does while it sends: the
// stand-in waits in its registration call while we call it back.
TEST_F(StandInTest, PeerCalledBackDuringItsOwnCallAnswers) {
    // -1 tells a callback that never ran from a call that failed (0) or was answered (1).
    qint64 nested = -1;
    main.rec.onSend = [&](Received r) {
        if (r.msg == kTraderRegister)
            nested = WindowBus::SendMessage(r.l, kTraderCommand, 2, main.bus.Handle());
    };
    Start(2, 5);
    ASSERT_NE(Registered(), 0u);
    EXPECT_EQ(nested, 1);
    ASSERT_TRUE(WaitEvents("registered", 1));
    EXPECT_EQ(Events("registered")[0]["answer"].toInteger(), 77);
    ASSERT_EQ(Events("message").size(), 1u);
    EXPECT_EQ(Events("message")[0]["w"].toInteger(), 2);
}

TEST_F(StandInTest, VanishedPeerAnswersZeroAtOnceAndFreesItsMutex) {
    Start(0, 2);
    const WindowHandle h = Registered();
    ASSERT_NE(h, 0u);
    EXPECT_EQ(NamedMutex().Create("TESTMTX-0-2"), NamedMutex::Result::AlreadyExists);
    // The process gets no chance to clean up. Its names go because the bus drops them when the
    // connection closes.
    proc.kill();
    ASSERT_TRUE(proc.waitForFinished(5000));
    // The bus notices the death a little later, so the clock below starts only once the window is
    // gone.
    ASSERT_TRUE(WaitFor([&] { return !WindowBus::IsWindow(h); }));

    QElapsedTimer t;
    t.start();
    EXPECT_EQ(WindowBus::SendMessage(h, kTraderCommand, 1, 0), 0);
    EXPECT_EQ(WindowBus::CopyData(h, 0, kCopyDataPacket, "x"), 0);
    EXPECT_LT(t.elapsed(), WindowBus::kCallTimeoutMs);   // no waiting for a timeout
    EXPECT_EQ(WindowBus::FindWindow("Q7TClass", QString::fromUtf8("테스트 트레이더(0.2)")), 0u);
    EXPECT_EQ(NamedMutex().Create("TESTMTX-0-2"), NamedMutex::Result::Created);
}

TEST_F(StandInTest, HungPeerAnswersZeroAfterTheCallBound) {
    Start(0, 3);
    const WindowHandle h = Registered();
    ASSERT_NE(h, 0u);
    Control("hang");
    ASSERT_TRUE(WaitEvents("hang", 1));
    QElapsedTimer t;
    t.start();
    EXPECT_EQ(WindowBus::SendMessage(h, kTraderCommand, 1, 0), 0);
    const qint64 waited = t.elapsed();
    // The lower limit proves that the call really waited instead of failing at once, the upper one
    // that it gave up.
    EXPECT_GE(waited, WindowBus::kCallTimeoutMs - 500);
    EXPECT_LT(waited, WindowBus::kCallTimeoutMs + 7000);
    // Still "a window": its names are held while it hangs.
    EXPECT_TRUE(WindowBus::IsWindow(h));
}

// A peer that holds its names and answers nothing: the first call waits out the bound; later
// calls to it (any of them, by handle or through its title) answer 0 at once, until it answers
// again.
TEST_F(StandInTest, HungPeerCostsTheBoundOnceUntilItAnswersAgain) {
    Start(0, 4);
    const WindowHandle h = Registered();
    ASSERT_NE(h, 0u);
    const QString title = QString::fromUtf8("테스트 트레이더(0.4)");
    ASSERT_EQ(WindowBus::FindWindow(QString(), title), h);
    // A stopped process keeps its connection open, so its names stay owned although nothing behind
    // them answers.
    ASSERT_EQ(::kill(pid_t(proc.processId()), SIGSTOP), 0);
    // The count runs on across the tests of this program, so only the difference from here is
    // meaningful.
    const int ranOut = WindowBus::CallsThatRanOut();
    EXPECT_EQ(WindowBus::SendMessage(h, kTraderCommand, 1, 0), 0);
    EXPECT_EQ(WindowBus::CallsThatRanOut(), ranOut + 1);
    for (int i = 0; i < 5; ++i) {
        // 0 despite the title name still being owned: a peer known not to answer is not asked
        // again. None of these 15 calls may raise the count.
        EXPECT_EQ(WindowBus::FindWindow(QString(), title), 0u);
        EXPECT_EQ(WindowBus::SendMessage(h, kTraderCommand, 1, 0), 0);
        EXPECT_EQ(WindowBus::CopyData(h, 0, 33174, "x"), 0);
    }
    EXPECT_EQ(WindowBus::CallsThatRanOut(), ranOut + 1) << "a known unanswering peer was waited for again";
    EXPECT_TRUE(WindowBus::IsWindow(h));

    ASSERT_EQ(::kill(pid_t(proc.processId()), SIGCONT), 0);
    // Sends may keep returning 0 for a while after the process resumes, so the call is repeated
    // until one is answered. The recovery itself must not cost another timeout.
    EXPECT_TRUE(WaitFor([&] { return WindowBus::SendMessage(h, kTraderCommand, 1, 0) == 1; }, 20000));
    EXPECT_EQ(WindowBus::FindWindow(QString(), title), h);
    EXPECT_EQ(WindowBus::CallsThatRanOut(), ranOut + 1);
}

TEST_F(StandInTest, StopsOnQuitAndOnSigterm) {
    for (const bool bySignal : {false, true}) {
        // Both rounds share one fixture, so traces of the first must go: its registration would
        // satisfy Registered() at once, its exit event would make the count 2, and its "quit" line
        // would still be in the control file.
        main.rec.got.clear();
        QFile::remove(dir.filePath("log.jsonl"));
        QFile::remove(dir.filePath("ctl"));
        Start(1, 1);
        ASSERT_NE(Registered(), 0u);
        if (bySignal)
            proc.terminate();
        else
            Control("quit");
        ASSERT_TRUE(proc.waitForFinished(10000));
        // A process killed by SIGTERM itself would be reported as CrashExit, so a normal exit with
        // code 0 shows that the signal was handled.
        EXPECT_EQ(proc.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(proc.exitCode(), 0);
        ASSERT_EQ(Events("exit").size(), 1u);
        EXPECT_EQ(Events("exit")[0]["reason"].toString(), bySignal ? "signal" : "quit");
    }
}

TEST_F(StandInTest, MutexTakenElsewhereEndsItWithoutRegistering) {
    NamedMutex held;
    ASSERT_EQ(held.Create("TESTMTX-4-2"), NamedMutex::Result::Created);
    Start(4, 2);
    ASSERT_TRUE(proc.waitForFinished(10000));
    EXPECT_EQ(proc.exitCode(), 3);
    // Delivers whatever had already reached this process, so that a missing registration means
    // none was sent, not that it was still queued.
    QCoreApplication::processEvents();
    EXPECT_EQ(main.rec.Find(Received::Send, kTraderRegister), nullptr);
    ASSERT_EQ(Events("start").size(), 1u);
    EXPECT_EQ(Events("start")[0]["mutex"].toString(), "AlreadyExists");
}

TEST(NoBus, EverythingFailsSoftly) {
    // The variable has to be set by whoever runs the test without a bus; in a normal run the calls
    // below would succeed, so the test is skipped.
    if (qEnvironmentVariable("OTIDE_EXPECT_NO_BUS") != "1")
        GTEST_SKIP() << "runs only without a session bus";
    Recorder rec;
    BusWindow w(&rec, "X");
    EXPECT_FALSE(w.Publish("title"));
    EXPECT_EQ(w.Handle(), 0u);
    EXPECT_FALSE(w.OwnsTitleName());
    // This and the post below return nothing to check; getting past them without a crash is the
    // test.
    w.SetTitle("other");
    EXPECT_EQ(WindowBus::FindWindow("", "title"), 0u);
    EXPECT_FALSE(WindowBus::IsWindow(0x1234));
    EXPECT_EQ(WindowBus::SendMessage(0x1234, 1, 2, 3), 0);
    EXPECT_EQ(WindowBus::CopyData(0x1234, 0, kCopyDataPacket, "x"), 0);
    WindowBus::PostMessage(0x1234, 1, 2, 3);
    NamedMutex m;
    // Failed is distinct from AlreadyExists, so a caller can tell a missing bus from another
    // holder.
    EXPECT_EQ(m.Create("m"), NamedMutex::Result::Failed);
    EXPECT_FALSE(m.Held());
}

}  // namespace

int main(int argc, char** argv) {
    // The application object must exist before the tests run: D-Bus calls and posted messages
    // depend on its event handling.
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
