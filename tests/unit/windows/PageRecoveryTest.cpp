/*
 * Checks what happens when a page's renderer dies or its server can't be reached: when to stop
 * reloading, how long to wait between retries, when to make the version call, and what the
 * built-in pages show. The three state classes are given their times and conditions by the caller
 * and start no timers here, so a list of inputs can be replayed. Their state builds up from call
 * to call, hence a new object for each case.
 */
#include "windows/PageRecovery.h"

#include <gtest/gtest.h>
#include <vector>

namespace {

using Action = RendererDeaths::Action;

// A death leads to the page when it is the third or later among those less than 60000 ms old. With
// deaths at 0 and 30000, one at 59999 still counts the first, but at 60000 the first is exactly a
// minute old and drops out.
TEST(RendererDeaths, ThirdDeathWithinAMinuteStopsReloading) {
    struct Case {
        const char* what;
        std::vector<qint64> at;        // times of the deaths, ms
        std::vector<Action> expected;  // what each one leads to
    };
    const Action R = Action::Reload, S = Action::ShowPage;
    const Case cases[] = {
        {"one death", {0}, {R}},
        {"three quick deaths", {0, 1000, 2000}, {R, R, S}},
        {"third just inside the minute", {0, 30000, 59999}, {R, R, S}},
        {"first has left the window", {0, 30000, 60000}, {R, R, R}},
        {"spread out for ever", {0, 40000, 80000, 120000, 160000}, {R, R, R, R, R}},
        {"a fourth at once is shown too", {0, 1, 2, 3}, {R, R, S, S}},
        {"old ones forgotten, a new burst counts afresh", {0, 100000, 100001, 100002}, {R, R, R, S}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RendererDeaths deaths;
        ASSERT_EQ(c.at.size(), c.expected.size());
        for (size_t i = 0; i < c.at.size(); ++i)
            EXPECT_EQ(deaths.OnDeath(c.at[i]), c.expected[i]) << "death " << i;
    }
}

TEST(RetryBackoff, DoublesFromTwoSecondsToAMinuteAndStartsOverAfterReset) {
    RetryBackoff b;
    // 32000 doubled would be 64000, so the wait is held at 60000 from there on.
    const int expected[] = {2000, 4000, 8000, 16000, 32000, 60000, 60000, 60000};
    for (int ms : expected)
        EXPECT_EQ(b.Next(), ms);
    b.Reset();
    EXPECT_EQ(b.Next(), 2000);
    EXPECT_EQ(b.Next(), 4000);
}

// Steps on a gate: start, a document (service or local) done loading, a check whether to call.
TEST(VersionCallGate, OnceForEachServiceDocumentOnceVisible) {
    enum Step { Start, Doc, LocalDoc, Hidden, Visible, NotReady };
    struct Case {
        const char* what;
        std::vector<Step> steps;
        int calls;
    };
    const Case cases[] = {
        {"nothing before the main frame's first moment", {Doc, Visible, Visible}, 0},
        {"the first document at the first moment", {Start, Visible}, 1},
        {"the first document loaded before the first moment", {Doc, Start, Visible, Visible}, 1},
        {"hidden waits for visible", {Start, Hidden, Hidden, Visible, Visible}, 1},
        {"not ready (loading, program's page) waits", {Start, NotReady, Visible}, 1},
        {"every reload is a new document", {Start, Visible, Doc, Visible, Doc, Visible}, 3},
        {"a reload while hidden is called on show", {Start, Visible, Doc, Hidden, Visible}, 2},
        {"the program's page gets none", {Start, Visible, LocalDoc, Visible}, 1},
        {"back from the program's page to the service's", {Start, LocalDoc, Visible, Doc, Visible}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A document loaded before Start must not add a second call: Doc, Start, Visible, Visible
        // gives 1. LocalDoc withdraws a call that is still due, so Start, LocalDoc, Visible gives
        // none until the next Doc.
        VersionCallGate gate;
        int calls = 0;
        for (Step s : c.steps) {
            switch (s) {
            case Start: gate.Start(); break;
            case Doc: gate.NewDocument(false); break;
            case LocalDoc: gate.NewDocument(true); break;
            // Take's arguments are visible and ready, and both must hold. A refused Take leaves
            // the call due, which is how a reload while hidden still gets its call on show. The
            // bool it returns adds 0 or 1.
            case Hidden: calls += gate.Take(false, true); break;
            case Visible: calls += gate.Take(true, true); break;
            case NotReady: calls += gate.Take(true, false); break;
            }
        }
        EXPECT_EQ(calls, c.calls);
    }
}

TEST(LocalPages, AddressEscapedAndOnlyWebAddressesRetried) {
    // The address appears both inside an attribute and as text, so a quote or an ampersand in it
    // has to be dealt with in both places.
    const QString html = QStringLiteral("<b data-url=\"{{URL}}\">{{URL}} {{COUNT}}</b>");
    struct Case { const char* url; const char* shown; };
    const Case cases[] = {
        {"http://127.0.0.1:8080/otide/main.aspx", "http://127.0.0.1:8080/otide/main.aspx"},
        {"https://x.example/a?b=1&c=2", "https://x.example/a?b=1&amp;c=2"},
        {"https://x.example/\"><script>", ""},
        {"javascript:alert(1)", ""},
        {"file:///etc/passwd", ""},
        {"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        // Holds the address as it stands in the HTML, so & is already &amp; here. Anything but a
        // plain http or https address is expected to be left out whole, and the count is still
        // filled in.
        const QString shown = QString::fromUtf8(c.shown);
        EXPECT_EQ(LocalPages::Fill(html, QString::fromUtf8(c.url), 3),
                  QStringLiteral("<b data-url=\"%1\">%1 3</b>").arg(shown));
    }
}

TEST(LocalPages, KoreanPagesFromTheResourcesNameTheAddress) {
    const QString url = QStringLiteral("http://127.0.0.1:1/otide/main.aspx");
    const QString unreachable = LocalPages::Unreachable(url);
    EXPECT_TRUE(unreachable.contains(QStringLiteral("연결할 수 없습니다")));
    // This address has no character that needs escaping, so it can be searched for unchanged.
    EXPECT_TRUE(unreachable.contains(QStringLiteral("data-url=\"") + url + QLatin1Char('"')));
    EXPECT_TRUE(unreachable.contains(QStringLiteral("다시 시도")));
    const QString died = LocalPages::RendererDied(url, 3);
    EXPECT_TRUE(died.contains(QStringLiteral("비정상적으로 종료")));
    EXPECT_TRUE(died.contains(QStringLiteral("3번")));
    EXPECT_TRUE(died.contains(url));
    // No opening braces may be left, which shows that the placeholders in the page were filled.
    EXPECT_FALSE(died.contains(QStringLiteral("{{")));
}

}  // namespace
