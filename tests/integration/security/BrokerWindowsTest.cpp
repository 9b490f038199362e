// What a hostile publisher on the broker can make the program open: through a real mosquitto
// broker and the real subscriber, with engine-free browsers that record every address a
// window is given.
#include "Fixture.h"
#include "support/StderrCapture.h"
#include "support/TestBroker.h"
#include "browser/ClientApp.h"
#include "mainframe/Messages.h"
#include "platform/AppContext.h"
#include "platform/TimerSet.h"
#include "windows/BrowserFrame.h"
#include "windows/BrowserView.h"
#include "windows/PopupBrowser.h"
#include "widgets/NotiWnd.h"
#include <QApplication>
#include <QFile>
#include <QProcess>
#include <memory>

namespace {

// Every browser the windows create, with the address each was created with and loaded since.
std::vector<std::weak_ptr<FakeBrowser>> g_browsers;
QStringList g_created;

void RecordBrowsers() {
    static int next = 5000;
    App::Client()->SetFactoryForTests([](QWidget*, const QString& url) {
        auto b = std::make_shared<FakeBrowser>(next++);
        b->loaded << url;
        g_browsers.push_back(b);
        g_created << url;
        return BrowserRef(b);
    });
}

QStringList AllLoaded() {
    QStringList all = g_created;
    for (const auto& w : g_browsers)
        if (auto b = w.lock())
            all += b->loaded.mid(1);
    return all;
}

int PopupCount() {
    int n = 0;
    for (QWidget* w : QApplication::topLevelWidgets())
        n += qobject_cast<CMyBrowser*>(w) && !w->isHidden() ? 1 : 0;
    return n;
}

// Counts what the subscriber hands over, after the real dispatcher has run it.
class CountingFrame : public CMainFrame {
public:
    QStringList alerts;
    void OnPacket(CPacket& packet, const PacketOrigin& origin) override {
        const QString text = packet.GetText();
        CMainFrame::OnPacket(packet, origin);
        if (origin.IsAlert())
            alerts << text;
    }
    bool Got(const QString& needle) const {
        for (const QString& a : alerts)
            if (a.contains(needle))
                return true;
        return false;
    }
};

// The service at a host name, so that look-alike and re-spelled hosts can be tried; the "URL"
// setting names a second origin of the service.
const char* kIni = "WEBBASE=http://otide.test:8730\nURL=http://pages.otide.test:9000/main.aspx\n";

class BrokerWindows : public MainFrameTest {
protected:
    void SetUp() override {
        MainFrameTest::SetUp();
        RecordBrowsers();
        m_broker = std::make_unique<TestBroker>(m_dir.path());
        ASSERT_TRUE(m_broker->Start());
        WriteIni(QString::fromLatin1(kIni) + QStringLiteral("MQPORT=%1").arg(m_broker->Port()));
        MakeMainFrame();
        m_rec = static_cast<CountingFrame*>(m_frame);
        m_main = m_frame->GetMainPageWindow();
        ASSERT_TRUE(WaitForBrowser(m_main));
        Packet("<PKT><GBN>1</GBN><MBRNO>7</MBRNO></PKT>", PacketOrigin::PageCommand());
        m_frame->Timers().KillTimer(MainTimer::TIMER_LAUNCH);
        m_frame->Timers().Fire(MainTimer::TIMER_LOGIN);
        ASSERT_TRUE(WaitFor([&] {
            m_broker->Publish("/WL/krt/7", "<PKT><GBN>5</GBN><N>subscribed</N></PKT>");
            return WaitFor([&] { return m_rec->Got("subscribed"); }, 300);
        }, 60000));
    }
    void TearDown() override {
        MainFrameTest::TearDown();
        m_broker.reset();
    }
    CMainFrame* MakeFrame() override { return new CountingFrame(); }

    // Publishes the packets in order, then a marker; returns once the marker (and so every
    // packet before it) has been handled.
    void PublishAll(const QStringList& packets) {
        for (const QString& p : packets)
            m_broker->Publish("/WL/krt/7", p);
        const QString marker = QStringLiteral("marker-%1").arg(++m_markers);
        m_broker->Publish("/WL/krt/7", QStringLiteral("<PKT><GBN>5</GBN><N>%1</N></PKT>").arg(marker));
        ASSERT_TRUE(WaitFor([&] { return m_rec->Got(marker); }, 120000)) << marker.toStdString();
        QCoreApplication::processEvents();
    }
    // One message per line, from one publisher: floods without a process per message.
    void PublishLines(const QStringList& packets) {
        QProcess p;
        p.start("mosquitto_pub", {"-h", "127.0.0.1", "-p", QString::number(m_broker->Port()), "-t", "/WL/krt/7", "-l"});
        ASSERT_TRUE(p.waitForStarted(5000));
        p.write(packets.join('\n').toUtf8() + '\n');
        p.closeWriteChannel();
        ASSERT_TRUE(p.waitForFinished(120000));
        PublishAll({});
    }
    static QString Command(int cmd, const QString& title, const QString& url) {
        return QStringLiteral("<PKT><GBN>9000</GBN><CMD>%1</CMD><DLGTIT>%2</DLGTIT><URL>%3</URL>"
                              "<CLOSESEC>0</CLOSESEC><TP>3</TP></PKT>").arg(cmd).arg(title, url);
    }

