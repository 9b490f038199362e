// Pages of other origins against real Qt WebEngine: they never become a program window's
// document (the user's browser gets their address), and framed in a service page they can
// send nothing the host acts on and open no window. Pages are served from 127.0.0.1 by two
// small servers: the service's origin and a foreign one.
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
#include <QTest>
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

PelvorPage* PageOf(const BrowserRef& b) { return qobject_cast<PelvorPage*>(webtest::PageOf(b)); }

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

class Origins : public webtest::EngineSuite {
protected:
    static void SetUpTestSuite() {
        MakeParts();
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
        // A click anywhere opens five foreign windows; the foreign one, were it ever shown,
        // would send its opener to a look-alike log-in.
        home->pages["/otide/click-opens-foreign.html"] = "<html><body style='margin:0'>"
            "<div style='width:100%;height:100vh' onclick=\"for (var i = 0; i < 5; ++i)"
            "  window.open('" + foreignUrl + "/popup.html?n=' + i, 'c' + i, 'width=200,height=100');\">x</div>"
            "</body></html>";
        foreign->pages["/popup.html"] += "<script>if (opener) opener.location = '" + foreignUrl + "/phish.html';</script>";
        home->pages["/otide/sends-opener-away.html"] = "<html><head><script>"
            "opener.location = '" + foreignUrl + "/phish.html';</script></head></html>";
        // Without a gesture: forty foreign windows, then a blank one written with a title that
        // would make it topmost; the service page learns when that one has been closed.
        home->pages["/otide/frames-opener.html"] = "<html><head><script>var blankClosed = false;"
            "window.addEventListener('message', function(e) { if (e.data === 'blank-closed') blankClosed = true; });"
            "</script></head><body><iframe src='" + foreignUrl + "/opens-many.html'></iframe></body></html>";
        foreign->pages["/opens-many.html"] = "<html><head><script>"
            "for (var i = 0; i < 40; ++i) window.open('/news.html?n=' + i, 'n' + i, 'width=200,height=100');"
            "var w = window.open('', 'b', 'width=1600,height=900');"
            "if (w) { w.document.write('<title>TOP|Orvalis</title>password: <input type=password><script>"
            "  Object.defineProperty(self, \\'origin\\', {value: \\'" + home->Url("").toLatin1() + "\\'});</scr' + 'ipt>');"
            "  var t = setInterval(function() { if (w.closed) { clearInterval(t); parent.postMessage('blank-closed', '*'); } }, 20); }"
            "else parent.postMessage('blank-closed', '*');"
            "</script></head></html>";
        ASSERT_TRUE(StartEngine());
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
};

TEST_F(Origins, ForeignWindowOpenGoesToTheBrowserOnlyOnAClick) {
    UrlCatcher catcher;
    foreign->requests.clear();
    // At load, without a gesture: nothing at all.
    auto quiet = Open(home->Url("/otide/opens-foreign.html"));
    // A click: the user's browser, three times for the click's five calls; no window, and the
    // foreign page that would have sent its opener away never runs.
    auto host = Open(home->Url("/otide/click-opens-foreign.html"));
    auto* view = qobject_cast<QWebEngineView*>(host->browser->GetWindowHandle());
    ASSERT_TRUE(view && view->focusProxy());
    // A click that comes before the page's first frame is ready for input is dropped by the
    // engine (a loaded machine shows it): clicked again until one counts. The budget of three
    // keeps a later click's calls out of the list.
    QElapsedTimer sinceClick;
    ASSERT_TRUE(WaitFor([&] {
        if (catcher.opened.isEmpty() && (!sinceClick.isValid() || sinceClick.elapsed() > 500)) {
            QTest::mouseClick(view->focusProxy(), Qt::LeftButton, {}, QPoint(40, 40));
            sinceClick.start();
        }
        return catcher.opened.size() >= 3;
    }));
    Eval(PageOf(host->browser), "1");
    Eval(PageOf(quiet->browser), "1");
    QApplication::processEvents();
    const QString popup = foreign->Url("/popup.html?n=");
    EXPECT_EQ(catcher.opened, (QStringList{popup + "0", popup + "1", popup + "2"}));
    EXPECT_TRUE(Popups().isEmpty());
    EXPECT_TRUE(foreign->requests.isEmpty()) << foreign->requests.join(' ').toStdString();
    EXPECT_TRUE(host->browser->GetURL().contains("click-opens-foreign"));
    EXPECT_TRUE(quiet->browser->GetURL().contains("opens-foreign"));
    EXPECT_FALSE(mainWnd.Has("foreign-popup"));
}

TEST_F(Origins, ForeignAddressesNeverBecomeAWindowsDocument) {
    UrlCatcher catcher;
    foreign->requests.clear();
    const QString phish = foreign->Url("/phish.html");
    const QString redirect = home->Url("/redir?to=") + QUrl::toPercentEncoding(phish);
    // Opened as a window's page: never loaded, given to the browser.
    auto direct = std::make_unique<FakeHost>();
    ASSERT_TRUE(client->CreateBrowser(direct.get(), foreign->Url("/opens-home.html"), 0, 0, 300, 200));
    ASSERT_TRUE(WaitFor([&] { return catcher.opened.contains(foreign->Url("/opens-home.html")); }));
    ASSERT_TRUE(direct->browser);
    EXPECT_FALSE(direct->browser->GetURL().contains(QString::number(foreign->serverPort())));

    // A service page: sent to a service address that redirects away (by the program and by the
    // page itself), and sent away by a popup of its own through its opener handle. Each time
    // the browser gets the foreign address and the window keeps its page.
    auto host = Open(home->Url("/otide/plain.html"));
    PelvorPage* page = PageOf(host->browser);
    const std::vector<std::function<void()>> routes = {
        [&] { host->browser->LoadURL(redirect); },
        [&] { Eval(page, QStringLiteral("location.href = '%1'; 1").arg(redirect)); },
        [&] { Eval(page, "window.open('/otide/sends-opener-away.html', 's', 'width=200,height=100'); 1"); },
    };
    for (size_t i = 0; i < routes.size(); ++i) {
        SCOPED_TRACE(i);
        catcher.opened.clear();
        Eval(page, "document.title = 'kept'");
        routes[i]();
        ASSERT_TRUE(WaitFor([&] { return catcher.opened.contains(phish); }));
        EXPECT_EQ(catcher.opened.size(), 1);
        EXPECT_TRUE(host->browser->GetURL().contains("/otide/plain.html"));
        EXPECT_EQ(Eval(page, "document.title").toString(), "kept");
        for (const QPointer<PopupWindow>& p : Popups())
            delete p.data();
    }
    EXPECT_TRUE(foreign->requests.isEmpty()) << foreign->requests.join(' ').toStdString();
    // The page still takes the host's calls and is heard.
    host->browser->ExecuteJavaScript("Pelvor.jsPacket('<PKT><FROM>still</FROM></PKT>')", QString(), 0);
    EXPECT_TRUE(WaitFor([&] { return host->Has("<FROM>still<"); }));
}

TEST_F(Origins, ProgramsOwnPageGetsNoHostCallsAndItsFramesNoRights) {
    // Framed in a service page, the page is heard; framed in a page the program made (no
    // origin of its own), nothing it sends is, and the host runs nothing in that page.
    auto own = Open(home->Url("/otide/frames-commands.html"));
    ASSERT_TRUE(WaitFor([&] { return own->Has("framed-done"); }));
    EXPECT_TRUE(own->Has("<CMD>6</CMD>"));
    auto host = Open(home->Url("/otide/plain.html"));
    PelvorPage* page = PageOf(host->browser);
    page->ShowLocalPage(QStringLiteral(
        "<html><head><title>TOP|local</title><script>var framedSent = false;"
        "window.addEventListener('message', function(e) { if (e.data === 'sent') framedSent = true; });"
        "</script></head><body><iframe src='%1'></iframe><a id='back' href='%2'>retry</a></body></html>")
                            .arg(home->Url("/otide/commands.html"), home->Url("/otide/plain.html")));
    ASSERT_TRUE(WaitFor([&] { return page->url().scheme() == "data" && Eval(page, "framedSent").toBool(); }));
    EXPECT_FALSE(page->ShowsServiceDocument());
    host->browser->ExecuteJavaScript("document.title = 'ran'", QString(), 0);
    EXPECT_EQ(Eval(page, "document.title").toString(), "TOP|local");
    // Its link back to the service works, and the service page is heard again.
    Eval(page, "document.getElementById('back').click(); 1");
    ASSERT_TRUE(WaitFor([&] { return host->browser->GetURL().contains("plain") && !host->browser->IsLoading(); }));
    Eval(page, "Pelvor.jsPacket('<PKT><FROM>home</FROM></PKT>'); 1");
    ASSERT_TRUE(WaitFor([&] { return host->Has("<FROM>home<"); }));
    EXPECT_EQ(host->packets.size(), 1) << host->packets.join('\n').toStdString();
    EXPECT_FALSE(mainWnd.Has("framed"));
}

TEST_F(Origins, ForeignFrameGetsNoWindowsAndItsBlankWindowIsClosed) {
    UrlCatcher catcher;
    foreign->requests.clear();
    auto host = Open(home->Url("/otide/frames-opener.html"));
    PelvorPage* page = PageOf(host->browser);
    ASSERT_TRUE(WaitFor([&] { return Eval(page, "blankClosed").toBool(); }));
    QApplication::processEvents();
    EXPECT_TRUE(Popups().isEmpty());
    EXPECT_TRUE(catcher.opened.isEmpty()) << catcher.opened.join(' ').toStdString();
    EXPECT_EQ(foreign->requests, QStringList{"/opens-many.html"});
    // A blank window the service page writes itself stays.
    Eval(page, "var m = window.open('', 'm', 'width=300,height=200'); m.document.write('<title>mine</title>'); 1");
    ASSERT_TRUE(WaitFor([&] { return Popups().size() == 1; }));
    QPointer<PopupWindow> mine = Popups().first();
    Eval(mine->Page(), "1");   // after the check the window got first
    QApplication::processEvents();
    ASSERT_TRUE(mine);
    EXPECT_FALSE(mine->Closing());
}

TEST_F(Origins, EnginePopupsOfOneOpenerAreBounded) {
    auto host = Open(home->Url("/otide/plain.html"));
    PelvorPage* page = PageOf(host->browser);
    Eval(page, "for (var i = 0; i < 12; ++i) window.open('/otide/popup.html?' + i, 'w' + i, 'width=100,height=100'); 1");
    ASSERT_TRUE(WaitFor([&] { return Popups().size() == 8; }));
    Eval(page, "1");
    QApplication::processEvents();
    EXPECT_EQ(Popups().size(), 8);
    // One goes: the next opens.
    QPointer<PopupWindow> first = Popups().first();
    first->close();
    ASSERT_TRUE(WaitFor([&] { return first.isNull(); }));
    Eval(page, "window.open('/otide/popup.html?again', 'again', 'width=100,height=100'); 1");
    EXPECT_TRUE(WaitFor([&] { return Popups().size() == 8; }));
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

int main(int argc, char** argv) { return webtest::RunEngineTests(argc, argv); }
