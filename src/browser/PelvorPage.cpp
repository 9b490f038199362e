#include "browser/PelvorPage.h"

#include "browser/ClientHandler.h"
#include "browser/PageLife.h"
#include "browser/PelvorBridge.h"
#include "platform/Log.h"
#include "platform/UiThread.h"
#include "platform/ExternalUrl.h"

#include <QTimer>
#include <memory>
#include <QUuid>
#include <QWebEngineNewWindowRequest>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineView>

PelvorPage::PelvorPage(ClientHandler* handler, bool popup, int browserId, QObject* parent)
    : QWebEnginePage(handler->Profile(), parent),
      m_handler(handler),
      m_token(QUuid::createUuid().toString(QUuid::Id128)),
      m_popup(popup),
      m_id(browserId),
      m_life(new PageLife(this)) {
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
        OnUrlChanged(url);
    });
    connect(this, &QWebEnginePage::newWindowRequested, this, &PelvorPage::OnNewWindow);
    handler->AddPage(this);
}

QUrl PelvorPage::TopLevelUrl() const {
    const QUrl& unloading = m_life->UnloadingUrl();
    return unloading.isEmpty() ? url() : unloading;
}

PelvorPage::~PelvorPage() {
    if (m_handler)
        m_handler->RemovePage(m_token);
    // The tools window shows this page's inspector and uses the same profile.
    delete m_devTools.data();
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

void PelvorPage::ShowLocalPage(const QString& html) {
    m_localPending = true;
    setHtml(html);
}

bool PelvorPage::ShowsServiceDocument() const {
    const QUrl now = url();
    const QStringList trusted = Bridge::TrustedOrigins();
    if (now != m_checkedUrl || trusted != m_checkedTrusted || m_checkedUrl.isEmpty()) {
        m_checkedService = Bridge::IsTrustedOrigin(Bridge::OriginOf(now), trusted);
        m_checkedUrl = now;
        m_checkedTrusted = trusted;
    }
    return m_checkedService;
}

QString PelvorPage::UrlText() const {
    const QUrl now = url();
    if (now != m_textUrl || m_urlText.isEmpty()) {
        m_urlText = now.toString();
        m_textUrl = now;
    }
    return m_urlText;
}

QWebEnginePage* PelvorPage::createWindow(WebWindowType) {
    // The engine asks here without saying for what address; refusing makes it ask again
    // with newWindowRequested, which says (OnNewWindow).
    return nullptr;
}

bool PelvorPage::ProgramMade(const QUrl& url, NavigationType type) const {
    if (url.scheme() == QLatin1String("data"))
        return (type == NavigationTypeTyped && m_localPending)
            || (type == NavigationTypeReload && !m_localUrl.isEmpty() && url == m_localUrl);
    return m_life->Closing() && url == QUrl(QStringLiteral("about:blank"));
}

bool PelvorPage::acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) {
    Navigation::Request request;
    request.url = url;
    request.kind = static_cast<Navigation::Kind>(type);
    request.mainFrame = isMainFrame;
    request.programMade = isMainFrame && ProgramMade(url, type);
    const Navigation::Verdict verdict = Navigation::Decide(request, Bridge::TrustedOrigins());
    if (verdict == Navigation::Verdict::Allow) {
        if (request.programMade && url.scheme() == QLatin1String("data")) {
            m_localPending = false;
            m_localUrl = url;
        }
        return true;
    }
    if (url.scheme() == QLatin1String(Bridge::kScheme))
        return false;   // a page's own mistake or a probe: nothing to say
    if (verdict == Navigation::Verdict::External) {
        qCWarning(lcBridge, "navigation refused: %s is outside the service; given to the browser",
                  Navigation::ForLog(url).constData());
        HandOff(url);
    } else {
        qCWarning(lcBridge, "navigation refused: %s is outside the service", Navigation::ForLog(url).constData());
    }
    emit topLevelRefused();
    return false;
}

void PelvorPage::HandOff(const QUrl& url) {
    if (!m_navigationBudget.Take(false, BridgeSchemeHandler::NowMs())) {
        qCWarning(lcBridge, "navigation refused: %s not given to the browser either (too many)",
                  Navigation::ForLog(url).constData());
        return;
    }
    // Not from inside the engine's callback.
    const QString address = url.toString(QUrl::FullyEncoded);
    QTimer::singleShot(0, [address] { OpenExternalUrl(address); });
}

