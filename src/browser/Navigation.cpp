#include "browser/Navigation.h"

#include "browser/PelvorBridge.h"

namespace Navigation {

namespace {
bool IsWebScheme(const QUrl& url) {
    const QString scheme = url.scheme().toLower();
    return scheme == QLatin1String("http") || scheme == QLatin1String("https");
}

bool IsService(const QUrl& url, const QStringList& trusted) {
    return Bridge::IsTrustedOrigin(Bridge::OriginOf(url), trusted);
}
}  // namespace

Verdict Decide(const Request& r, const QStringList& trusted) {
    // The bridge scheme only carries calls; it never becomes a document, not even in a frame.
    if (r.url.scheme().compare(QLatin1String(Bridge::kScheme), Qt::CaseInsensitive) == 0)
        return Verdict::Drop;
    if (!r.mainFrame)
        return Verdict::Allow;
    if (IsService(r.url, trusted))
        return Verdict::Allow;
    const QString scheme = r.url.scheme().toLower();
    if (r.programMade && r.kind != Kind::Redirect
        && (scheme == QLatin1String("data") || r.url.toString() == QLatin1String("about:blank")))
        return Verdict::Allow;
    return IsWebScheme(r.url) && !r.url.host().isEmpty() ? Verdict::External : Verdict::Drop;
}

bool IsBlankAddress(const QUrl& url) {
    if (url.isEmpty())
        return true;
    return url.scheme() == QLatin1String("about") && url.path() == QLatin1String("blank") && !url.hasQuery();
}

PopupVerdict DecidePopup(const QUrl& url, const QStringList& trusted) {
    if (IsBlankAddress(url) || IsService(url, trusted))
        return PopupVerdict::EnginePopup;
    return IsWebScheme(url) && !url.host().isEmpty() ? PopupVerdict::External : PopupVerdict::Drop;
}

bool HandOffBudget::Take(bool userInitiated, qint64 nowMs) {
    if (userInitiated)
        m_gestureAt = nowMs;
    if (m_gestureNeeded && (m_gestureAt < 0 || nowMs - m_gestureAt >= m_periodMs))
        return false;
    while (!m_taken.empty() && nowMs - m_taken.front() >= m_periodMs)
        m_taken.pop_front();
    if (int(m_taken.size()) >= m_count)
        return false;
    m_taken.push_back(nowMs);
    return true;
}

QByteArray ForLog(const QUrl& url) {
    QString text = url.toString(QUrl::FullyEncoded).left(200);
    for (QChar& c : text)
        if (c.category() == QChar::Other_Control || c == QChar::LineSeparator || c == QChar::ParagraphSeparator)
            c = QLatin1Char('?');
    return text.toUtf8();
}

}  // namespace Navigation
