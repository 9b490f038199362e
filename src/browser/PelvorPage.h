#pragma once
// The page every browser of the program shows, popups included: it carries the bridge
// script with its own routing token, tracks loading, keeps its top-level document the
// service's (Navigation: a foreign address goes to the user's browser) and opens popups
// through the client handler. Which origins may drive the host is decided per call from the
// engine's report of the calling frame (Bridge::IsTrustedOrigin). UI thread only.

#include "browser/Navigation.h"

#include <QList>
#include <QPointer>
#include <QWebEnginePage>

class ClientHandler;
class PageLife;
class QWebEngineNewWindowRequest;
class QWebEngineView;

class PelvorPage : public QWebEnginePage {
    Q_OBJECT
public:
    PelvorPage(ClientHandler* handler, bool popup, int browserId, QObject* parent);
    ~PelvorPage() override;

    const QString& Token() const { return m_token; }
    bool IsPopup() const { return m_popup; }
    int BrowserId() const { return m_id; }

    // The program window of a non-popup browser (the parent given to CreateBrowser).
    void SetHostWidget(QWidget* host) { m_host = host; }
    QWidget* HostWidget() const { return m_host.data(); }
    QWebEngineView* View() const;

    // The top-level document bridge calls are judged by: the page's URL, or while the page
    // unloads as it closes, the URL it had then.
    QUrl TopLevelUrl() const;
    // Its life: every close of the page goes through it.
    PageLife* Life() const { return m_life; }

    bool IsLoading() const { return m_loading; }
    // True once a navigation has committed a document (even while its images still load) or
    // a load has finished, with the engine's error page too: there is a document to run script in.
    bool HasDocument() const { return m_hasDocument; }

    // Shows a page the program made (html, no address of its own: an opaque origin, so no
    // packet or host call ever reaches it). Its links may lead back to the service.
    void ShowLocalPage(const QString& html);
    // Whether the top-level document now is one of the service's; asked at each host call.
    bool ShowsServiceDocument() const;
    // The top-level document's address as text (the label of each script the host runs).
    QString UrlText() const;
    // Whether it has ever been one.
    bool HasShownService() const { return m_lastServiceUrl.isValid(); }

    void ShowDevTools();
    void CloseDevTools();

    // True from ShowLocalPage until a service document has come in.
    bool ShowsLocalPage() const { return m_localPending || !m_localUrl.isEmpty(); }

signals:
    // The top document has run its unload handlers and what they sent has been handled.
    void unloaded();
    // A top-level navigation was refused; the document before it stays.
    void topLevelRefused();
    // The page's blank popup document turned out not to be the service's.
    void foreignBlankDocument();

protected:
    QWebEnginePage* createWindow(WebWindowType type) override;
    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override;

private:
    QPointer<ClientHandler> m_handler;
    QString m_token;
    bool m_popup;
    int m_id;
    QPointer<QWidget> m_host;
    PageLife* m_life;
    bool m_loading = false;
    bool m_hasDocument = false;
    QPointer<QWebEngineView> m_devTools;

    void OnNewWindow(QWebEngineNewWindowRequest& request);
    void OnUrlChanged(const QUrl& url);
    bool ProgramMade(const QUrl& url, NavigationType type) const;
    void HandOff(const QUrl& url);
    void CheckBlankOrigin(int tries = 50);
    int LivePopups();
    bool m_localPending = false;   // ShowLocalPage asked for a document not yet there
    QUrl m_localUrl;               // the program's own page the window shows, if any
    QUrl m_lastServiceUrl;
    // The last answers for one address and one list of the service's origins: both are asked
    // at every page call, and change only with a navigation or the settings.
    mutable QUrl m_checkedUrl;
    mutable QStringList m_checkedTrusted;
    mutable bool m_checkedService = false;
    mutable QUrl m_textUrl;
    mutable QString m_urlText;
    QList<QPointer<PelvorPage>> m_popups;
    Navigation::HandOffBudget m_popupBudget = Navigation::PopupBudget();
    Navigation::HandOffBudget m_navigationBudget = Navigation::NavigationBudget();
};
