/*
 * Reduces an address to an http or https URL with a host, then passes it to the desktop or to the
 * opener set for tests.
 */
#include "platform/ExternalUrl.h"
#include "platform/UiThread.h"

#include <QDesktopServices>

namespace {
std::function<void(const QString&)>& TestOpener() {
    static std::function<void(const QString&)> opener;
    return opener;
}
}  // namespace

QUrl ExternalWebUrl(const QString& address) {
    QUrl url(address.trimmed(), QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || url.host().isEmpty()
        || (scheme != QLatin1String("http") && scheme != QLatin1String("https")))
        return QUrl();
    return url;
}

bool IsOpenableUrl(const QString& address) { return ExternalWebUrl(address).isValid(); }

bool OpenExternalUrl(const QString& address) {
    OTIDE_ASSERT_UI_THREAD();
    const QUrl url = ExternalWebUrl(address);
    if (!url.isValid())
        return false;
    // Comes after the check, so a refused address never reaches the test opener either.
    if (TestOpener()) {
        TestOpener()(address.trimmed());
        return true;
    }
    return QDesktopServices::openUrl(url);
}

void SetUrlOpenerForTests(std::function<void(const QString&)> opener) {
    TestOpener() = std::move(opener);
}
