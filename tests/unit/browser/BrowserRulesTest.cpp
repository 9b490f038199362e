// The engine layer's plain rules, and the page-side bridge script run in a script engine
// against a fake transport.
#include "browser/ClientApp.h"
#include "browser/ClientHandler.h"
#include "browser/PelvorBridge.h"
#include "core/Settings.h"

#include <QCoreApplication>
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

// The bridge script in a script engine; XMLHttpRequest records the URLs it is asked for.
class BridgeScript : public ::testing::Test {
protected:
    void SetUp() override {
        engine.evaluate(QStringLiteral(
            "var sent = [];"
            "function XMLHttpRequest() {}"
            "XMLHttpRequest.prototype.open = function(m, u, a) { this.u = u; this.sync = (a === false); };"
            "XMLHttpRequest.prototype.send = function() { if (this.sync) sent.push(this.u); };"));
        const QJSValue r = engine.evaluate(Bridge::PageScript(QStringLiteral("TOKEN")));
        ASSERT_FALSE(r.isError()) << r.toString().toStdString();
    }
    QJSValue Eval(const QString& code) { return engine.evaluate(code); }
    QStringList Sent() {
        QStringList out;
        const QJSValue a = engine.globalObject().property(QStringLiteral("sent"));
        for (int i = 0; i < a.property(QStringLiteral("length")).toInt(); ++i)
            out << a.property(quint32(i)).toString();
        engine.evaluate(QStringLiteral("sent = [];"));
        return out;
    }
    // Feeds the recorded requests to the host-side assembler; the calls it completed.
    QList<QStringList> Delivered(const QStringList& urls) {
        QList<QStringList> calls;
        for (const QString& u : urls) {
            const QUrl url(u);
            EXPECT_EQ(url.scheme(), QLatin1String("pelvor"));
            EXPECT_EQ(url.host(), QLatin1String("bridge"));
            QString token;
            QStringList args;
            if (assembler.Add(url.path(), url.query(QUrl::FullyEncoded).toLatin1(), &token, &args)) {
                EXPECT_EQ(token, QLatin1String("TOKEN"));
                calls << args;
            }
        }
        return calls;
    }
    QJSEngine engine;
    Bridge::CallAssembler assembler;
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

TEST_F(BridgeScript, EmptyOrNonStringTextSendsNothing) {
    for (const char* call : {"Pelvor.jsPacket('')", "Pelvor.jsPacket()", "Pelvor.jsPacket(42, 'x')",
                             "Pelvor.jsPacket(null)", "Pelvor.jsPacket({})"}) {
        SCOPED_TRACE(call);
        Eval(QString::fromLatin1(call));
        EXPECT_TRUE(Sent().isEmpty());
    }
}

TEST_F(BridgeScript, LargeCallIsSplitAndReassembledInOrder) {
    // Korean text triples in UTF-8 and again in percent-encoding: several parts.
    Eval(QStringLiteral("var big = ''; for (var i = 0; i < 300000; ++i) big += '\uac00%1'.charAt(i % 2);"
                        "Pelvor.jsPacket('<PKT>' + big + '</PKT>'); Pelvor.jsPacket('after');").arg(QLatin1Char('x')));
    const QStringList urls = Sent();
    ASSERT_GT(urls.size(), 2);
    for (const QString& u : urls)
        EXPECT_LE(QUrl(u).query(QUrl::FullyEncoded).size(), Bridge::kPartChars);
    const QList<QStringList> calls = Delivered(urls);
    ASSERT_EQ(calls.size(), 2);
    EXPECT_EQ(calls[0][0].size(), 300000 + 11);
    EXPECT_TRUE(calls[0][0].startsWith(QStringLiteral("<PKT>\uac00x\uac00")));
    EXPECT_EQ(calls[1][0], QLatin1String("after"));
}

TEST_F(BridgeScript, PageCannotRedirectTheTransportLater) {
    Eval(QStringLiteral("XMLHttpRequest.prototype.open = function() { this.u = 'evil'; this.sync = true; };"
                        "JSON.stringify = function() { return 'x'; };"
                        "Pelvor.jsPacket('<PKT>ok</PKT>');"));
    const QList<QStringList> calls = Delivered(Sent());
    ASSERT_EQ(calls.size(), 1);
    EXPECT_EQ(calls[0][0], QLatin1String("<PKT>ok</PKT>"));
}

TEST(CallAssembler, BrokenSequencesAreDropped) {
    Bridge::CallAssembler a;
    QString token;
    QStringList args;
    const QByteArray one = QByteArray("[\"abc\"]").toPercentEncoding();
    EXPECT_TRUE(a.Add("/t/0/1", one, &token, &args));
    EXPECT_EQ(args, QStringList{"abc"});
    for (const char* path : {"/t", "/t/0", "/t/1/1", "/t/0/0", "/t/x/1", "/t/0/999", "/t/0/1/2"})
        EXPECT_FALSE(a.Add(path, one, &token, &args)) << path;
    EXPECT_FALSE(a.Add("/t/0/1", "not json", &token, &args));
    EXPECT_FALSE(a.Add("/t/0/1", QByteArray("{}").toPercentEncoding(), &token, &args));
    // A part out of order loses the call; the next whole call still arrives.
    const QByteArray half1 = QByteArray("[\"ab").toPercentEncoding();
    const QByteArray half2 = QByteArray("cd\"]").toPercentEncoding();
    EXPECT_FALSE(a.Add("/t/0/2", half1, &token, &args));
    EXPECT_FALSE(a.Add("/t/0/2", half1, &token, &args));   // restarts
    EXPECT_TRUE(a.Add("/t/1/2", half2, &token, &args));
    EXPECT_EQ(args, QStringList{"abcd"});
    EXPECT_FALSE(a.Add("/t/1/2", half2, &token, &args));   // no part 0 before it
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

TEST(PopupRules, CommandsAndRoutes) {
    using A = Rules::PopupAction;
    struct Case { int cmd; A action; int edges; };
    const Case cases[] = {
        {1, A::Close, 0}, {2, A::Minimize, 0}, {3, A::ToggleMaximize, 0}, {6, A::Nothing, 0},
        {10, A::Move, 0},
        {11, A::Resize, Qt::TopEdge}, {12, A::Resize, Qt::BottomEdge},
        {13, A::Resize, Qt::TopEdge | Qt::LeftEdge}, {14, A::Resize, Qt::BottomEdge | Qt::RightEdge},
        {15, A::Resize, Qt::TopEdge | Qt::RightEdge}, {16, A::Resize, Qt::BottomEdge | Qt::LeftEdge},
        {17, A::Resize, Qt::LeftEdge}, {18, A::Resize, Qt::RightEdge},
        {19, A::SetGeometry, 0}, {21, A::Nothing, 0}, {22, A::Nothing, 0}, {23, A::OpenUrl, 0},
        {25, A::Nothing, 0}, {26, A::ToMainFrame, 0}, {51, A::ToMainFrame, 0}, {0, A::ToMainFrame, 0},
        {20, A::ToMainFrame, 0}, {-1, A::ToMainFrame, 0},
    };
    for (const Case& c : cases) {
        const Rules::PopupStep s = Rules::PopupCommand(c.cmd);
        EXPECT_EQ(s.action, c.action) << c.cmd;
        EXPECT_EQ(s.edges, c.edges) << c.cmd;
    }
    EXPECT_EQ(Rules::RoutePacket(false, 9000), Rules::Route::HostWindow);
    EXPECT_EQ(Rules::RoutePacket(false, 100), Rules::Route::HostWindow);
    EXPECT_EQ(Rules::RoutePacket(true, 9000), Rules::Route::PopupCommand);
    EXPECT_EQ(Rules::RoutePacket(true, 100), Rules::Route::MainFramePagePacket);
    EXPECT_EQ(Rules::RoutePacket(true, 0), Rules::Route::MainFramePagePacket);
}

TEST(PopupRules, OnlyWebAddressesAreOpened) {
    for (const char* u : {"http://example.com/x", "https://example.com", " HTTPS://example.com/a?b=c "})
        EXPECT_TRUE(Rules::IsOpenableUrl(QString::fromLatin1(u))) << u;
    for (const char* u : {"", "file:///usr/bin/xterm", "/usr/bin/xterm", "javascript:alert(1)",
                          "smb://host/share", "mailto:a@b.c", "http://", "xterm"})
        EXPECT_FALSE(Rules::IsOpenableUrl(QString::fromLatin1(u))) << u;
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
        const Rules::TitleRule r = Rules::ApplyTitle(QString::fromLatin1(c.title));
        EXPECT_EQ(r.text, QLatin1String(c.text)) << c.title;
        EXPECT_EQ(r.topmost, c.topmost) << c.title;
    }
    EXPECT_TRUE(Rules::ShowsContextMenu(1));
    for (int v : {0, 2, -1})
        EXPECT_FALSE(Rules::ShowsContextMenu(v));
    EXPECT_EQ(Rules::DevToolsItems(), (QStringList{"SHOW DEV TOOL", "CLOSE DEV TOOLS"}));
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