    std::unique_ptr<TestBroker> m_broker;
    CountingFrame* m_rec = nullptr;
    QPointer<CMyBrowserFrame> m_main;
    int m_markers = 0;
};

// Addresses that would show a page of another origin (or could be read so by some parser).
const char* const kForeign[] = {
    "http://127.0.0.9/login.aspx",                 // absolute, another host
    "http://elsewhere.test/otide/login.aspx",
    "https://otide.test:8730/x",                   // the service's host, another scheme
    "http://otide.test:8731/x",                    // another port
    "http://otide.test/x",                         // the default port is another port
    "http:elsewhere.test/x",                       // the engine reads "http://elsewhere.test/x"
    "http:/elsewhere.test/x",
    "http:\\\\elsewhere.test\\x",
    "http://otide.test:8730@elsewhere.test/x",     // a user name that looks like the service
    "http://elsewhere.test\\@otide.test:8730/x",   // a backslash some parsers take as a slash
    "@elsewhere.test/x",                           // relative: "http://otide.test:8730@elsewhere.test/x"
    ".elsewhere.test/x",                           // relative: "http://otide.test:8730.elsewhere.test/x"
    "http://otide.test.elsewhere.test:8730/x",
    "http://otide.test:8730.elsewhere.test/x",
    "http://\xd0\xbetide.test:8730/x",             // Cyrillic o
    "http://\xef\xbd\x8ftide.test:8730/x",         // full-width o, folds to the service's host
    "http://OTIDE.TEST:8730 .elsewhere.test/x",    // a blank in the host
    "http://otide.test:8730\t.elsewhere.test/x",   // a tab, which the engine drops
    "http://otide.test:8730/x\r\n",
    "http://pages.otide.test:9000@elsewhere.test/",
    "file:///etc/passwd",
    "javascript:alert(1)",
    "data:text/html,<b>x</b>",
};

// Addresses of the service, which the broker keeps opening.
const char* const kService[] = {
    "",                                            // the web base
    "/news.aspx?tit=\xec\x82\xbc\xec\x84\xb1 \xec\xa0\x84\xec\x9e\x90",
    "http://otide.test:8730/popup.aspx",
    "http://OTIDE.test:8730/popup.aspx",           // host names are case-blind
    "http://pages.otide.test:9000/other.aspx",     // the "URL" setting's origin
    "http://otide.test:8730?x=@elsewhere.test",
    "http://otide.test:8730#@elsewhere.test",
};

TEST_F(BrokerWindows, BrokerOpensOnlyServicePages) {
    StderrCapture err;
    const QStringList before = AllLoaded();
    const int frames = m_frame->Registry().Live().size();
    QStringList packets;
    int n = 0;
    for (const char* url : kForeign)
        for (int cmd : {20, 22, 51})
            packets << Command(cmd, QStringLiteral("foreign-%1").arg(n++), QString::fromUtf8(url));
    PublishAll(packets);
    EXPECT_EQ(AllLoaded().size(), before.size()) << "no window was given a foreign address: "
                                                 << AllLoaded().mid(before.size()).join(" | ").toStdString();
    EXPECT_EQ(m_frame->Registry().Live().size(), frames);
    EXPECT_EQ(PopupCount(), 0);
    EXPECT_EQ(err.Text().count("broker command "), packets.size()) << err.Text().toStdString();
    EXPECT_TRUE(err.Text().contains("broker command 20 refused: address outside the service: http://127.0.0.9/login.aspx"))
        << err.Text().toStdString();
    EXPECT_FALSE(err.Text().contains('\t')) << "control characters of the address are not printed";

    // The same addresses from a service page still open: pages keep what they may open.
    const int pageFrames = m_frame->Registry().Live().size();
    for (const char* url : kForeign) {
        CPacket p(Command(20, QStringLiteral("page-%1").arg(n++), QString::fromUtf8(url)));
        m_frame->Commands().Run(p, PacketOrigin::PageCommand());
    }
    EXPECT_EQ(m_frame->Registry().Live().size(), pageFrames + int(std::size(kForeign)));
    CPacket nav(Command(51, "x", QString::fromUtf8(kForeign[0])));
    m_frame->Commands().Run(nav, PacketOrigin::PageCommand());
    EXPECT_EQ(BrowserOf(m_main)->loaded.last(), QString::fromUtf8(kForeign[0]));
}

TEST_F(BrokerWindows, ServicePagesStillOpenFromTheBroker) {
    StderrCapture err;
    QStringList packets;
    int n = 0;
    for (const char* url : kService)
        packets << Command(20, QStringLiteral("service-%1").arg(n++), QString::fromUtf8(url));
    packets << Command(22, "popup", "/popup.aspx") << Command(51, "", "/main2.aspx");
    PublishAll(packets);
    n = 0;
    for (const char* url : kService) {
        CPacket find(Command(20, QStringLiteral("service-%1").arg(n++), QString()));
        CMyBrowserFrame* f = m_frame->Registry().FindByTitle(find.GetValue("DLGTIT", ""));
        EXPECT_TRUE(f) << url;
        EXPECT_TRUE(WaitForBrowser(f)) << url;
    }
    EXPECT_TRUE(WaitFor([] { return PopupCount() == 1; }, 30000));
    EXPECT_EQ(BrowserOf(m_main)->loaded.last(), QStringLiteral("http://otide.test:8730/main2.aspx"));
    EXPECT_FALSE(err.Text().contains("broker command")) << err.Text().toStdString();
}

int FramesTitled(CMainFrame* frame, const QString& prefix) {
    int n = 0;
    for (CMyBrowserFrame* f : frame->Registry().Live())
        n += f->windowTitle().startsWith(prefix) ? 1 : 0;
    return n;
}

TEST_F(BrokerWindows, BrokerOpensAtMostEightWindowsAtOnce) {
    StderrCapture err;
    QStringList packets;
    for (int i = 0; i < 150; ++i)
        packets << Command(i % 3 == 2 ? 22 : 20, QStringLiteral("flood-%1").arg(i), "/x.aspx");
    PublishLines(packets);
    const int frames = FramesTitled(m_frame, "flood-");
    EXPECT_EQ(frames + PopupCount(), 8) << frames << " frames, " << PopupCount() << " pop-ups";
    EXPECT_EQ(err.Text().count("windows opened by the broker are open"), 150 - 8);
    // An open window found by its caption is only raised, and counts once.
    PublishAll({Command(20, "flood-0", "/x.aspx")});
    EXPECT_EQ(err.Text().count("windows opened by the broker are open"), 150 - 8);

    // One goes: the next one opens.
    CPacket first(Command(20, "flood-0", QString()));
    QPointer<CMyBrowserFrame> gone = m_frame->Registry().FindByTitle(first.GetValue("DLGTIT", ""));
    ASSERT_TRUE(gone);
    gone->close();
    ASSERT_TRUE(WaitFor([&] { return !gone; }, 30000));
    PublishAll({Command(20, "late-1", "/x.aspx"), Command(20, "late-2", "/x.aspx")});
    EXPECT_EQ(FramesTitled(m_frame, "late-"), 1);

    // Pages open what they like.
    for (int i = 0; i < 12; ++i) {
        CPacket p(Command(20, QStringLiteral("page-%1").arg(i), "/x.aspx"));
        m_frame->Commands().Run(p, PacketOrigin::PageCommand());
    }
    EXPECT_EQ(FramesTitled(m_frame, "page-"), 12);
}

TEST_F(BrokerWindows, AtMostTwentyNotificationsTheOldestGoFirst) {
    QStringList packets;
    for (int i = 0; i < 1000; ++i)
        packets << QStringLiteral("<PKT><GBN>2005</GBN><TIT>n%1</TIT><CON>x</CON><CLOSESEC>0</CLOSESEC></PKT>")
                       .arg(i, 4, 10, QLatin1Char('0'));
    PublishLines(packets);
    ASSERT_TRUE(m_rec->Got("<TIT>n0999</TIT>"));
    QCoreApplication::processEvents();
    QStringList shown;
    for (CNotiWnd* n : NotiWindows())
        if (!n->isHidden())
            shown << n->Packet().GetValue("TIT", "");
    shown.sort();
    EXPECT_EQ(shown.size(), 20);
    EXPECT_EQ(shown.value(0), "n0980");
    EXPECT_EQ(shown.value(19), "n0999");
    EXPECT_TRUE(WaitFor([] { return NotiWindows().size() <= 20; }, 30000)) << "closed ones are deleted";
    EXPECT_EQ(m_rec->alerts.filter("<GBN>2005</GBN>").size(), 1000) << "every alert was handled";
}

}  // namespace

int main(int argc, char** argv) {
    return RunMainFrameTests(argc, argv);
}
