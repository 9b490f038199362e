// The engine layer's plain rules, and the page-side bridge script run in a script engine
// against a fake transport.
#include "browser/ClientApp.h"
#include "browser/ClientHandler.h"
#include "browser/Navigation.h"
#include "browser/PelvorBridge.h"
#include "core/Settings.h"
#include "core/Packet.h"
#include "platform/AppContext.h"
#include "platform/PacketOrigin.h"
#include "platform/PageCommands.h"

#include <QCoreApplication>
#include <algorithm>
#include <QFile>
#include <QJSEngine>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

QString WriteIni(const QTemporaryDir& dir, const QString& name, const QByteArray& body) {
    const QString path = dir.filePath(name);
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write(body);
    return path;
}

TEST(ExtensionText, IsTheFixedTextWithRealTabs) {
    const QString text = QString::fromLatin1(Bridge::kExtensionText);
    EXPECT_EQ(text.size(), 208);
    EXPECT_EQ(text.count(QLatin1Char('\t')), 10);
    EXPECT_FALSE(text.contains(QLatin1String("\\t")));
    EXPECT_TRUE(text.startsWith(QLatin1String("var Pelvor;if (!Pelvor)  Pelvor = {};(function() {\tPelvor.isPC")));
    EXPECT_TRUE(text.endsWith(QLatin1String("\t\treturn jsPacket(str, callback);\t};})();")));
    EXPECT_EQ(text.count(QLatin1String(Bridge::kNativeLine)), 1);
}

TEST(ExtensionText, PageScriptKeepsEverythingButTheNativeLine) {
    const QString script = Bridge::PageScript(QStringLiteral("tok"));
    QString bound = QString::fromLatin1(Bridge::kExtensionText);
    const int at = bound.indexOf(QLatin1String(Bridge::kNativeLine));
    EXPECT_FALSE(script.contains(QLatin1String(Bridge::kNativeLine)));
    EXPECT_TRUE(script.contains(bound.left(at)));
    EXPECT_TRUE(script.endsWith(bound.mid(at + int(strlen(Bridge::kNativeLine)))));
}

// The bridge script in a script engine; XMLHttpRequest records the URLs it is asked for
// (asynchronous requests only), and the promise jobs run when the test says the script is done.
class BridgeScript : public ::testing::Test {
protected:
    void SetUp() override {
        engine.evaluate(QStringLiteral(
            "var sent = [], jobs = [];"
            "function XMLHttpRequest() {}"
            "XMLHttpRequest.prototype.open = function(m, u, a) { this.u = u; this.async = (a === true); };"
            "XMLHttpRequest.prototype.send = function() { if (this.async) sent.push(this.u); };"
            "Promise = function() {};"
            "Promise.resolve = function() { return new Promise(); };"
            "Promise.prototype.then = function(f) { jobs.push(f); };"
            "function settle() { while (jobs.length) jobs.shift()(); }"
            "var listeners = {}; this.addEventListener = function(t, f) { listeners[t] = f; };"));
        const QJSValue r = engine.evaluate(Bridge::PageScript(QStringLiteral("TOKEN")));
        ASSERT_FALSE(r.isError()) << r.toString().toStdString();
    }
    QJSValue Eval(const QString& code) { return engine.evaluate(code); }
    // What the page sent once its script was done.
    QStringList Sent() {
        engine.evaluate(QStringLiteral("settle();"));
        QStringList out;
        const QJSValue a = engine.globalObject().property(QStringLiteral("sent"));
        for (int i = 0; i < a.property(QStringLiteral("length")).toInt(); ++i)
            out << a.property(quint32(i)).toString();
        engine.evaluate(QStringLiteral("sent = [];"));
        return out;
    }
    // Feeds the recorded requests to the host side; the calls it completed.
    QList<QStringList> Delivered(const QStringList& urls) {
        QList<QStringList> calls;
        for (const QString& u : urls) {
            const QUrl url(u);
            EXPECT_EQ(url.scheme(), QLatin1String("pelvor"));
            EXPECT_EQ(url.host(), QLatin1String("bridge"));
            Bridge::Request r;
            EXPECT_TRUE(Bridge::ParseRequestPath(url.path(), &r)) << url.path().toStdString();
            EXPECT_EQ(r.token, QLatin1String("TOKEN"));
            calls << host.Add("http://svc", r, url.query(QUrl::FullyEncoded).toLatin1(), 0);
        }
        return calls;
    }
    QJSEngine engine;
    Bridge::PageCalls host;
};

