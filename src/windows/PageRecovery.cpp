/*
 * Turns what the caller reports about a page (deaths with their times, finished loads, visibility)
 * into the next step: reload or give up, how long to wait, whether to make the version call. It
 * starts no timer and loads nothing itself; the page texts come from built-in resources.
 */
#include "windows/PageRecovery.h"

#include <QFile>
#include <QUrl>

RendererDeaths::Action RendererDeaths::OnDeath(qint64 nowMs) {
    // A death exactly 60000 ms old no longer counts: after deaths at 0 and 30000, a third at 59999
    // gives ShowPage, at 60000 Reload.
    while (!m_deaths.empty() && nowMs - m_deaths.front() >= kWindowMs)
        m_deaths.pop_front();
    m_deaths.push_back(nowMs);
    return int(m_deaths.size()) >= kLimit ? Action::ShowPage : Action::Reload;
}

int RetryBackoff::Next() {
    const int wait = m_next;
    // The waits run 2000, 4000, 8000, 16000, 32000, then 60000 for good.
    m_next = m_next >= kMaxMs / 2 ? kMaxMs : m_next * 2;
    return wait;
}

bool VersionCallGate::Take(bool visible, bool ready) {
    // A refusal leaves m_pending set, so the caller can ask again later.
    if (!m_started || !m_pending || !visible || !ready)
        return false;
    m_pending = false;
    return true;
}

namespace LocalPages {

namespace {

QString Template(const char* name) {
    QFile f(QStringLiteral(":/res/%1").arg(QLatin1String(name)));
    if (!f.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromUtf8(f.readAll());
}

}  // namespace

QString Fill(const QString& html, const QString& url, int count) {
    // Only a service address may become the retry's target: the button's navigation never
    // runs script or opens a local file.
    const QUrl parsed(url, QUrl::StrictMode);
    const bool web = parsed.isValid() && (parsed.scheme() == QLatin1String("http")
                                          || parsed.scheme() == QLatin1String("https"));
    QString out = html;
    out.replace(QLatin1String("{{URL}}"), web ? url.toHtmlEscaped() : QString());
    out.replace(QLatin1String("{{COUNT}}"), QString::number(count));
    return out;
}

QString Unreachable(const QString& url) { return Fill(Template("unreachable.html"), url); }

QString RendererDied(const QString& url, int deaths) { return Fill(Template("renderer-died.html"), url, deaths); }

}  // namespace LocalPages
