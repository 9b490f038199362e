// Pages of other origins against real Qt WebEngine: in the main frame, framed in a service
// page, and as popups, they can send nothing the host acts on. Pages are served from
// 127.0.0.1 by two small servers: the service's origin and a foreign one.
#include "UrlCatcher.h"
#include "browser/ClientApp.h"
#include "browser/ClientHandler.h"
#include "browser/Engine.h"
#include "browser/PelvorBridge.h"
#include "browser/PelvorPage.h"
#include "browser/PelvorView.h"
#include "core/Packet.h"
#include "core/Settings.h"
#include "platform/AppContext.h"
#include "platform/PacketOrigin.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QWebEngineView>
#include "support/WebTestSupport.h"

#include <gtest/gtest.h>
#include <functional>

namespace {

using webtest::FakeHost;
using webtest::FakeMain;
using webtest::PageServer;
using webtest::Eval;
using webtest::WaitFor;

PelvorPage* PageOf(const BrowserRef& b) {
    auto* view = qobject_cast<QWebEngineView*>(b->GetWindowHandle());
    return view ? qobject_cast<PelvorPage*>(view->page()) : nullptr;
}

QList<QPointer<PopupWindow>> Popups() {
    QList<QPointer<PopupWindow>> out;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* p = qobject_cast<PopupWindow*>(w))
            out << p;
    return out;
}

// A raw request to the bridge, as a page that knows a token could make it; done(n) is told
// how many have been answered.
const char kRaw[] =
    "<script>var answered = 0; function raw(token, doc, seq, part, parts, text, done) {"
    "var x = new XMLHttpRequest(); x.onloadend = function() { ++answered; if (done) done(answered); };"
    "x.open('GET', 'pelvor://bridge/' + token + '/' + doc + '/' + seq + '/' + part + '/' + parts + '?'"
    "  + encodeURIComponent(text), true);"
    "try { x.send(); } catch (e) {} }</script>";