TEST_F(BridgeScript, IsPCAndUndefinedResult) {
    EXPECT_TRUE(Eval(QStringLiteral("Pelvor.isPC()")).toBool());
    EXPECT_TRUE(Eval(QStringLiteral("Pelvor.jsPacket('<PKT></PKT>')")).isUndefined());
    EXPECT_TRUE(Eval(QStringLiteral("Pelvor.jsPacket('')")).isUndefined());
}

TEST_F(BridgeScript, ArgumentsTravelAsTheirStringValues) {
    struct Case { const char* call; QStringList args; };
    const Case cases[] = {
        {"Pelvor.jsPacket('<PKT><GBN>1</GBN></PKT>')", {"<PKT><GBN>1</GBN></PKT>", ""}},
        {"Pelvor.jsPacket('a', function() {})", {"a", ""}},
        {"Pelvor.jsPacket('q\"b\\\\l\\nc\\r\uc885\ubaa9&?#/+')", {"q\"b\\l\nc\r\uc885\ubaa9&?#/+", ""}},
        {"__pelvorJsPacket('a', 'b', 3, undefined)", {"a", "b", "", ""}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.call);
        Eval(QString::fromUtf8(c.call));
        const QList<QStringList> calls = Delivered(Sent());
        ASSERT_EQ(calls.size(), 1);
        EXPECT_EQ(calls[0], c.args);
    }
}

TEST_F(BridgeScript, ARunAgainInTheSameGlobalCarriesThePageAlone) {
    // The engine can run the script twice for one document; its listeners are then the second
    // run's, so the page's calls and the end mark must go out as one document's, in order.
    const QJSValue again = engine.evaluate(Bridge::PageScript(QStringLiteral("TOKEN")));
    ASSERT_FALSE(again.isError()) << again.toString().toStdString();
    Eval(QStringLiteral("top = this; listeners.pagehide(); Pelvor.jsPacket('<PKT><N>bye</N></PKT>'); listeners.unload();"));
    const QStringList urls = Sent();
    ASSERT_EQ(urls.size(), 2);
    EXPECT_EQ(QUrl(urls[0]).path().section('/', 2, 2), QUrl(urls[1]).path().section('/', 2, 2));
    const QList<QStringList> calls = Delivered({urls[0]});
    ASSERT_EQ(calls.size(), 1);
    EXPECT_EQ(calls[0].value(0), QLatin1String("<PKT><N>bye</N></PKT>"));
}

TEST_F(BridgeScript, EmptyOrNonStringTextSendsNothing) {
    for (const char* call : {"Pelvor.jsPacket('')", "Pelvor.jsPacket()", "Pelvor.jsPacket(42, 'x')",
                             "Pelvor.jsPacket(null)", "Pelvor.jsPacket({})"}) {
        SCOPED_TRACE(call);
        Eval(QString::fromLatin1(call));
        EXPECT_TRUE(Sent().isEmpty());
    }
}

TEST_F(BridgeScript, CallsWaitForTheScriptAndGoOutTogetherInOrder) {
    Eval(QStringLiteral("for (var i = 0; i < 1000; ++i) Pelvor.jsPacket('<PKT><N>' + i + '</N></PKT>');"));
    EXPECT_EQ(Eval(QStringLiteral("sent.length")).toInt(), 0);   // nothing while the script runs
    const QStringList urls = Sent();
    EXPECT_LE(urls.size(), 2);
    const QList<QStringList> calls = Delivered(urls);
    ASSERT_EQ(calls.size(), 1000);
    for (int i = 0; i < 1000; ++i)
        ASSERT_EQ(calls[i][0], QStringLiteral("<PKT><N>%1</N></PKT>").arg(i));
}

