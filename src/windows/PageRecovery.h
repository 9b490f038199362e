#pragma once
// The decisions that bring a page window's page back: what a renderer's death leads to, how
// long to wait before loading an unreachable page again, and which main-page document gets
// the version call. Plain classes over times in milliseconds the caller gives; no windows.

#include <QString>
#include <deque>

class RendererDeaths {
public:
    static constexpr int kLimit = 3;             // deaths within the window that stop reloads
    static constexpr qint64 kWindowMs = 60000;

    enum class Action { Reload, ShowPage };
    // A renderer of the page ended abnormally at nowMs (a monotonic clock).
    Action OnDeath(qint64 nowMs);
    int Recent() const { return int(m_deaths.size()); }

private:
    std::deque<qint64> m_deaths;   // within the last window, oldest first
};

// 2 s, then doubling, never more than 60 s; from the start again once the page has loaded.
class RetryBackoff {
public:
    static constexpr int kFirstMs = 2000;
    static constexpr int kMaxMs = 60000;
    int Next();
    void Reset() { m_next = kFirstMs; }

private:
    int m_next = kFirstMs;
};

// The version call goes once to each service document of the main page, when that document
// has finished loading and the window is visible, and not before the main frame's first
// moment for it. A program-made page is not a service document.
class VersionCallGate {
public:
    void Start() { m_started = true; }
    bool Started() const { return m_started; }
    // A document of the page finished loading; local: not the service's (one the program made).
    void NewDocument(bool local) { m_pending = !local; }
    // True once per document: make the call now. ready: the page has a service document that
    // is not loading.
    bool Take(bool visible, bool ready);

private:
    bool m_started = false;
    bool m_pending = true;   // the first document counts before the engine reports it
};

namespace LocalPages {
// The page shown when the page at url cannot be reached, and when its renderer kept dying.
// Korean texts; the retry button loads url again. url is escaped for the markup.
QString Unreachable(const QString& url);
QString RendererDied(const QString& url, int deaths);
// The template with {{URL}} (and {{COUNT}}) replaced, the URL escaped for HTML.
QString Fill(const QString& html, const QString& url, int count = 0);
}