void PelvorPage::OnUrlChanged(const QUrl& url) {
    if (url.isEmpty())
        return;
    if (Bridge::IsTrustedOrigin(Bridge::OriginOf(url), Bridge::TrustedOrigins())) {
        m_lastServiceUrl = url;
        m_localUrl.clear();
        return;
    }
    if (url == m_localUrl || m_life->Closing())
        return;
    // A document that never asked here (a blank one, which the engine does not ask about)
    // replaced the service's: the window goes back to the service.
    if (!m_lastServiceUrl.isValid())
        return;
    qCWarning(lcBridge, "navigation refused: %s replaced the service's page; back to the service",
              Navigation::ForLog(url).constData());
    const QUrl back = m_lastServiceUrl;
    QPointer<PelvorPage> guard(this);
    QTimer::singleShot(0, this, [guard, back] {
        if (guard && !guard->ShowsServiceDocument() && guard->url() != guard->m_localUrl)
            guard->load(back);
    });
}

int PelvorPage::LivePopups() {
    m_popups.removeAll(nullptr);
    return int(m_popups.size());
}

void PelvorPage::OnNewWindow(QWebEngineNewWindowRequest& request) {
    const QUrl url = request.requestedUrl();
    switch (Navigation::DecidePopup(url, Bridge::TrustedOrigins())) {
    case Navigation::PopupVerdict::EnginePopup: {
        if (LivePopups() >= Navigation::kMaxPopupsPerOpener) {
            qCWarning(lcBridge, "window.open refused: %d windows this page opened are open",
                      Navigation::kMaxPopupsPerOpener);
            return;
        }
        PelvorPage* popup = m_handler ? m_handler->CreatePopup() : nullptr;
        if (!popup)
            return;
        m_popups << popup;
        request.openIn(popup);
        if (Navigation::IsBlankAddress(url))
            popup->CheckBlankOrigin();
        return;
    }
    case Navigation::PopupVerdict::External:
        if (!m_popupBudget.Take(request.isUserInitiated(), BridgeSchemeHandler::NowMs())) {
            qCWarning(lcBridge, "window.open refused: %s without a user's click", Navigation::ForLog(url).constData());
            return;
        }
        qCWarning(lcBridge, "window.open: %s is outside the service; given to the browser",
                  Navigation::ForLog(url).constData());
        {
            const QString address = url.toString(QUrl::FullyEncoded);
            QTimer::singleShot(0, [address] { OpenExternalUrl(address); });
        }
        return;
    case Navigation::PopupVerdict::Drop:
        qCWarning(lcBridge, "window.open refused: %s is outside the service", Navigation::ForLog(url).constData());
        return;
    }
}

void PelvorPage::CheckBlankOrigin(int tries) {
    // A blank window belongs to whoever opened it, which the engine does not say: a foreign
    // frame could write a page of its own into it. Its document's origin tells, asked in a
    // world of the program's own, where the page's scripts cannot replace self.origin. Asked
    // until a document answers; one that never does is closed, as a foreign one (a loaded
    // engine may be slow to answer, never a reason to leave the window open).
    QPointer<PelvorPage> guard(this);
    auto answered = std::make_shared<bool>(false);
    auto again = [guard, tries, answered] {
        if (!guard || *answered || guard->ShowsServiceDocument())
            return;
        *answered = true;
        if (tries > 1) {
            guard->CheckBlankOrigin(tries - 1);
            return;
        }
        qCWarning(lcBridge, "window.open refused: a blank window whose origin never answered closed");
        emit guard->foreignBlankDocument();
    };
    QTimer::singleShot(200, this, again);
    runJavaScript(QStringLiteral("self.origin"), QWebEngineScript::ApplicationWorld,
                  [guard, answered, again](const QVariant& origin) {
        if (!guard || *answered || guard->ShowsServiceDocument())
            return;
        if (!origin.isValid())
            return;   // the document went before the script ran (its opener sent it on): ask again
        *answered = true;
        if (Bridge::IsTrustedOrigin(origin.toString(), Bridge::TrustedOrigins()))
            return;
        qCWarning(lcBridge, "window.open refused: a blank window written by %s closed",
                  origin.toString().left(200).toUtf8().constData());
        emit guard->foreignBlankDocument();
    });
}