TEST_F(BridgeScript, LargeCallIsSplitAndReassembledInOrder) {
    // Korean text triples in UTF-8 and again in percent-encoding: several parts.
    Eval(QStringLiteral("var big = ''; for (var i = 0; i < 300000; ++i) big += '\uac00%1'.charAt(i % 2);"
                        "Pelvor.jsPacket('before'); Pelvor.jsPacket('<PKT>' + big + '</PKT>'); Pelvor.jsPacket('after');")
             .arg(QLatin1Char('x')));
    QStringList urls = Sent();
    ASSERT_GT(urls.size(), 3);
    for (const QString& u : urls)
        EXPECT_LE(QUrl(u).query(QUrl::FullyEncoded).size(), Bridge::kPartChars);
    // However the requests arrive, the calls come out in the order they were made.
    std::reverse(urls.begin(), urls.end());
    const QList<QStringList> calls = Delivered(urls);
    ASSERT_EQ(calls.size(), 3);
    EXPECT_EQ(calls[0][0], QLatin1String("before"));
    EXPECT_EQ(calls[1][0].size(), 300000 + 11);
    EXPECT_TRUE(calls[1][0].startsWith(QStringLiteral("<PKT>\uac00x\uac00")));
    EXPECT_EQ(calls[2][0], QLatin1String("after"));
    EXPECT_EQ(host.PendingChars(), 0);
}

TEST_F(BridgeScript, UnloadingDocumentSendsAtOnce) {
    Eval(QStringLiteral("top = this; listeners.pagehide(); Pelvor.jsPacket('bye');"));
    EXPECT_EQ(Eval(QStringLiteral("sent.length")).toInt(), 1);   // no waiting for the script's end
    Eval(QStringLiteral("listeners.pageshow(); Pelvor.jsPacket('back');"));
    EXPECT_EQ(Eval(QStringLiteral("sent.length")).toInt(), 1);
    EXPECT_EQ(Sent().size(), 2);
}

TEST_F(BridgeScript, PageCannotRedirectTheTransportLater) {
    Eval(QStringLiteral("XMLHttpRequest.prototype.open = function() { this.u = 'evil'; this.async = true; };"
                        "JSON.stringify = function() { return 'x'; };"
                        "Promise.prototype.then = function() {};"
                        "Pelvor.jsPacket('<PKT>ok</PKT>');"));
    const QList<QStringList> calls = Delivered(Sent());
    ASSERT_EQ(calls.size(), 1);
    EXPECT_EQ(calls[0][0], QLatin1String("<PKT>ok</PKT>"));
}

// Requests as the host sees them: path fields, encoded data.
struct Req { const char* path; QByteArray data; };
QByteArray Enc(const char* json) { return QByteArray(json).toPercentEncoding(); }

QList<QStringList> Feed(Bridge::PageCalls& calls, const QString& origin, const QList<Req>& reqs, qint64 now = 0) {
    QList<QStringList> out;
    for (const Req& r : reqs) {
        Bridge::Request req;
        if (Bridge::ParseRequestPath(QString::fromLatin1(r.path), &req))
            out << calls.Add(origin, req, r.data, now);
    }
    return out;
}

TEST(PageCalls, OrderIsRestoredPerDocumentAndBrokenCallsAreDropped) {
    Bridge::Request r;
    for (const char* path : {"/t", "/t/d/0/0", "/t/d/0/1/1", "/t/d/0/0/0", "/t/d/x/0/1", "/t/d/-1/0/1",
                             "/t/d/0/0/99", "/t/d/0/0/1/2"})
        EXPECT_FALSE(Bridge::ParseRequestPath(QString::fromLatin1(path), &r)) << path;

    Bridge::PageCalls calls;
    // Sequence 1 and 2 wait for 0; another document has an order of its own.
    EXPECT_TRUE(Feed(calls, "o", {{"/t/d/2/0/1", Enc("[[\"c\"]]")}, {"/t/d/1/0/1", Enc("[[\"b\"]]")},
                                  {"/t/e/0/0/1", Enc("[[\"e0\"]]")}}).size() == 1);
    EXPECT_EQ(Feed(calls, "o", {{"/t/d/0/0/1", Enc("[[\"a\",\"x\"],[\"a2\"]]")}}),
              (QList<QStringList>{{"a", "x"}, {"a2"}, {"b"}, {"c"}}));
    EXPECT_TRUE(Feed(calls, "o", {{"/t/d/1/0/1", Enc("[[\"again\"]]")}}).isEmpty());   // seen already
    // Not JSON, not an array of calls, a part out of order: those calls are lost, later ones
    // still arrive.
    EXPECT_EQ(Feed(calls, "o", {{"/t/d/3/0/1", "not json"}, {"/t/d/4/0/1", Enc("{}")},
                                {"/t/d/5/0/2", Enc("[[\"ab")}, {"/t/d/6/0/2", Enc("[[\"ab")},
                                {"/t/d/7/1/2", Enc("cd\"]]")}, {"/t/d/8/1/2", Enc("xx\"]]")},
                                {"/t/d/9/0/1", Enc("[[\"z\"]]")}}),
              (QList<QStringList>{{"abcd"}, {"z"}}));
    EXPECT_EQ(calls.PendingChars(), 0);
}

