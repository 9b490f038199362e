#include "browser/QtBrowser.h"

#include "browser/PageLife.h"
#include "browser/PelvorPage.h"
#include "browser/PelvorView.h"
#include "platform/Log.h"
#include "platform/UiThread.h"

#include <QWebEngineScript>

QtBrowser::QtBrowser(int id, bool popup, PelvorView* view, PelvorPage* page)
    : m_id(id), m_popup(popup), m_view(view), m_page(page) {}

QtBrowser::~QtBrowser() = default;

bool QtBrowser::IsLoading() const { return m_page && m_page->IsLoading(); }
bool QtBrowser::HasDocument() const { return m_page && m_page->HasDocument(); }

void QtBrowser::Reload() {
    if (m_page)
        m_page->triggerAction(QWebEnginePage::Reload);
}

void QtBrowser::ReloadIgnoreCache() {
    if (m_page)
        m_page->triggerAction(QWebEnginePage::ReloadAndBypassCache);
}

void QtBrowser::LoadURL(const QString& url) {
    OTIDE_ASSERT_UI_THREAD();
    if (m_page)
        m_page->load(QUrl(url));
}

void QtBrowser::ExecuteJavaScript(const QString& code, const QString& url, int) {
    OTIDE_ASSERT_UI_THREAD();
    if (!m_page)
        return;
    // Everything the host runs in a page carries the member's data (packets, the version
    // call): only a service document of the window as it is now gets it.
    if (!m_page->ShowsServiceDocument()) {
        static qint64 dropped = 0;
        qCWarning(lcBridge, "page call dropped: the window shows no service page (%lld dropped in all)",
                  static_cast<long long>(++dropped));
        return;
    }
    QString script = code;
    // The label lets the inspector name the script as the engine did; a URL that could end
    // the comment line is left out.
    if (!url.isEmpty() && !url.contains(QLatin1Char('\n')) && !url.contains(QLatin1Char('\r')))
        script += QLatin1String("\n//# sourceURL=") + url;
    m_page->runJavaScript(script, QWebEngineScript::MainWorld);
}

QString QtBrowser::GetURL() const { return m_page ? m_page->UrlText() : QString(); }

void QtBrowser::ShowDevTools() {
    if (m_page)
        m_page->ShowDevTools();
}

void QtBrowser::CloseDevTools() {
    if (m_page)
        m_page->CloseDevTools();
}

void QtBrowser::CloseBrowser(bool force) {
    OTIDE_ASSERT_UI_THREAD();
    if (!m_view || !m_page)
        return;
    if (force)
        m_page->Life()->Destroy();
    else
        m_page->Life()->Close();   // the view (a popup's window) goes once the page has unloaded
}

bool QtBrowser::Closing() const { return !m_page || m_page->Life()->Closing(); }

QWidget* QtBrowser::GetWindowHandle() const { return m_view.data(); }

void QtBrowser::DisableDrop() {
    if (m_view)
        m_view->SetDropDisabled(true);
}

void QtBrowser::ShowLocalPage(const QString& html) {
    if (m_page)
        m_page->ShowLocalPage(html);
}

void QtBrowser::SetCovered(bool covered) {
    // A hidden view's page is hidden already, and is shown again with the view.
    if (m_page && m_view && m_view->isVisible() && m_page->isVisible() == covered)
        m_page->setVisible(!covered);
}

bool QtBrowser::ShowsLocalPage() const { return m_page && m_page->ShowsLocalPage(); }
