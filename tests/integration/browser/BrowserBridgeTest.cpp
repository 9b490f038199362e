// The engine layer against real Qt WebEngine pages served from 127.0.0.1: the bridge in
// frames and popups, packet round trips, the origin rule, popup commands and titles.
#include "browser/ClientApp.h"
#include "browser/ClientHandler.h"
#include "browser/PageLife.h"
#include "browser/Engine.h"
#include "browser/PelvorBridge.h"
#include "browser/PelvorPage.h"
#include "browser/PelvorView.h"
#include "core/Packet.h"
#include "core/Settings.h"
#include "platform/AppContext.h"
#include "platform/PacketOrigin.h"

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QMenu>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <QWindow>
#include "support/StderrCapture.h"
#include "support/WebTestSupport.h"

#include <gtest/gtest.h>
#include <cstdlib>
#include <functional>
#include <unistd.h>

namespace {

using webtest::FakeHost;
using webtest::FakeMain;
using webtest::PageServer;
using webtest::Eval;
using webtest::PageOf;
using webtest::WaitFor;

bool IsTopmost(QWidget* w) {
    return (w->windowFlags() & Qt::WindowStaysOnTopHint)
        || (w->windowHandle() && (w->windowHandle()->flags() & Qt::WindowStaysOnTopHint));
}

const char kReporter[] =
    "<script>var got = []; function JSRecv(t) { got.push(t); }"
    "var hasPelvor = typeof Pelvor === 'object' && Pelvor.isPC() === true;</script>";

class Engine : public webtest::EngineSuite {
protected:
    static void SetUpTestSuite() {
        MakeParts();
        const QByteArray reporter(kReporter);
        home->pages["/otide/main.html"] = "<html><head><title>Main</title>" + reporter
            + "</head><body><iframe src='/otide/frame.html'></iframe></body></html>";
        home->pages["/otide/frame.html"] = "<html><head>" + reporter + "<script>"
            "Pelvor.jsPacket('<PKT><GBN>5</GBN><FROM>frame</FROM><PC>' + hasPelvor + '</PC></PKT>');"
            "</script></head><body>frame</body></html>";
        home->pages["/otide/plain.html"] = "<html><head>" + reporter + "</head><body>plain</body></html>";
        home->pages["/otide/csp.html"] = "<html><head><meta http-equiv='Content-Security-Policy' "
            "content=\"default-src 'self'; script-src 'unsafe-inline'\"><script>"
            "Pelvor.jsPacket('<PKT><GBN>5</GBN><FROM>csp</FROM></PKT>');</script></head></html>";
        home->pages["/otide/done.html"] = "<html><head><script>"
            "Pelvor.jsPacket('<PKT><GBN>5</GBN><FROM>done</FROM></PKT>');</script></head></html>";
        home->pages["/otide/popup.html"] = "<html><head><title>TOP|Alerts</title>" + reporter + "<script>"
            "Pelvor.jsPacket('<PKT><GBN>100</GBN><FROM>popup</FROM><PC>' + hasPelvor + '</PC></PKT>');"
            "</script></head><body>popup</body></html>";
        home->pages["/otide/hosts-foreign.html"] = "<html><head>" + reporter + "</head><body>"
            "<iframe src='" + foreign->Url("/foreign.html").toLatin1() + "' onload=\"Pelvor.jsPacket("
            "'<PKT><GBN>5</GBN><FROM>done</FROM></PKT>')\"></iframe></body></html>";
        // Sends a packet in each of its unload handlers.
        home->pages["/otide/leaving.html"] = "<html><head><script>"
            "['beforeunload', 'pagehide', 'unload'].forEach(function(t) { addEventListener(t, function() {"
            "  Pelvor.jsPacket('<PKT><GBN>5</GBN><FROM>' + t + '</FROM></PKT>'); }); });"
            "</script></head><body>leaving</body></html>";
        foreign->pages["/foreign.html"] = "<html><head>" + reporter + "<script>"
            "Pelvor.jsPacket('<PKT><GBN>9000</GBN><CMD>1</CMD><FROM>foreign</FROM></PKT>');"
            "</script></head><body>foreign</body></html>";
        ASSERT_TRUE(StartEngine());
    }
    // A browser in a fresh host, announced and loaded.
    std::unique_ptr<FakeHost> Open(const QString& url, bool waitLoad = true, QWidget* parent = nullptr) {
        auto host = std::make_unique<FakeHost>(parent);
        EXPECT_TRUE(client->CreateBrowser(host.get(), url, 10, 20, 110, 220));
        EXPECT_EQ(host->createdId, 0);   // announced later, never from inside the call
        EXPECT_TRUE(WaitFor([&] { return host->browser != nullptr; }));
        if (host->browser && waitLoad) {
            EXPECT_TRUE(WaitFor([&] { return host->browser->HasDocument() && !host->browser->IsLoading(); }));
        }
        return host;
    }
};

TEST_F(Engine, BrowserIsPlacedAndBridgeWorksInFrames) {
    auto host = Open(home->Url("/otide/main.html"));
    ASSERT_TRUE(host->browser);
    EXPECT_EQ(host->createdId, host->browser->GetIdentifier());
    EXPECT_FALSE(host->browser->IsPopup());
    QWidget* view = host->browser->GetWindowHandle();
    ASSERT_TRUE(view);
    EXPECT_EQ(view->parentWidget(), host.get());
    EXPECT_EQ(view->geometry(), QRect(10, 20, 100, 200));
    EXPECT_TRUE(view->testAttribute(Qt::WA_ShowWithoutActivating));
    host->browser->DisableDrop();
    QApplication::processEvents();
    EXPECT_FALSE(view->acceptDrops());
    ASSERT_TRUE(view->focusProxy());   // the engine's render widget
    EXPECT_FALSE(view->focusProxy()->acceptDrops());

    // The same-origin frame has the bridge and reaches the window hosting the page.
    ASSERT_TRUE(WaitFor([&] { return host->HasFrom("frame"); }));
    EXPECT_TRUE(host->packets.first().contains("<PC>true</PC>"));
    QWebEnginePage* page = PageOf(host->browser);
    EXPECT_EQ(Eval(page, "hasPelvor").toBool(), true);
    EXPECT_EQ(Eval(page, "typeof Pelvor.jsPacket('')").toString(), QLatin1String("undefined"));
}

TEST_F(Engine, PacketRoundTripsThroughJSRecvUnchanged) {
    auto host = Open(home->Url("/otide/plain.html"));
    QWebEnginePage* page = PageOf(host->browser);
    const QString text = QStringLiteral("<PKT><GBN>7</GBN><T>a\"b\\c\nd\re \uc885\ubaa9</T></PKT>");
    page->runJavaScript("Pelvor.jsPacket(''); Pelvor.jsPacket(42, 'x'); Pelvor.jsPacket();"
                        "Pelvor.jsPacket('<PKT><GBN>7</GBN><T>a\"b\\\\c\\nd\\re \uc885\ubaa9</T></PKT>', function() {});"
                        "Pelvor.jsPacket('<PKT><GBN>9000</GBN><CMD>1</CMD><FROM>last</FROM></PKT>');");
    ASSERT_TRUE(WaitFor([&] { return host->HasFrom("last"); }));
    // Empty and non-string texts sent nothing; order is kept; a window command from a
    // non-popup page is the host's business, not performed here.
    ASSERT_EQ(host->packets.size(), 2);
    EXPECT_EQ(host->packets[0], text);
    EXPECT_TRUE(host->browser->GetWindowHandle());

    CPacket packet(host->packets[0]);
    host->browser->ExecuteJavaScript("JSRecv(\"" + packet.GetScriptText() + "\")", host->browser->GetURL(), 0);
    ASSERT_TRUE(WaitFor([&] { return Eval(page, "got.length").toInt() == 1; }));
    EXPECT_EQ(Eval(page, "got[0]").toString(), text);
}

TEST_F(Engine, ManyCallsArriveInOrderWithoutBlockingThePage) {
    auto host = Open(home->Url("/otide/plain.html"));
    QWebEnginePage* page = PageOf(host->browser);
    // Short calls with long ones (split into several requests) among them, all in one loop
    // that the page runs to its end before anything is sent.
    Eval(page, "var long = 'z'.repeat(1500000);"
               "for (var i = 0; i < 1000; ++i) Pelvor.jsPacket('<PKT><N>' + i + '</N>' + (i % 250 === 7 ? long : '') + '</PKT>'); 1");
    ASSERT_TRUE(WaitFor([&] { return host->packets.size() >= 1000; }, 120000));
    ASSERT_EQ(host->packets.size(), 1000);
    for (int i = 0; i < 1000; ++i) {
        ASSERT_TRUE(host->packets[i].startsWith(QStringLiteral("<PKT><N>%1</N>").arg(i))) << i;
        ASSERT_EQ(host->packets[i].size() > 1500000, i % 250 == 7) << i;
    }
}

// A page's calls waiting for a busy UI thread are bounded as its packet queue is: the
// oldest go, each counted on standard error, and the newest arrive in order.
TEST_F(Engine, CallsWaitingForTheHostAreBounded) {
    auto host = Open(home->Url("/otide/plain.html"));
    QWebEnginePage* page = PageOf(host->browser);
    BridgeSchemeHandler* bridge = client->BridgeForTests();
    ASSERT_TRUE(bridge);
    constexpr int kCalls = 300, kChars = 190000;
    const qint64 callBytes = 2 * qint64(QStringLiteral("<PKT><N>000</N></PKT>").size() + kChars);
    const int kept = int(Bridge::kMaxWaitingBytes / callBytes);
    StderrCapture err;
    bridge->SetHeldForTests(true);
    Eval(page, QStringLiteral("var big = 'b'.repeat(%1); for (var i = 0; i < %2; ++i)"
                              " Pelvor.jsPacket('<PKT><N>' + String(i).padStart(3, '0') + '</N>' + big + '</PKT>'); 1")
                   .arg(kChars).arg(kCalls));
    const auto dropped = [&] { return int(err.Text().count("bridge: calls waiting for the host over the bound")); };
    EXPECT_TRUE(WaitFor([&] { return dropped() >= kCalls - kept; }, 120000)) << dropped();
    bridge->SetHeldForTests(false);
    ASSERT_TRUE(WaitFor([&] { return host->packets.size() >= kept; }, 60000));
    EXPECT_EQ(dropped(), kCalls - kept);
    ASSERT_EQ(host->packets.size(), kept);
    for (int i = 0; i < kept; ++i)
        ASSERT_TRUE(host->packets[i].startsWith(QStringLiteral("<PKT><N>%1</N>").arg(kCalls - kept + i, 3, 10, QLatin1Char('0')))) << i;
    // Calls keep flowing afterwards.
    Eval(page, "Pelvor.jsPacket('<PKT><FROM>after</FROM></PKT>'); 1");
    EXPECT_TRUE(WaitFor([&] { return host->HasFrom("after"); }));
}

TEST_F(Engine, PageOfABusyHostKeepsRunning) {
    auto host = Open(home->Url("/otide/plain.html"));
    QWebEnginePage* page = PageOf(host->browser);
    // A timer that sends a packet on every tick; the host's thread is then busy for 2 s.
    Eval(page, "var ticks = []; setInterval(function() { ticks.push(Date.now());"
               "  Pelvor.jsPacket('<PKT><FROM>tick</FROM></PKT>'); }, 10); 1");
    ASSERT_TRUE(WaitFor([&] { return host->HasFrom("tick"); }));
    const qint64 from = QDateTime::currentMSecsSinceEpoch();
    QElapsedTimer busy;
    busy.start();
    while (busy.elapsed() < 2000) {
    }
    const qint64 to = QDateTime::currentMSecsSinceEpoch();
    const int during = Eval(page, QStringLiteral("ticks.filter(function(t) { return t > %1 && t < %2; }).length")
                                      .arg(from + 200).arg(to - 200)).toInt();
    // Waiting for the host, the page would have stopped at its first call.
    EXPECT_GT(during, 10);
}

TEST_F(Engine, ClosingPageIsHeard) {
    // What a page sends from its unload handlers arrives when it navigates away, when it
    // closes itself and when the host closes it.
    struct Case { const char* how; QStringList heard; };
    const Case cases[] = {
        {"navigate", {"beforeunload", "pagehide", "unload"}},
        {"self", {"beforeunload", "pagehide", "unload"}},
        {"host", {"beforeunload", "pagehide", "unload"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.how);
        auto host = Open(home->Url("/otide/leaving.html"));
        QPointer<QWidget> view = host->browser->GetWindowHandle();
        const QString how = QLatin1String(c.how);
        if (how == "navigate")
            host->browser->LoadURL(home->Url("/otide/done.html"));
        else if (how == "self")
            Eval(PageOf(host->browser), "window.close(); 1");
        else
            host->browser->CloseBrowser(false);
        if (how == "navigate")
            ASSERT_TRUE(WaitFor([&] { return host->HasFrom("done"); }));
        else
            ASSERT_TRUE(WaitFor([&] { return view.isNull(); }));
        QApplication::processEvents();
        QStringList heard;
        for (const QString& p : host->packets)
            if (!p.contains("<FROM>done<"))
                heard << CPacket(p).GetValue("FROM", QString());
        EXPECT_EQ(heard.join(" ").toStdString(), c.heard.join(" ").toStdString());
    }
}

TEST_F(Engine, ClosingEnginePopupIsHeard) {
    // A window a page opened itself sends from its unload handlers too, however it closes: by
    // its page's close command, by window.close(), or as a window (the user, the shutdown);
    // also when it was opened blank and then sent to the page (the page keeps the blank
    // document's global).
    for (const char* how : {"command", "self", "window", "blank first"}) {
        SCOPED_TRACE(how);
        auto host = Open(home->Url("/otide/plain.html"));
        const QString way = QLatin1String(how);
        if (way == "blank first")
            Eval(PageOf(host->browser), "var w = window.open('', 'l', 'width=300,height=200');"
                                        "w.location.href = '/otide/leaving.html'; 1");
        else
            Eval(PageOf(host->browser), "window.open('/otide/leaving.html', 'l', 'width=300,height=200'); 1");
        QPointer<PopupWindow> popup;
        ASSERT_TRUE(WaitFor([&] {
            for (QWidget* w : QApplication::topLevelWidgets())
                if (auto* p = qobject_cast<PopupWindow*>(w))
                    if (p->Browser()->HasDocument() && !p->Browser()->IsLoading())
                        popup = p;
            return !popup.isNull();
        }));
        mainWnd.packets.clear();
        if (way == "command")
            Eval(popup->Page(), "Pelvor.jsPacket('<PKT><GBN>9000</GBN><CMD>1</CMD></PKT>'); 1");
        else if (way == "self" || way == "blank first")
            Eval(popup->Page(), "window.close(); 1");
        else
            popup->close();
        ASSERT_TRUE(WaitFor([&] { return popup.isNull(); }));
        QApplication::processEvents();
        QStringList heard;
        for (const auto& p : mainWnd.packets)
            heard << CPacket(p.first).GetValue("FROM", QString());
        EXPECT_EQ(heard.join(" ").toStdString(), "beforeunload pagehide unload");
    }
}

TEST_F(Engine, StrictPagePolicyDoesNotCutTheBridge) {
    auto host = Open(home->Url("/otide/csp.html"));
    EXPECT_TRUE(WaitFor([&] { return host->HasFrom("csp"); }));
}

TEST_F(Engine, LargePacketsArriveWhole) {
    auto host = Open(home->Url("/otide/plain.html"));
    QWebEnginePage* page = PageOf(host->browser);
    // 100 KB of ASCII in one request, then about 1.8 MB encoded in several.
    page->runJavaScript("Pelvor.jsPacket('<PKT><FROM>a</FROM>' + 'x'.repeat(100000) + '</PKT>');"
                        "Pelvor.jsPacket('<PKT><FROM>b</FROM>' + '\uac00'.repeat(200000) + '</PKT>');");
    ASSERT_TRUE(WaitFor([&] { return host->packets.size() == 2; }, 60000));
    EXPECT_EQ(host->packets[0].size(), 100000 + 25);
    EXPECT_EQ(host->packets[1].size(), 200000 + 25);
    EXPECT_TRUE(host->packets[1].endsWith(QStringLiteral("\uac00</PKT>")));
}

TEST_F(Engine, ForeignOriginCannotDriveTheHost) {
    // A foreign frame inside a service page: it has the object, but its packets are dropped.
    auto host = Open(home->Url("/otide/hosts-foreign.html"));
    ASSERT_TRUE(WaitFor([&] { return host->HasFrom("done"); }));
    EXPECT_FALSE(host->HasFrom("foreign"));

    // A page the program made in the main frame (no origin of its own): it has the object,
    // its packets are dropped too; a later service page is heard again.
    auto other = Open(home->Url("/otide/plain.html"));
    auto* page = qobject_cast<PelvorPage*>(PageOf(other->browser));
    page->ShowLocalPage(QString::fromLatin1(foreign->pages["/foreign.html"]));
    ASSERT_TRUE(WaitFor([&] { return page->url().scheme() == "data" && !page->IsLoading(); }));
    EXPECT_EQ(Eval(page, "hasPelvor").toBool(), true);
    other->browser->LoadURL(home->Url("/otide/done.html"));
    ASSERT_TRUE(WaitFor([&] { return other->HasFrom("done"); }));
    EXPECT_EQ(other->packets.size(), 1);
    EXPECT_TRUE(other->browser->GetWindowHandle());
}

TEST_F(Engine, TitlesDriveTheHostWindow) {
    auto host = Open(home->Url("/otide/plain.html"));
    QWebEnginePage* page = PageOf(host->browser);
    struct Case { const char* title; const char* shown; bool topmost; };
    const Case cases[] = {
        {"TOP|Alerts", "Alerts", true}, {"Alerts 2", "Alerts 2", false}, {"top|Alerts", "top|Alerts", false},
    };
    for (const Case& c : cases) {
        Eval(page, QStringLiteral("document.title = '%1'").arg(QLatin1String(c.title)));
        EXPECT_TRUE(WaitFor([&] { return host->windowTitle() == QLatin1String(c.shown); })) << c.title;
        EXPECT_EQ(IsTopmost(host.get()), c.topmost) << c.title;
    }

    // A browser inside a child of a window (a frame's view): the child gets the text, the
    // window keeps its caption, by which it is found again, and its place in the z-order.
    QWidget frame;
    frame.setWindowTitle(QStringLiteral("채팅"));
    frame.show();
    auto view = Open(home->Url("/otide/plain.html"), true, &frame);
    ASSERT_FALSE(view->isWindow());
    Eval(PageOf(view->browser), QStringLiteral("document.title = 'TOP|Page'"));
    EXPECT_TRUE(WaitFor([&] { return view->windowTitle() == QLatin1String("Page"); }));
    EXPECT_EQ(frame.windowTitle(), QStringLiteral("채팅"));
    EXPECT_FALSE(IsTopmost(&frame));

    // A document that is not the service's (here one the program made) cannot make its
    // window topmost; it takes the window back down from the service page's TOP|.
    Eval(page, QStringLiteral("document.title = 'TOP|Alerts'"));
    ASSERT_TRUE(WaitFor([&] { return IsTopmost(host.get()); }));
    qobject_cast<PelvorPage*>(page)->ShowLocalPage(QStringLiteral("<title>TOP|Local</title>local"));
    EXPECT_TRUE(WaitFor([&] { return host->windowTitle() == QLatin1String("TOP|Local"); }));
    EXPECT_FALSE(IsTopmost(host.get()));
}

TEST_F(Engine, PopupHasBridgeAndObeysWindowCommands) {
    auto host = Open(home->Url("/otide/plain.html"));
    mainWnd.packets.clear();
    Eval(PageOf(host->browser), "window.open('/otide/popup.html', 'p', 'width=300,height=200'); 1");
    ASSERT_TRUE(WaitFor([&] { return !mainWnd.packets.isEmpty(); }));
    // Other kinds from a popup go to the main window as page packets.
    EXPECT_TRUE(mainWnd.packets[0].first.contains("<FROM>popup</FROM><PC>true</PC>"));
    EXPECT_EQ(mainWnd.packets[0].second, 2);

    QPointer<PopupWindow> popup;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* p = qobject_cast<PopupWindow*>(w))
            popup = p;
    ASSERT_TRUE(popup);
    EXPECT_TRUE(popup->windowFlags() & Qt::FramelessWindowHint);
    EXPECT_TRUE(popup->Browser()->IsPopup());
    ASSERT_TRUE(WaitFor([&] { return popup->windowTitle() == QLatin1String("Alerts"); }));
    EXPECT_TRUE(IsTopmost(popup));

    QWebEnginePage* page = popup->Page();
    page->runJavaScript("Pelvor.jsPacket('<PKT><GBN>9000</GBN><CMD>19</CMD><XX>100</XX></PKT>');"
                        "Pelvor.jsPacket('<PKT><GBN>9000</GBN><CMD>51</CMD><URI>x</URI></PKT>');");
    ASSERT_TRUE(WaitFor([&] { return mainWnd.packets.size() == 2; }));
    EXPECT_EQ(mainWnd.packets[1].second, 0);
    EXPECT_TRUE(mainWnd.packets[1].first.contains("<CMD>51</CMD>"));
    EXPECT_EQ(popup->geometry(), QRect(100, 0, 800, 600));
    EXPECT_TRUE(popup->isVisible());

    page->runJavaScript("Pelvor.jsPacket('<PKT><GBN>9000</GBN><CMD>1</CMD></PKT>');");
    EXPECT_TRUE(WaitFor([&] { return popup.isNull(); }));
}

TEST_F(Engine, PageLifeEndsOnceUnloadedOrAtItsBound) {
    // A service page says when it has unloaded; the program's own page cannot, and its life
    // ends at the bound. A close that keeps the view leaves it until a close that does not.
    for (const bool local : {false, true}) {
        SCOPED_TRACE(local ? "local page" : "service page");
        auto host = Open(home->Url("/otide/leaving.html"));
        auto* page = qobject_cast<PelvorPage*>(PageOf(host->browser));
        ASSERT_TRUE(page);
        if (local) {
            page->ShowLocalPage(QStringLiteral("<p>local</p>"));
            ASSERT_TRUE(WaitFor([&] { return page->url().scheme() == "data" && !page->IsLoading(); }));
        }
        QPointer<PageLife> life = page->Life();
        QPointer<QWidget> view = host->browser->GetWindowHandle();
        EXPECT_EQ(life->Current(), PageLife::State::Created);
        bool unloaded = false, unloadedBeforeGone = false;
        QObject::connect(page, &PelvorPage::unloaded, [&] { unloaded = true; });
        QObject::connect(life, &PageLife::gone, [&] { unloadedBeforeGone = unloaded; });
        const QUrl before = page->url();
        life->Close(PageLife::Then::KeepOwner);
        EXPECT_EQ(life->Current(), PageLife::State::Unloading);
        EXPECT_TRUE(host->browser->Closing());
        EXPECT_EQ(page->TopLevelUrl(), before);
        life->Close(PageLife::Then::KeepOwner);   // once only
        ASSERT_TRUE(WaitFor([&] { return life && life->Gone(); }));
        if (local) {
            EXPECT_FALSE(unloadedBeforeGone);
        }
        QApplication::processEvents();
        EXPECT_TRUE(view);
        host->browser->CloseBrowser(false);   // a life that is over: the view goes now
        EXPECT_TRUE(WaitFor([&] { return view.isNull(); }));
    }
}

TEST_F(Engine, ClosingABrowserLetsThePageGoWithoutBlocking) {
    auto host = Open(home->Url("/otide/plain.html"));
    QPointer<QWidget> view = host->browser->GetWindowHandle();
    host->browser->CloseBrowser(false);
    EXPECT_TRUE(view);   // not torn down inside the call
    EXPECT_TRUE(WaitFor([&] { return view.isNull(); }));
    EXPECT_EQ(host->browser->GetWindowHandle(), nullptr);
    host->browser->Reload();   // harmless once gone
    EXPECT_FALSE(host->browser->IsLoading());
}

TEST_F(Engine, HostGoneBeforeAnnouncementIsNotCalled) {
    auto host = std::make_unique<FakeHost>();
    EXPECT_TRUE(client->CreateBrowser(host.get(), home->Url("/otide/plain.html"), 0, 0, 10, 10));
    host.reset();
    QApplication::processEvents();
    QWidget plain;
    EXPECT_FALSE(client->CreateBrowser(&plain, home->Url("/otide/plain.html"), 0, 0, 10, 10));
}

TEST_F(Engine, ContextMenuOnlyWithDevShow) {
    auto host = Open(home->Url("/otide/plain.html"));
    auto* view = qobject_cast<PelvorView*>(host->browser->GetWindowHandle());
    ASSERT_TRUE(view);
    for (const char* value : {"", "DEVSHOW=0\n", "DEVSHOW=2\n"}) {
        WriteSettings(value);
        EXPECT_EQ(client->Handler()->ContextMenu(view), nullptr) << value;
    }
    WriteSettings("DEVSHOW=1\n");   // read at every request
    std::unique_ptr<QMenu> menu(client->Handler()->ContextMenu(view));
    ASSERT_TRUE(menu);
    const QList<QAction*> actions = menu->actions();
    ASSERT_GE(actions.size(), 2);
    EXPECT_EQ(actions[actions.size() - 2]->text(), QLatin1String("SHOW DEV TOOL"));
    EXPECT_EQ(actions.last()->text(), QLatin1String("CLOSE DEV TOOLS"));
    WriteSettings("");

    auto devTools = [] {
        QWidget* found = nullptr;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (qobject_cast<QWebEngineView*>(w) && w->windowTitle() == QLatin1String("DevTools"))
                found = w;
        return found;
    };
    actions[actions.size() - 2]->trigger();
    QPointer<QWidget> tools = devTools();
    ASSERT_TRUE(tools);
    EXPECT_TRUE(tools->isVisible());
    QTimer::singleShot(0, actions.last(), &QAction::trigger);   // as from the menu, inside the loop
    EXPECT_TRUE(WaitFor([&] { return tools.isNull(); }));
}

// Kept last: it restarts the engine profile.
TEST_F(Engine, CookiesOutliveShutdown) {
    {
        auto host = Open(home->Url("/otide/plain.html"));
        Eval(PageOf(host->browser), "document.cookie = 'kept=yes; max-age=3600; path=/'; 1");
        client->Shutdown();   // closes the browser under the host too
        EXPECT_EQ(host->browser->GetWindowHandle(), nullptr);
    }
    Settle();
    ASSERT_TRUE(client->Initialize(dir->filePath("cache")));
    auto host = Open(home->Url("/otide/plain.html"));
    EXPECT_TRUE(Eval(PageOf(host->browser), "document.cookie").toString().contains("kept=yes"));
}

// Kept last too: it restarts the engine profile on a small file system of its own that the
// test fills, as a full disk at exit would be.
TEST_F(Engine, CookiesSetOnAFullDiskAreSaidAndTheOldOnesKept) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to mount a small tmpfs";
    const QString mnt = dir->filePath("small");
    ASSERT_TRUE(QDir().mkpath(mnt));
    const QByteArray mount = "mount -t tmpfs -o size=24m tmpfs '" + QFile::encodeName(mnt) + "'";
    if (std::system(mount.constData()) != 0)
        GTEST_SKIP() << "cannot mount a tmpfs here (no CAP_SYS_ADMIN?)";
    struct Unmount {
        QString path;
        ~Unmount() { std::system(("umount -l '" + QFile::encodeName(path) + "'").constData()); }
    } unmount{mnt};
    const QString storage = mnt + "/storage";
    auto restart = [&] {
        client->Shutdown();
        Settle();
        ASSERT_TRUE(client->Initialize(dir->filePath("cache"), storage));
    };
    auto setCookie = [&](const char* cookie) {
        auto host = Open(home->Url("/otide/plain.html"));
        Eval(PageOf(host->browser), QStringLiteral("document.cookie = '%1; max-age=3600; path=/'; 1").arg(cookie));
        EXPECT_TRUE(Eval(PageOf(host->browser), "document.cookie").toString().contains(cookie));
    };
    {
        restart();
        StderrCapture err;
        setCookie("before=1");
        restart();   // room enough: nothing said
        EXPECT_FALSE(err.Text().contains("cookies:")) << qPrintable(err.Text());
    }
    // Fill what is left, then set another cookie and end.
    QFile filler(mnt + "/filler");
    ASSERT_TRUE(filler.open(QIODevice::WriteOnly));
    const QByteArray chunk(1 << 16, 'x');
    while (filler.write(chunk) == chunk.size() && filler.flush()) {
    }
    filler.close();
    {
        StderrCapture err;
        setCookie("during=1");
        client->Shutdown();
        EXPECT_TRUE(err.Text().contains("cookies: the disk holding " + storage + " is full"))
            << qPrintable(err.Text());
        EXPECT_EQ(err.Text().count("cookies:"), 1);
        Settle();
    }
    ASSERT_TRUE(QFile::remove(mnt + "/filler"));
    ASSERT_TRUE(client->Initialize(dir->filePath("cache"), storage));
    auto host = Open(home->Url("/otide/plain.html"));
    EXPECT_TRUE(Eval(PageOf(host->browser), "document.cookie").toString().contains("before=1"));
}

}  // namespace

int main(int argc, char** argv) { return webtest::RunEngineTests(argc, argv); }