TEST(PageCalls, OriginsNeverShareACall) {
    // A frame of another origin that knows the page's token and the document's name sends the
    // middle part of a call: it is its own stream and completes nothing.
    Bridge::PageCalls calls;
    EXPECT_TRUE(Feed(calls, "http://svc", {{"/t/d/0/0/3", Enc("[[\"<PKT>sp")}}).isEmpty());
    EXPECT_TRUE(Feed(calls, "http://evil", {{"/t/d/1/1/3", Enc("lice")}, {"/t/d/0/1/3", Enc("lice")}}).isEmpty());
    EXPECT_EQ(Feed(calls, "http://svc", {{"/t/d/1/1/3", Enc("-")}, {"/t/d/2/2/3", Enc("</PKT>\"]]")}}),
              (QList<QStringList>{{"<PKT>sp-</PKT>"}}));
}

TEST(PageCalls, PendingCharsAreBoundedAndStaleOnesDropped) {
    Bridge::PageCalls calls;
    const QByteArray part(Bridge::kPartChars, 'x');
    // Parts of a call beyond the page's bound: dropped, nothing stays.
    for (int i = 0; i < Bridge::kMaxCallParts; ++i)
        Feed(calls, "o", {{qPrintable(QStringLiteral("/t/d/%1/%1/%2").arg(i).arg(Bridge::kMaxCallParts)), part}});
    EXPECT_LE(calls.PendingChars(), Bridge::kMaxPendingChars);
    const QString next = QStringLiteral("/t/d/%1/0/1").arg(Bridge::kMaxCallParts);
    EXPECT_EQ(Feed(calls, "o", {{qPrintable(next), Enc("[[\"next\"]]")}}), (QList<QStringList>{{"next"}}));
    EXPECT_EQ(calls.PendingChars(), 0);
    // Requests waiting ahead of a gap: bounded too, and the stream goes on after them.
    for (int i = 0; i < 10; ++i)
        Feed(calls, "o", {{qPrintable(QStringLiteral("/t/g/%1/0/1").arg(i + 1)), part}});
    EXPECT_LE(calls.PendingChars(), Bridge::kMaxPendingChars);
    // What a document left unfinished before a navigation goes when the navigation is done.
    Feed(calls, "o", {{"/t/old/0/0/2", part}}, 100);
    Feed(calls, "o", {{"/t/new/0/0/2", part}}, 300);
    calls.DropStale(200);
    EXPECT_EQ(calls.PendingChars(), Bridge::kPartChars);
    EXPECT_EQ(Feed(calls, "o", {{"/t/new/1/1/2", Enc("")}}, 300).size(), 0);   // x... is no JSON
    EXPECT_EQ(calls.PendingChars(), 0);
}