class Origins : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir = new QTemporaryDir;
        home = new PageServer;
        foreign = new PageServer;
        const QByteArray raw(kRaw);
        const QByteArray foreignUrl = foreign->Url("").toLatin1();
        home->pages["/otide/plain.html"] = "<html><head>" + raw + "</head><body>plain</body></html>";
        home->pages["/otide/opens-foreign.html"] = "<html><head><script>"
            "window.open('" + foreignUrl + "/popup.html', 'f', 'width=200,height=100');</script></head></html>";
        home->pages["/otide/popup.html"] = "<html><head><script>"
            "Pelvor.jsPacket('<PKT><GBN>100</GBN><FROM>home-popup</FROM></PKT>');</script></head></html>";
        home->pages["/otide/frames-foreign.html"] = "<html><head>" + raw + "<script>"
            "var frameReady = false, frameSent = false;"
            "var frameFlooded = false;"
            "window.addEventListener('message', function(e) { if (e.data === 'ready') frameReady = true;"
            "  if (e.data === 'sent') frameSent = true; if (e.data === 'flooded') frameFlooded = true; });"
            "</script></head><body><iframe id='f' src='" + foreignUrl + "/spliced.html'></iframe></body></html>";
        // The foreign frame sends what the service page asks it to, with the page's token.
        foreign->pages["/spliced.html"] = "<html><head>" + raw + "<script>"
            "window.addEventListener('message', function(e) { var d = e.data; if (d.flood) { flood(d); return; }"
            "  raw(d.token, d.doc, d.seq, d.part, d.parts, d.text, function() { parent.postMessage('sent', '*'); }); });"
            // Parts of calls that never complete, under new tokens and under the page's own.
            "function flood(d) { var mb = 'x'.repeat(1000000), n = 0, total = d.rounds * (d.parts - 1);"
            "  function one(r) { var token = r % 2 ? d.token : ('f' + r + '0000000000000000000000000000').slice(0, 32);"
            "    for (var p = 0; p < d.parts - 1; ++p) raw(token, 'flood' + r, p, p, d.parts, mb, function() {"
            "      if (++n === total) parent.postMessage('flooded', '*'); else if (n % (d.parts - 1) === 0) one(r + 1); }); }"
            "  one(0); }"
            "parent.postMessage('ready', '*');</script></head></html>";
        // A foreign top-level page framing a service page that sends host commands.
        foreign->pages["/frames-service.html"] = "<html><head><script>var framedSent = false;"
            "window.addEventListener('message', function(e) { if (e.data === 'sent') framedSent = true; });"
            "</script></head><body><iframe src='" + home->Url("/otide/commands.html").toLatin1() + "'></iframe></body></html>";
        home->pages["/otide/commands.html"] = "<html><head><script>"
            "Pelvor.jsPacket('<PKT><GBN>9000</GBN><CMD>6</CMD><FROM>framed</FROM></PKT>');"
            "Pelvor.jsPacket('<PKT><GBN>9000</GBN><CMD>20</CMD><DLGTIT>x</DLGTIT><FROM>framed</FROM></PKT>');"
            "Pelvor.jsPacket('<PKT><FROM>framed-done</FROM></PKT>'); parent.postMessage('sent', '*');"
            "</script></head></html>";
        home->pages["/otide/frames-commands.html"] = "<html><body><iframe src='/otide/commands.html'></iframe></body></html>";
        foreign->pages["/popup.html"] = "<html><head><script>"
            "Pelvor.jsPacket('<PKT><GBN>100</GBN><FROM>foreign-popup</FROM></PKT>');"
            "Pelvor.jsPacket('<PKT><GBN>9000</GBN><CMD>51</CMD><FROM>foreign-popup</FROM></PKT>');"
            "Pelvor.jsPacket('<PKT><GBN>9000</GBN><CMD>23</CMD><URL>http://127.0.0.1/f</URL></PKT>');"
            "Pelvor.jsPacket('<PKT><GBN>9000</GBN><CMD>1</CMD></PKT>');"
            "window.open('/popup2.html', 'g', 'width=200,height=100');</script></head></html>";
        foreign->pages["/popup2.html"] = "<html><head><script>"
            "Pelvor.jsPacket('<PKT><GBN>100</GBN><FROM>foreign-popup2</FROM></PKT>');</script></head></html>";
        foreign->pages["/opens-home.html"] = "<html><head><script>"
            "Pelvor.jsPacket('<PKT><GBN>5</GBN><FROM>foreign-main</FROM></PKT>');"
            "window.open('/popup2.html', 'h', 'width=200,height=100');</script></head></html>";

        QFile f(dir->filePath("vexta.ini"));
        f.open(QIODevice::WriteOnly);
        f.write("[VEXTA]\nWEBBASE=" + home->Url("/otide").toLatin1() + "\n");
        f.close();
        Settings::SetPath(dir->filePath("vexta.ini"));
        client = new ClientApp;
        ASSERT_TRUE(client->Initialize(dir->filePath("cache")));
        App::SetClient(client);
        App::SetMainWnd(&mainWnd);
    }
    static void TearDownTestSuite() {
        client->Shutdown();
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < 1000)
            QApplication::processEvents(QEventLoop::AllEvents, 50);
        delete client;
        App::SetClient(nullptr);
        App::SetMainWnd(nullptr);
        delete home;
        delete foreign;
        delete dir;
    }
    void SetUp() override { mainWnd.packets.clear(); }
    void TearDown() override {
        for (const QPointer<PopupWindow>& p : Popups())
            delete p.data();
    }
    std::unique_ptr<FakeHost> Open(const QString& url) {
        auto host = std::make_unique<FakeHost>();
        EXPECT_TRUE(client->CreateBrowser(host.get(), url, 0, 0, 300, 200));
        EXPECT_TRUE(WaitFor([&] { return host->browser && host->browser->HasDocument() && !host->browser->IsLoading(); }));
        return host;
    }

    static inline QTemporaryDir* dir = nullptr;
    static inline PageServer* home = nullptr;
    static inline PageServer* foreign = nullptr;
    static inline ClientApp* client = nullptr;
    static inline FakeMain mainWnd;
};

TEST_F(Origins, ForeignPopupOfAServicePageIsNotHeard) {
    UrlCatcher catcher;
    auto host = Open(home->Url("/otide/opens-foreign.html"));
    // The foreign popup opens a popup of its own: neither is heard, and window commands
    // (close, open an address) from them are not performed.
    ASSERT_TRUE(WaitFor([&] { return Popups().size() == 2; }));
    for (const QPointer<PopupWindow>& p : Popups())
        ASSERT_TRUE(WaitFor([&] { return p && p->Browser()->HasDocument() && !p->Browser()->IsLoading(); }));
    // A service page in a popup is heard: the same path works for the right origin.
    Eval(PageOf(host->browser), "window.open('/otide/popup.html', 'p', 'width=200,height=100'); 1");
    ASSERT_TRUE(WaitFor([&] { return mainWnd.Has("home-popup"); }));
    EXPECT_FALSE(mainWnd.Has("foreign-popup"));
    EXPECT_EQ(Popups().size(), 3) << "a foreign popup's close command was performed";
    EXPECT_TRUE(catcher.opened.isEmpty());
}

