#pragma once
// The one handler of every browser of the program, popups included: routes the pages'
// packets, performs popup window commands, applies titles, and decides the context menu.
// Everything runs on the UI thread. The handler must outlive every page it serves (ClientApp
// closes all browsers before it goes).

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <memory>

class BridgeSchemeHandler;
class CPacket;
class PelvorPage;
class PelvorView;
class QMenu;
class QWebEngineProfile;
class QWidget;

// Plain rules, kept apart from the widgets.
namespace Rules {

// Where a page's packet goes: to the program window that hosts the page, or, for a window
// the page opened itself, to the handler (its window commands act on that window, every
// other kind goes to the main window as a page packet).
enum class Route { HostWindow, EnginePopup };
Route RoutePacket(bool popup);

struct TitleRule {
    QString text;
    bool topmost = false;
};
// "TOP|" at position 0, exact case, makes the window topmost; only a service document's
// title may (another's is shown as it is).
TitleRule ApplyTitle(const QString& title, bool serviceDocument);

// The items added to the engine's standard menu; none and no menu at all unless devShow is 1.
bool ShowsContextMenu(int devShow);
QStringList DevToolsItems();

}  // namespace Rules

class ClientHandler : public QObject {
    Q_OBJECT
public:
    explicit ClientHandler(QWebEngineProfile* profile, QObject* parent = nullptr);
    ~ClientHandler() override;

    QWebEngineProfile* Profile() const { return m_profile; }

    // Pages announce themselves; the token routes their bridge calls back to them.
    void AddPage(PelvorPage* page);
    void RemovePage(const QString& token);

    // The bridge's receiver, told when a page navigates or goes.
    void SetBridge(BridgeSchemeHandler* bridge) { m_bridge = bridge; }
    // Whether a bridge request of the page with token, made (as the engine reports) by a
    // frame of origin, may be acted on: a page of the program whose top-level document and
    // calling frame are both of the service's origins.
    bool AcceptsCall(const QString& token, const QString& origin) const;
    // The top document of the page with token has run its unload handlers, and all it sent
    // has been handled.
    void OnPageUnloaded(const QString& token);
    // A bridge call that the engine reports from origin for the page with token.
    void OnBridgeCall(const QString& token, const QString& origin, const QStringList& args);

    // A page's window.open of a service (or blank) address: a frameless top-level popup of
    // the same profile.
    PelvorPage* CreatePopup();

    // host: the window the title is for (its text; topmost only when it is top-level and the
    // title is a service document's).
    void OnTitleChanged(QWidget* host, const QString& title, bool serviceDocument);
    // Builds the menu for a context-menu request on view, or nullptr for no menu.
    QMenu* ContextMenu(PelvorView* view);

    // Closes every page through its life, so that its unload handlers run and what they send
    // arrives; returns once every life is over (each within its unload bound). Used at
    // shutdown, before CloseAll.
    void ClosePages();
    // Deletes every browser (views, popups, dev tools) at once; used at shutdown.
    void CloseAll();

    // Identifiers unique in the process.
    static int NextBrowserId();

private:
    void RoutePopupPacket(PelvorPage* page, const CPacket& packet);

    QWebEngineProfile* m_profile;
    QHash<QString, QPointer<PelvorPage>> m_pages;
    BridgeSchemeHandler* m_bridge = nullptr;   // a child of this handler
};