TEST(OriginPolicy, OnlyTheServiceOriginsAreTrusted) {
    struct Case { const char* url; const char* origin; };
    const Case cases[] = {
        {"http://127.0.0.1:8730/otide/main.aspx", "http://127.0.0.1:8730"},
        {"http://Example.COM:80/x", "http://example.com"},
        {"https://example.com:443/", "https://example.com"},
        {"https://example.com:8443", "https://example.com:8443"},
        {"file:///etc/passwd", "null"},
        {"about:blank", "null"},
        {"pelvor://bridge/x", "null"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Bridge::OriginOf(QUrl(QString::fromLatin1(c.url))), QLatin1String(c.origin)) << c.url;

    QTemporaryDir dir;
    Settings::SetPath(WriteIni(dir, "vexta.ini",
        "[VEXTA]\nWEBBASE=http://127.0.0.1:8730/otide\nURL=https://svc.example.com/main.aspx\n"));
    const QStringList trusted = Bridge::TrustedOrigins();
    EXPECT_EQ(trusted, (QStringList{"http://127.0.0.1:8730", "https://svc.example.com"}));
    EXPECT_TRUE(Bridge::IsTrustedOrigin("http://127.0.0.1:8730", trusted));
    EXPECT_TRUE(Bridge::IsTrustedOrigin("https://svc.example.com", trusted));
    for (const char* o : {"http://127.0.0.1:8731", "http://localhost:8730", "https://127.0.0.1:8730",
                          "null", "", "http://svc.example.com", "https://svc.example.com.evil.org"})
        EXPECT_FALSE(Bridge::IsTrustedOrigin(QString::fromLatin1(o), trusted)) << o;
}

TEST(EngineSwitches, DisableGpuOnlyWhenGpuIsZero) {
    const QStringList base{"--ppapi-flash-path=.\\ppapi\\pepflashplayer32_32_0_0_321.dll",
                           "--ppapi-flash-version=32.0.0.321", "--plugin-policy=allow"};
    QTemporaryDir dir;
    struct Case { const char* body; bool disable; };
    const Case cases[] = {
        {"[VEXTA]\nGPU=0\n", true},
        {"[vexta]\n gpu = 0 \n", true},
        {"[VEXTA]\nGPU=2\n", false},
        {"[VEXTA]\nGPU=1\n", false},
        {"[VEXTA]\nOTHER=0\n", false},
        {"[ELSE]\nGPU=0\n", false},
    };
    int n = 0;
    for (const Case& c : cases) {
        const QString path = WriteIni(dir, QString("v%1.ini").arg(n++), c.body);
        QStringList expected = base;
        if (c.disable)
            expected << "--disable-gpu";
        EXPECT_EQ(ClientApp::SwitchesForSettingsFile(path), expected) << c.body;
    }
    EXPECT_EQ(ClientApp::SwitchesForSettingsFile(dir.filePath("missing.ini")), base);
    EXPECT_EQ(ClientApp::EngineSwitches(true).last(), QLatin1String("--disable-gpu"));

    EXPECT_EQ(ClientApp::ComposeChromiumFlags("", {"--a", "--b"}), QByteArray("--a --b"));
    EXPECT_EQ(ClientApp::ComposeChromiumFlags(" --x ", {"--a"}), QByteArray("--x --a"));
}

// The main window as the popup's packets reach it.
struct RecordingMain : IMainWindow {
    QList<QPair<QString, int>> packets;
    void OnPacket(CPacket& p, const PacketOrigin& o) override { packets << qMakePair(p.GetText(), o.code()); }
    void RegisterFrame(CMyBrowserFrame*) override {}
    void PostUnregisterFrame(quint64) override {}
    void PostClose() override {}
    QWidget* MainWidget() override { return nullptr; }
};

// An engine popup whose window is already gone: its window commands have nothing to act on.
struct GonePopup : PageCommands::IPageWindow {
    PageCommands::WindowKind Kind() const override { return PageCommands::WindowKind::EnginePopup; }
    QWidget* CommandWindow() override { return nullptr; }
    PacketOrigin HostOrigin() override { return PacketOrigin::PageCommand(); }
};

TEST(PopupRules, Routes) {
    EXPECT_EQ(Rules::RoutePacket(false), Rules::Route::HostWindow);
    EXPECT_EQ(Rules::RoutePacket(true), Rules::Route::EnginePopup);

    // What the handler does with a popup's packet: a window command stays with the popup
    // (here: dropped, the window is gone), every other kind goes to the main window as a
    // page packet, a packet without a kind too.
    RecordingMain main;
    App::SetMainWnd(&main);
    GonePopup popup;
    for (const char* text : {"<PKT><GBN>9000</GBN><CMD>26</CMD></PKT>", "<PKT><GBN>9000</GBN><CMD>2</CMD></PKT>",
                             "<PKT><GBN>100</GBN><A>1</A></PKT>", "<PKT><A>2</A></PKT>"})
        PageCommands::HandlePagePacket(popup, CPacket(QString::fromUtf8(text)));
    App::SetMainWnd(nullptr);
    EXPECT_EQ(main.packets, (QList<QPair<QString, int>>{{"<PKT><GBN>100</GBN><A>1</A></PKT>", 2},
                                                        {"<PKT><A>2</A></PKT>", 2}}));
}

TEST(TitleRules, TopPrefixIsExactAndAtTheStart) {
    struct Case { const char* title; const char* text; bool topmost; };
    const Case cases[] = {
        {"TOP|Alerts", "Alerts", true},
        {"Alerts", "Alerts", false},
        {"top|Alerts", "top|Alerts", false},
        {" TOP|Alerts", " TOP|Alerts", false},
        {"TOP|", "", true},
        {"TOP|TOP|x", "TOP|x", true},
        {"", "", false},
    };
    for (const Case& c : cases) {
        const Rules::TitleRule r = Rules::ApplyTitle(QString::fromLatin1(c.title), true);
        EXPECT_EQ(r.text, QLatin1String(c.text)) << c.title;
        EXPECT_EQ(r.topmost, c.topmost) << c.title;
        // Another document's title is shown as it is and never makes its window topmost.
        const Rules::TitleRule foreign = Rules::ApplyTitle(QString::fromLatin1(c.title), false);
        EXPECT_EQ(foreign.text, QLatin1String(c.title)) << c.title;
        EXPECT_FALSE(foreign.topmost) << c.title;
    }
    EXPECT_TRUE(Rules::ShowsContextMenu(1));
    for (int v : {0, 2, -1})
        EXPECT_FALSE(Rules::ShowsContextMenu(v));
    EXPECT_EQ(Rules::DevToolsItems(), (QStringList{"SHOW DEV TOOL", "CLOSE DEV TOOLS"}));
}

const QStringList kService = {QStringLiteral("http://127.0.0.1:8730"), QStringLiteral("https://svc.example")};

TEST(NavigationRules, TopLevelDocumentsAreTheServicesOrTheProgramsOwn) {
    using Navigation::Kind;
    using Navigation::Verdict;
    struct Case {
        const char* url;
        Kind kind;
        bool mainFrame;
        bool programMade;
        Verdict verdict;
    };
    const Case cases[] = {
        // The service's pages, however the window gets there.
        {"http://127.0.0.1:8730/otide/main.aspx", Kind::Typed, true, false, Verdict::Allow},
        {"http://127.0.0.1:8730/otide/chat.aspx", Kind::LinkClicked, true, false, Verdict::Allow},
        {"http://127.0.0.1:8730/otide/x", Kind::Redirect, true, false, Verdict::Allow},
        {"http://127.0.0.1:8730/otide/x", Kind::FormSubmitted, true, false, Verdict::Allow},
        {"http://127.0.0.1:8730/otide/x", Kind::BackForward, true, false, Verdict::Allow},
        {"https://SVC.example/a", Kind::Other, true, false, Verdict::Allow},
        // Another web origin, by any way: the user's browser.
        {"http://127.0.0.1:9999/phish.html", Kind::Redirect, true, false, Verdict::External},
        {"http://127.0.0.1:9999/phish.html", Kind::LinkClicked, true, false, Verdict::External},
        {"http://127.0.0.1:9999/phish.html", Kind::Typed, true, false, Verdict::External},
        {"https://127.0.0.1:8730/otide/x", Kind::Typed, true, false, Verdict::External},   // another scheme
        {"http://localhost:8730/otide/x", Kind::Typed, true, false, Verdict::External},    // another host
        {"http://svc.example/a", Kind::Typed, true, false, Verdict::External},
        {"http://127.0.0.1:9999/x", Kind::Typed, true, true, Verdict::External},   // the program asked: still
        // Anything else goes nowhere.
        {"file:///etc/passwd", Kind::LinkClicked, true, false, Verdict::Drop},
        {"ftp://127.0.0.1/x", Kind::Typed, true, false, Verdict::Drop},
        {"myapp://run", Kind::LinkClicked, true, false, Verdict::Drop},
        {"http:///nohost", Kind::Typed, true, false, Verdict::Drop},
        {"data:text/html,<b>x</b>", Kind::Typed, true, false, Verdict::Drop},
        {"data:text/html,<b>x</b>", Kind::Redirect, true, true, Verdict::Drop},
        {"about:blank", Kind::Typed, true, false, Verdict::Drop},
        {"pelvor://bridge/t/d/0/0/1?x", Kind::Typed, true, true, Verdict::Drop},
        // The program's own pages (data:) and the blank page a closing page is left for.
        {"data:text/html;charset=UTF-8,%3Ctitle%3Ex", Kind::Typed, true, true, Verdict::Allow},
        {"data:text/html;charset=UTF-8,%3Ctitle%3Ex", Kind::Reload, true, true, Verdict::Allow},
        {"about:blank", Kind::Typed, true, true, Verdict::Allow},
        {"file:///tmp/x.html", Kind::Typed, true, true, Verdict::Drop},
        // Frames inside a page load what they like, but never the bridge scheme.
        {"http://127.0.0.1:9999/ad.html", Kind::Typed, false, false, Verdict::Allow},
        {"data:text/html,x", Kind::Other, false, false, Verdict::Allow},
        {"pelvor://bridge/t/d/0/0/1?x", Kind::Other, false, false, Verdict::Drop},
        {"PELVOR://bridge/t", Kind::Other, false, false, Verdict::Drop},
    };
    for (const Case& c : cases) {
        Navigation::Request r;
        r.url = QUrl(QString::fromLatin1(c.url));
        r.kind = c.kind;
        r.mainFrame = c.mainFrame;
        r.programMade = c.programMade;
        EXPECT_EQ(int(Navigation::Decide(r, kService)), int(c.verdict))
            << c.url << " kind " << int(c.kind) << " main " << c.mainFrame << " program " << c.programMade;
    }
    // Without any trusted origin (a settings file naming none) nothing web is the service's.
    Navigation::Request r;
    r.url = QUrl(QStringLiteral("http://127.0.0.1:8730/otide/main.aspx"));
    EXPECT_EQ(Navigation::Decide(r, {}), Navigation::Verdict::External);
}

TEST(NavigationRules, WindowOpenGetsAWindowOnlyForServiceOrBlankAddresses) {
    using Navigation::PopupVerdict;
    const std::pair<const char*, PopupVerdict> cases[] = {
        {"http://127.0.0.1:8730/otide/notice.aspx", PopupVerdict::EnginePopup},
        {"", PopupVerdict::EnginePopup},
        {"about:blank", PopupVerdict::EnginePopup},
        {"about:blank#blocked", PopupVerdict::EnginePopup},
        {"http://127.0.0.1:9999/news", PopupVerdict::External},
        {"https://127.0.0.1:8730/otide/x", PopupVerdict::External},
        {"about:srcdoc", PopupVerdict::Drop},
        {"about:blank?x", PopupVerdict::Drop},
        {"data:text/html,x", PopupVerdict::Drop},
        {"file:///etc/passwd", PopupVerdict::Drop},
        {"javascript:alert(1)", PopupVerdict::Drop},
    };
    for (const auto& [url, verdict] : cases)
        EXPECT_EQ(int(Navigation::DecidePopup(QUrl(QString::fromLatin1(url)), kService)), int(verdict)) << url;
}

TEST(NavigationRules, ForeignWindowOpensNeedAUserGestureAndAreFewPerGesture) {
    Navigation::HandOffBudget budget = Navigation::PopupBudget();
    // None without a gesture, however many.
    int let = 0;
    for (int i = 0; i < 40; ++i)
        let += budget.Take(false, 1000 + i);
    EXPECT_EQ(let, 0);
    // A click: that request and two more in the next second; 40 in one click handler give 3.
    let = 0;
    for (int i = 0; i < 40; ++i)
        let += budget.Take(i == 0, 5000 + i);
    EXPECT_EQ(let, 3);
    EXPECT_FALSE(budget.Take(false, 5999));
    EXPECT_FALSE(budget.Take(false, 6000));   // the gesture is over
    // Clicks in quick succession still give at most three a second.
    let = 0;
    for (int i = 0; i < 10; ++i)
        let += budget.Take(true, 10000 + 50 * i);
    EXPECT_EQ(let, 3);
    EXPECT_TRUE(budget.Take(true, 11100));   // a click later on is a gesture of its own
}

TEST(NavigationRules, RefusedNavigationsReachTheBrowserAFewTimesEveryTenSeconds) {
    Navigation::HandOffBudget budget = Navigation::NavigationBudget();
    int let = 0;
    for (int i = 0; i < 100; ++i)
        let += budget.Take(false, 1000 + i * 10);
    EXPECT_EQ(let, 3);
    EXPECT_TRUE(budget.Take(false, 11000));   // ten seconds after the first
}

TEST(NavigationRules, AddressesInLinesAreShortAndPlain) {
    EXPECT_EQ(Navigation::ForLog(QUrl(QStringLiteral("http://a/") + QString(300, 'x'))).size(), 200);
    EXPECT_EQ(Navigation::ForLog(QUrl(QStringLiteral("http://a/b c\nd"))), QByteArray("http://a/b%20c%0Ad"));
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
