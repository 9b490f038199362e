// The pages' shared script, run in a bare script engine with a minimal stand-in for the
// browser: packet building, tag reading, the host entry points and the test hooks.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJSEngine>
#include <QRegularExpression>

namespace {

// A file that cannot be opened gives an empty string, so callers have to check for that
// themselves.
QString readPage(const QString& name)
{
    QFile f(QStringLiteral(OTIDE_SERVICE_PAGES_DIR "/") + name);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(f.readAll());
}

// Just enough of window/document for pelvor.js; the host object records what the page sends.
const char* kBrowserStub = R"JS(
var window = this;
window.location = { search: '?test=1&title=1' };
function URLSearchParams(q) {
  var map = {};
  String(q).replace(/^\?/, '').split('&').forEach(function (kv) {
    if (!kv) return;
    var i = kv.indexOf('=');
    var k = decodeURIComponent(i < 0 ? kv : kv.substring(0, i));
    if (!(k in map)) map[k] = i < 0 ? '' : decodeURIComponent(kv.substring(i + 1));
  });
  this.get = function (k) { return k in map ? map[k] : null; };
}
var document = {
  readyState: 'complete', title: 'Orvalis', body: null,
  getElementById: function () { return null; },
  addEventListener: function () {},
  documentElement: { classList: { toggle: function () {} } }
};
var hostSent = [];
var Pelvor = { jsPacket: function (t) { hostSent.push(t); }, isPC: function () { return true; } };
window.Pelvor = Pelvor;
)JS";

// Loads pelvor.js into a new engine for each test, so its logs and handlers and the hostSent list
// start empty. The stub is evaluated first because the script expects window, document and the
// host object to be there. A failed ASSERT in SetUp keeps the test body from running.
class PelvorScript : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A bare QJSEngine has no console object, so a script that logs would throw without this.
        m_js.installExtensions(QJSEngine::ConsoleExtension);
        ASSERT_FALSE(eval(QString::fromUtf8(kBrowserStub)).isError());
        const QString lib = readPage(QStringLiteral("pelvor.js"));
        ASSERT_FALSE(lib.isEmpty());
        const QJSValue r = m_js.evaluate(lib, QStringLiteral("pelvor.js"));
        ASSERT_FALSE(r.isError()) << r.toString().toStdString();
    }
    QJSValue eval(const QString& code) { return m_js.evaluate(code); }
    // Results are compared as text, so true becomes "true" and 2 becomes "2". An exception fails
    // the test with the expression and its message, and the message is also what is returned.
    QString str(const QString& code)
    {
        const QJSValue v = eval(code);
        EXPECT_FALSE(v.isError()) << code.toStdString() << ": " << v.toString().toStdString();
        return v.toString();
    }

    QJSEngine m_js;
};