TEST_F(Origins, ForeignMainPageAndItsPopupsAreNotHeard) {
    auto host = Open(foreign->Url("/opens-home.html"));
    ASSERT_TRUE(WaitFor([&] { return Popups().size() == 1; }));
    QPointer<PopupWindow> popup = Popups().first();
    ASSERT_TRUE(WaitFor([&] { return popup && popup->Browser()->HasDocument() && !popup->Browser()->IsLoading(); }));
    // Afterwards the same window with a service page is heard again.
    host->browser->LoadURL(home->Url("/otide/plain.html"));
    ASSERT_TRUE(WaitFor([&] { return host->browser->HasDocument() && !host->browser->IsLoading()
                                      && host->browser->GetURL().contains("plain"); }));
    Eval(PageOf(host->browser), "Pelvor.jsPacket('<PKT><FROM>home</FROM></PKT>'); 1");
    ASSERT_TRUE(WaitFor([&] { return host->Has("home"); }));
    EXPECT_FALSE(host->Has("foreign-main"));
    EXPECT_FALSE(mainWnd.Has("foreign-popup2"));
}

TEST_F(Origins, ForeignFrameCannotSpliceIntoAServiceCall) {
    auto host = Open(home->Url("/otide/frames-foreign.html"));
    PelvorPage* page = PageOf(host->browser);
    ASSERT_TRUE(page);
    ASSERT_TRUE(WaitFor([&] { return Eval(page, "frameReady").toBool(); }));
    const QString token = page->Token();
    // The service page sends part 0 and 2 of a call; the foreign frame, which knows the
    // page's token and the document's name, slips part 1 in between.
    Eval(page, QStringLiteral("raw('%1', 'd', 0, 0, 3, '[[\"<PKT><GBN>5</GBN><FROM>splice'); 1").arg(token));
    Eval(page, QStringLiteral("document.getElementById('f').contentWindow.postMessage("
                              "{token: '%1', doc: 'd', seq: 1, part: 1, parts: 3, text: '-by-foreign'}, '*'); 1").arg(token));
    ASSERT_TRUE(WaitFor([&] { return Eval(page, "frameSent").toBool(); }));
    Eval(page, QStringLiteral("raw('%1', 'd', 2, 2, 3, '</FROM></PKT>\"]]'); 1").arg(token));
    // A whole call of the foreign frame with the token is not heard either, also while a
    // long call of the service page is under way around it.
    Eval(page, QStringLiteral("frameSent = false; document.getElementById('f').contentWindow.postMessage("
                              "{token: '%1', doc: 'e', seq: 0, part: 0, parts: 1, text: '[[\"<PKT><FROM>whole-foreign</FROM></PKT>\"]]'}, '*');"
                              "Pelvor.jsPacket('<PKT><FROM>long</FROM>' + 'y'.repeat(1500000) + '</PKT>'); 1")
                   .arg(token));
    ASSERT_TRUE(WaitFor([&] { return Eval(page, "frameSent").toBool(); }));
    Eval(page, "Pelvor.jsPacket('<PKT><FROM>after</FROM></PKT>'); 1");
    ASSERT_TRUE(WaitFor([&] { return host->Has("<FROM>after<"); }));
    ASSERT_TRUE(host->Has("<FROM>long<"));
    EXPECT_FALSE(host->Has("splice")) << host->packets.join('\n').left(2000).toStdString();
    EXPECT_FALSE(host->Has("whole-foreign"));
}

TEST_F(Origins, FramedServicePageInAForeignPageHasNoRights) {
    // Framed in a service page, the page is heard; framed in a foreign one, nothing it sends is.
    auto own = Open(home->Url("/otide/frames-commands.html"));
    ASSERT_TRUE(WaitFor([&] { return own->Has("framed-done"); }));
    EXPECT_TRUE(own->Has("<CMD>6</CMD>"));
    auto host = Open(foreign->Url("/frames-service.html"));
    ASSERT_TRUE(WaitFor([&] { return Eval(PageOf(host->browser), "framedSent").toBool(); }));
    // The same window with a service page of its own: heard, after whatever the frame sent.
    host->browser->LoadURL(home->Url("/otide/plain.html"));
    ASSERT_TRUE(WaitFor([&] { return host->browser->GetURL().contains("plain") && !host->browser->IsLoading(); }));
    Eval(PageOf(host->browser), "Pelvor.jsPacket('<PKT><FROM>home</FROM></PKT>'); 1");
    ASSERT_TRUE(WaitFor([&] { return host->Has("<FROM>home<"); }));
    EXPECT_EQ(host->packets.size(), 1) << host->packets.join('\n').toStdString();
    EXPECT_FALSE(mainWnd.Has("framed"));
}

