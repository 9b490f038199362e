#include "browser/PelvorPage.h"

#include "browser/ClientHandler.h"
#include "browser/PelvorBridge.h"
#include "platform/UiThread.h"

#include <QTimer>
#include <QWebEngineLoadingInfo>
#include <QUuid>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineView>

PelvorPage::PelvorPage(ClientHandler* handler, bool popup, int browserId, QObject* parent)
    : QWebEnginePage(handler->Profile(), parent),
      m_handler(handler),
      m_token(QUuid::createUuid().toString(QUuid::Id128)),
      m_popup(popup),
      m_id(browserId) {
    QWebEngineScript script;
    script.setName(QString::fromLatin1(Bridge::kExtensionName));
    script.setSourceCode(Bridge::PageScript(m_token));
    script.setInjectionPoint(QWebEngineScript::DocumentCreation);
    script.setWorldId(QWebEngineScript::MainWorld);
    script.setRunsOnSubFrames(true);
    scripts().insert(script);

    connect(this, &QWebEnginePage::loadStarted, this, [this] { m_loading = true; });
    connect(this, &QWebEnginePage::loadFinished, this, [this](bool) {
        m_loading = false;
        m_hasDocument = true;
    });
    // The engine reports the page's address once a navigation has committed its document,
    // long before a slow image lets the load finish; a load that got no answer reports none.
    connect(this, &QWebEnginePage::urlChanged, this, [this](const QUrl& url) {
        if (!url.isEmpty())
            m_hasDocument = true;
    });
    connect(this, &QWebEnginePage::loadingChanged, this, [this](const QWebEngineLoadingInfo& info) {
        // A document of another address replaced the program's page.
        const bool committed = info.status() == QWebEngineLoadingInfo::LoadSucceededStatus
            || info.errorDomain() == QWebEngineLoadingInfo::HttpStatusCodeDomain;
        const QString scheme = info.url().scheme();
        if (committed && (scheme == QLatin1String("http") || scheme == QLatin1String("https")))
            m_localPage = false;
    });
    connect(this, &QWebEnginePage::windowCloseRequested, this, [this] {
        if (!m_closeAsked)
            m_closedItself = true;
    });
    handler->AddPage(this);
}

void PelvorPage::Close() {
    OTIDE_ASSERT_UI_THREAD();
    // The engine's own close runs beforeunload and then unloads the page while it is being
    // deleted, when what its pagehide and unload handlers send may no longer arrive; after
    // window.close() it runs only beforeunload. Leaving the document for a blank one runs
    // all of them while the page lives; the bridge says when they have run.
    if (!m_unloadingUrl.isEmpty())
        return;
    m_closeAsked = true;
    m_unloadingUrl = url();
    load(QUrl(QStringLiteral("about:blank")));
}

void PelvorPage::CloseThenDelete(QObject* owner) {
    constexpr int kUnloadBoundMs = 500;
    QPointer<QObject> target(owner);
    auto gone = [target] {
        if (target)
            target->deleteLater();
    };
    connect(this, &PelvorPage::unloaded, owner, gone);
    QTimer::singleShot(kUnloadBoundMs, owner, gone);
    Close();
}

PelvorPage::~PelvorPage() {
    if (m_handler)
        m_handler->RemovePage(m_token);
    // The tools window shows this page's inspector and uses the same profile.
    delete m_devTools.data();
}

void PelvorPage::ShowLocalPage(const QString& html) {
    m_localPage = true;
    setHtml(html, QUrl());
}

QWebEngineView* PelvorPage::View() const { return QWebEngineView::forPage(this); }

void PelvorPage::ShowDevTools() {
    if (m_devTools) {
        m_devTools->raise();
        return;
    }
    auto* view = new QWebEngineView();
    view->setAttribute(Qt::WA_DeleteOnClose);
    view->setWindowTitle(QStringLiteral("DevTools"));
    auto* page = new QWebEnginePage(profile(), view);
    view->setPage(page);
    setDevToolsPage(page);
    view->resize(900, 600);
    view->show();
    m_devTools = view;
}

void PelvorPage::CloseDevTools() {
    if (!m_devTools)
        return;
    setDevToolsPage(nullptr);
    m_devTools->deleteLater();
    m_devTools = nullptr;
}

QWebEnginePage* PelvorPage::createWindow(WebWindowType) {
    return m_handler ? m_handler->CreatePopup() : nullptr;
}

bool PelvorPage::acceptNavigationRequest(const QUrl& url, NavigationType, bool) {
    // The bridge scheme only carries calls; it never becomes a document.
    return url.scheme() != QLatin1String(Bridge::kScheme);
}