// Without a GBN field the packet gets 9000, and CMD moves ahead of the rest: URL, CMD, TP comes
// out as GBN, CMD, URL, TP. A GBN that is given stays as it is. An empty value keeps its tag, and
// angle brackets in a value turn into their full-width forms, so the text cannot be read as
// markup.
TEST_F(PelvorScript, BuildsPacketsKindFirstThenCommandThenFieldsInOrder)
{
    const struct {
        const char* fields;
        const char* packet;
    } cases[] = {
        {"{GBN: 1, MBRNO: 7, SE7T: '0,6', NTHS: '1,2'}",
         "<PKT><GBN>1</GBN><MBRNO>7</MBRNO><SE7T>0,6</SE7T><NTHS>1,2</NTHS></PKT>"},
        {"{URL: '/chat.aspx', CMD: 20, TP: 2}", "<PKT><GBN>9000</GBN><CMD>20</CMD><URL>/chat.aspx</URL><TP>2</TP></PKT>"},
        {"{CMD: 1, HIDE: 2}", "<PKT><GBN>9000</GBN><CMD>1</CMD><HIDE>2</HIDE></PKT>"},
        {"{CMD: 26, MSG: ''}", "<PKT><GBN>9000</GBN><CMD>26</CMD><MSG></MSG></PKT>"},
        // A user's text cannot close its tag or add one of its own.
        {"{CMD: 26, MSG: 'a</MSG><CMD>6</CMD>'}",
         "<PKT><GBN>9000</GBN><CMD>26</CMD><MSG>a＜/MSG＞＜CMD＞6＜/CMD＞</MSG></PKT>"},
        // Field names that are not plain tags are dropped rather than sent broken.
        {"{CMD: 30, 'A B': 1, 'X>': 2, ALARM: 'ON'}", "<PKT><GBN>9000</GBN><CMD>30</CMD><ALARM>ON</ALARM></PKT>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fields);
        EXPECT_EQ(str(QStringLiteral("PV.build(%1)").arg(QString::fromUtf8(c.fields))), QString::fromUtf8(c.packet));
    }
}

// The default is returned when the tag is missing or not closed, but an empty tag gives an empty
// string. The SEC row makes sure that the end of CLOSESEC is not taken for the tag. getInt reads
// leading digits, so "12ab" is 12, while "x" falls back to the default, or to 0 if none is given.
TEST_F(PelvorScript, ReadsTheFirstOccurrenceOfATag)
{
    const struct {
        const char* expr;
        const char* want;
    } cases[] = {
        {"PV.getValue('<PKT><A>1</A><A>2</A></PKT>', 'A')", "1"},
        {"PV.getValue('<PKT><TIT>삼성전자</TIT></PKT>', 'TIT')", "삼성전자"},
        {"PV.getValue('<PKT><A></A></PKT>', 'A', 'd')", ""},
        {"PV.getValue('<PKT><A>1</PKT>', 'A', 'd')", "d"},
        {"PV.getValue('<PKT></PKT>', 'A', 'd')", "d"},
        {"PV.getValue(undefined, 'A')", ""},
        {"PV.getValue('<PKT><CLOSESEC>7</CLOSESEC><SEC>3</SEC></PKT>', 'SEC')", "3"},
        {"PV.getInt('<PKT><V>12ab</V></PKT>', 'V', 5)", "12"},
        {"PV.getInt('<PKT><V>-4</V></PKT>', 'V', 5)", "-4"},
        {"PV.getInt('<PKT><V>x</V></PKT>', 'V', 5)", "5"},
        {"PV.getInt('<PKT></PKT>', 'V')", "0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expr);
        EXPECT_EQ(str(QString::fromUtf8(c.expr)), QString::fromUtf8(c.want));
    }
}

TEST_F(PelvorScript, HostEntryPointsReachHandlersAndTestHooks)
{
    // The handler that throws is registered first; behind the good one it would prove nothing.
    eval("var seen = []; PV.onRecv(function () { throw new Error('broken handler'); });"
         "PV.onRecv(function (t) { seen.push(PV.getValue(t, 'CMD')); });"
         "PV.onQ7T(function (t) { seen.push('q7t:' + t); });");
    // Packets from JSRecv and JSQ7TRecv go to separate handler lists, yet all three calls end up
    // in the one log, in call order. The title then holds the last entry.
    eval("JSRecv('<PKT><GBN>9000</GBN><CMD>30</CMD></PKT>'); JSQ7TRecv('<PKT><X>1</X></PKT>'); JSVerCheck('1.5');");
    // A failing handler does not keep the packet from the others.
    EXPECT_EQ(str("seen.join('|')"), "30|q7t:<PKT><X>1</X></PKT>");
    EXPECT_EQ(str("__log.join('|')"), "<PKT><GBN>9000</GBN><CMD>30</CMD></PKT>|<PKT><X>1</X></PKT>|JSVerCheck(1.5)");
    EXPECT_EQ(str("__ver"), "1.5");
    EXPECT_EQ(str("document.title"), "JSVerCheck(1.5)");
    // A call without an argument must be logged as an empty string; "undefined" would show here as
    // that word.
    EXPECT_EQ(str("JSRecv(); __log[__log.length - 1]"), "");

    // PV.send builds its packet from fields, while __send passes finished text on unchanged. Both
    // reach the host object and both are counted in __sent.
    EXPECT_EQ(str("PV.send({CMD: 2}); __send('<PKT><GBN>5</GBN></PKT>'); hostSent.join('|')"),
              "<PKT><GBN>9000</GBN><CMD>2</CMD></PKT>|<PKT><GBN>5</GBN></PKT>");
    EXPECT_EQ(str("__sent.length"), "2");
    EXPECT_EQ(str("PV.isPC()"), "true");
}

TEST_F(PelvorScript, WithoutTheHostPacketsAreOnlyLogged)
{
    // The host is removed after the script was loaded, so PV.send and PV.isPC have to look for it
    // at each call and not remember it from the start.
    EXPECT_EQ(str("delete window.Pelvor; Pelvor = undefined; PV.send({CMD: 3})"), "false");
    EXPECT_EQ(str("hostSent.length"), "0");
    EXPECT_EQ(str("PV.isPC()"), "false");
}

// Every script of every page must at least parse; a syntax error would leave a page
// without JSRecv and the host's calls would fail silently.
TEST(PagesScripts, EveryScriptParses)
{
    const QDir dir(QStringLiteral(OTIDE_SERVICE_PAGES_DIR));
    const QStringList pages = dir.entryList({"*.aspx", "*.js"}, QDir::Files);
    // An empty or wrong folder would otherwise pass with nothing checked; the count of scripts at
    // the end guards the pattern in the same way.
    ASSERT_GE(pages.size(), 9);
    // Matches script tags without attributes, so those that name a source file are passed over.
    // The lazy group stops at the first closing tag, which keeps two scripts on one page apart.
    static const QRegularExpression inlineScript(QStringLiteral("<script>(.*?)</script>"),
                                                 QRegularExpression::DotMatchesEverythingOption);
    int checked = 0;
    for (const QString& name : pages) {
        SCOPED_TRACE(name.toStdString());
        const QString text = readPage(name);
        QStringList scripts;
        if (name.endsWith(QLatin1String(".js"))) {
            scripts << text;
        } else {
            for (auto it = inlineScript.globalMatch(text); it.hasNext();)
                scripts << it.next().captured(1);
        }
        for (const QString& code : scripts) {
            // A new engine for each script keeps one script's state away from the next.
            QJSEngine js;
            // Wrapped, not run: only the syntax is checked.
            const QJSValue r = js.evaluate(QStringLiteral("(function(){\n") + code + QStringLiteral("\n})"), name);
            // The wrapper puts one line in front, so the first line of the script is reported as
            // 2. For a page the number counts from the start of the inline script, not from the
            // top of the page.
            EXPECT_FALSE(r.isError()) << r.toString().toStdString() << " line "
                                      << r.property("lineNumber").toInt();
            ++checked;
        }
    }
    EXPECT_GE(checked, 8);
}

}  // namespace

int main(int argc, char** argv)
{
    // QJSEngine needs an application object to exist before the first engine is made.
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