namespace {
long RssKb() {
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLong();
    return -1;
}
}  // namespace

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif
#else
constexpr bool kAddressSanitizer = false;
#endif

TEST_F(Origins, ForeignFloodOfUnfinishedCallsKeepsNothing) {
    auto host = Open(home->Url("/otide/frames-foreign.html"));
    PelvorPage* page = PageOf(host->browser);
    ASSERT_TRUE(page);
    ASSERT_TRUE(WaitFor([&] { return Eval(page, "frameReady").toBool(); }));
    const long before = RssKb();
    // 120 calls of 4 of their 5 parts of 1 MB each: about 480 MB sent, none complete.
    Eval(page, QStringLiteral("document.getElementById('f').contentWindow.postMessage("
                              "{flood: true, token: '%1', rounds: 120, parts: %2}, '*'); 1")
                   .arg(page->Token()).arg(Bridge::kMaxCallParts));
    ASSERT_TRUE(WaitFor([&] { return Eval(page, "frameFlooded").toBool(); }, 240000));
    const long after = RssKb();
    // AddressSanitizer keeps freed memory in quarantine, so the figure holds only without it.
    if (!kAddressSanitizer) {
        EXPECT_LT(after - before, 100 * 1024) << before << " kB -> " << after << " kB";
    }
    Eval(page, "Pelvor.jsPacket('<PKT><FROM>still</FROM></PKT>'); 1");
    EXPECT_TRUE(WaitFor([&] { return host->Has("still"); }));
}

TEST_F(Origins, PagesHaveUnguessableTokensOfTheirOwn) {
    auto a = Open(home->Url("/otide/plain.html"));
    auto b = Open(home->Url("/otide/plain.html"));
    const QString ta = PageOf(a->browser)->Token(), tb = PageOf(b->browser)->Token();
    EXPECT_NE(ta, tb);
    EXPECT_EQ(ta.size(), 32);   // 122 random bits
    // A call with a token no page has goes nowhere.
    Eval(PageOf(a->browser), "raw('00000000000000000000000000000000', 'd', 0, 0, 1, '[[\"<PKT><FROM>nobody</FROM></PKT>\"]]');"
                             "Pelvor.jsPacket('<PKT><FROM>a</FROM></PKT>'); 1");
    ASSERT_TRUE(WaitFor([&] { return a->Has("<FROM>a<"); }));
    EXPECT_FALSE(a->Has("nobody"));
    EXPECT_FALSE(b->Has("nobody"));
}

TEST_F(Origins, EnginePopupOpensOnlyWebAddresses) {
    UrlCatcher catcher;
    auto host = Open(home->Url("/otide/plain.html"));
    Eval(PageOf(host->browser), "window.open('/otide/popup.html', 'p', 'width=200,height=100'); 1");
    ASSERT_TRUE(WaitFor([&] { return mainWnd.Has("home-popup"); }));
    QPointer<PopupWindow> popup = Popups().value(0);
    ASSERT_TRUE(popup);
    QStringList expected;
    QString script;
    for (const UrlCase& c : kUrlCases) {
        CPacket p(9000);
        p.AddInt("CMD", 23);
        p.AddValue("URL", QString::fromUtf8(c.url));
        script += QStringLiteral("Pelvor.jsPacket(\"%1\");").arg(p.GetScriptText());
        if (c.opens)
            expected << QUrl(QString::fromUtf8(c.url)).toString();
    }
    script += "Pelvor.jsPacket('<PKT><GBN>100</GBN><FROM>done</FROM></PKT>'); 1";
    Eval(popup->Page(), script);
    ASSERT_TRUE(WaitFor([&] { return mainWnd.Has("<FROM>done<"); }));
    QApplication::processEvents();
    EXPECT_EQ(catcher.opened.join(" | ").toStdString(), expected.join(" | ").toStdString());
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    ClientApp::RegisterSchemes();
    ClientApp::ApplyEngineSwitches();
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
