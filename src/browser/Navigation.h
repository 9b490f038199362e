#pragma once
// What a program window may show. Its top-level document is always one of the service's
// (Bridge::TrustedOrigins) or one the program made itself; a foreign web address goes to the
// user's browser instead, anything else nowhere. Frames inside a service page load what they
// like: they never get the window. Plain rules, no engine; the page applies them.

#include <deque>
#include <QString>
#include <QStringList>
#include <QUrl>

namespace Navigation {

enum class Verdict {
    Allow,      // the window shows it
    External,   // refused here, handed to the user's browser
    Drop,       // refused, and nothing else happens (a line on standard error)
};

// The engine's kinds of navigation (QWebEnginePage::NavigationType, same order).
enum class Kind { LinkClicked, Typed, FormSubmitted, BackForward, Reload, Other, Redirect };

struct Request {
    QUrl url;
    Kind kind = Kind::Typed;
    bool mainFrame = true;
    // The program itself asked for this document: a page it made (a data: address) or the
    // blank page it unloads a page with. Never true for a redirect.
    bool programMade = false;
};

Verdict Decide(const Request& request, const QStringList& trusted);

// The address of a page's window.open, as the engine reports it: empty, about:blank or
// about:blank#… (a blank window its opener writes into).
bool IsBlankAddress(const QUrl& url);

// What a window.open gets: a window of the program for a service address or a blank one
// (whose document then must prove to be the service's), the user's browser for another web
// address, nothing for anything else.
enum class PopupVerdict { EnginePopup, External, Drop };
PopupVerdict DecidePopup(const QUrl& url, const QStringList& trusted);

// Engine popups of one opener alive at once; beyond it window.open gets nothing.
inline constexpr int kMaxPopupsPerOpener = 8;

// How often a page may hand addresses to the user's browser. With a gesture needed (its
// window.open), a request is let through only within periodMs of the last user-initiated one
// (a click, a key) and at most `count` in any periodMs; without (addresses its window was
// sent to), only the second bound holds.
class HandOffBudget {
public:
    HandOffBudget(int count, qint64 periodMs, bool gestureNeeded)
        : m_count(count), m_periodMs(periodMs), m_gestureNeeded(gestureNeeded) {}
    bool Take(bool userInitiated, qint64 nowMs);

private:
    int m_count;
    qint64 m_periodMs;
    bool m_gestureNeeded;
    qint64 m_gestureAt = -1;
    std::deque<qint64> m_taken;
};

// A page's window.open of foreign addresses: three per user gesture, none without one.
inline HandOffBudget PopupBudget() { return HandOffBudget(3, 1000, true); }
// A window's refused top-level navigations: three every ten seconds.
inline HandOffBudget NavigationBudget() { return HandOffBudget(3, 10000, false); }

// An address as it appears in a line on standard error: at most 200 characters, control
// characters shown as ?.
QByteArray ForLog(const QUrl& url);

}  // namespace Navigation
