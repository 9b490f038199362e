#include "browser/ClientHandler.h"

#include "browser/Engine.h"
#include "browser/PageLife.h"
#include "browser/PelvorBridge.h"
#include "browser/PelvorPage.h"
#include "browser/PelvorView.h"
#include "core/Packet.h"
#include "core/SettingKeys.h"
#include "platform/AppContext.h"
#include "platform/PacketOrigin.h"
#include "platform/PageCommands.h"
#include "platform/Platform.h"
#include "platform/UiThread.h"

#include <QCoreApplication>
#include <QMenu>
#include <QMetaObject>
#include <QWebEngineContextMenuRequest>

namespace Rules {

Route RoutePacket(bool popup) { return popup ? Route::EnginePopup : Route::HostWindow; }

TitleRule ApplyTitle(const QString& title, bool serviceDocument) {
    if (serviceDocument && title.startsWith(QLatin1String("TOP|"), Qt::CaseSensitive))
        return {title.mid(4), true};
    return {title, false};
}

bool ShowsContextMenu(int devShow) { return devShow == 1; }

QStringList DevToolsItems() {
    return {QStringLiteral("SHOW DEV TOOL"), QStringLiteral("CLOSE DEV TOOLS")};
}

}  // namespace Rules

ClientHandler::ClientHandler(QWebEngineProfile* profile, QObject* parent)
    : QObject(parent), m_profile(profile) {}

ClientHandler::~ClientHandler() { CloseAll(); }

int ClientHandler::NextBrowserId() {
    static int next = 0;
    return ++next;
}

void ClientHandler::AddPage(PelvorPage* page) {
    m_pages.insert(page->Token(), page);
    // A navigation that has finished leaves what older documents had unfinished behind.
    const QString token = page->Token();
    auto started = std::make_shared<qint64>(0);
    connect(page, &QWebEnginePage::loadStarted, this, [started] { *started = BridgeSchemeHandler::NowMs(); });
    connect(page, &QWebEnginePage::loadFinished, this, [this, token, started](bool) {
        if (m_bridge)
            m_bridge->ForgetStale(token, *started);
    });
    connect(page, &QWebEnginePage::titleChanged, this, [this, page](const QString& title) {
        // A popup's title goes to its own window; any other page's to the program window that
        // asked for its browser (a frame's view, not the frame, whose caption names it).
        QWebEngineView* view = page->View();
        OnTitleChanged(page->IsPopup() ? (view ? view->window() : nullptr) : page->HostWidget(), title,
                       page->ShowsServiceDocument());
    });
}

void ClientHandler::RemovePage(const QString& token) {
    m_pages.remove(token);
    if (m_bridge)
        m_bridge->ForgetPage(token);
}

void ClientHandler::OnPageUnloaded(const QString& token) {
    if (PelvorPage* page = m_pages.value(token).data())
        emit page->unloaded();
}

bool ClientHandler::AcceptsCall(const QString& token, const QString& origin) const {
    const PelvorPage* page = m_pages.value(token).data();
    if (!page)
        return false;
    // Only the service's own pages may drive the host. The engine names the calling frame and
    // the page's top-level document: a service page framed in a foreign one has no rights.
    const QStringList trusted = Bridge::TrustedOrigins();
    return Bridge::IsTrustedOrigin(origin, trusted)
        && Bridge::IsTrustedOrigin(Bridge::OriginOf(page->TopLevelUrl()), trusted);
}

void ClientHandler::OnBridgeCall(const QString& token, const QString& origin, const QStringList& args) {
    OTIDE_ASSERT_UI_THREAD();
    PelvorPage* page = m_pages.value(token).data();
    if (!page)
        return;
    // Judged again now that it is handled: the window may show another document by now.
    const QStringList trusted = Bridge::TrustedOrigins();
    if (!Bridge::IsTrustedOrigin(origin, trusted)
        || !Bridge::IsTrustedOrigin(Bridge::OriginOf(page->TopLevelUrl()), trusted))
        return;
    const QString text = args.value(0);
    if (text.isEmpty())
        return;

    if (Rules::RoutePacket(page->IsPopup()) == Rules::Route::HostWindow) {
        QWidget* hostWidget = page->HostWidget();
        auto* host = dynamic_cast<IBrowserHost*>(hostWidget);
        if (!host)
            return;
        // Posted: the host owns the packet; a host that is gone meanwhile never gets the call.
        auto holder = std::make_shared<std::unique_ptr<CPacket>>(std::make_unique<CPacket>(text));
        QPointer<QWidget> guard(hostWidget);
        QMetaObject::invokeMethod(hostWidget, [guard, host, holder] {
            if (guard && *holder)
                host->OnPagePacket(std::move(*holder));
        }, Qt::QueuedConnection);
        return;
    }
    const CPacket packet(text);
    RoutePopupPacket(page, packet);
}

namespace {

// The window commands of an engine popup act on its top-level window.
class EnginePopupCommands final : public PageCommands::IPageWindow {
public:
    explicit EnginePopupCommands(QWidget* window) : m_window(window) {}
    PageCommands::WindowKind Kind() const override { return PageCommands::WindowKind::EnginePopup; }
    bool Closing() const override {
        auto* popup = qobject_cast<PopupWindow*>(m_window);
        return popup && popup->Closing();
    }
    QWidget* CommandWindow() override { return m_window; }
    PacketOrigin HostOrigin() override { return PacketOrigin::PageCommand(); }
    void GeometryCommand(const CPacket& packet) override {
        m_window->setGeometry(packet.GetInt(QStringLiteral("XX"), 0), packet.GetInt(QStringLiteral("YY"), 0),
                              packet.GetInt(QStringLiteral("WW"), 800), packet.GetInt(QStringLiteral("HH"), 600));
        m_window->show();
        m_window->raise();
    }

private:
    QWidget* m_window;
};

}  // namespace

void ClientHandler::RoutePopupPacket(PelvorPage* page, const CPacket& packet) {
    QWebEngineView* view = page->View();
    EnginePopupCommands popup(view ? view->window() : nullptr);
    PageCommands::HandlePagePacket(popup, packet);
}

PelvorPage* ClientHandler::CreatePopup() {
    auto* popup = new PopupWindow(this);
    popup->show();
    return popup->Page();
}

void ClientHandler::OnTitleChanged(QWidget* host, const QString& title, bool serviceDocument) {
    if (!host)
        return;
    const Rules::TitleRule rule = Rules::ApplyTitle(title, serviceDocument);
    host->setWindowTitle(rule.text);
    // Only a top-level window has a place in the z-order.
    if (host->isWindow())
        SetTopmost(host, rule.topmost);
}

QMenu* ClientHandler::ContextMenu(PelvorView* view) {
    // Read at every request, so the setting takes effect without a restart.
    if (!Rules::ShowsContextMenu(int(Settings::Read(Settings::Key::DevShow))))
        return nullptr;
    QMenu* menu = view->lastContextMenuRequest() ? view->createStandardContextMenu() : new QMenu(view);
    auto* page = qobject_cast<PelvorPage*>(view->page());
    const QStringList items = Rules::DevToolsItems();
    QAction* show = menu->addAction(items[0]);
    QAction* close = menu->addAction(items[1]);
    QPointer<PelvorPage> guard(page);
    connect(show, &QAction::triggered, this, [guard] { if (guard) guard->ShowDevTools(); });
    connect(close, &QAction::triggered, this, [guard] { if (guard) guard->CloseDevTools(); });
    return menu;
}

void ClientHandler::ClosePages() {
    OTIDE_ASSERT_UI_THREAD();
    QList<QPointer<PelvorPage>> pages = m_pages.values();
    // A popup's window goes with its page; the others' views stay for CloseAll.
    for (const QPointer<PelvorPage>& p : pages)
        if (p)
            p->Life()->Close(p->IsPopup() ? PageLife::Then::DeleteOwner : PageLife::Then::KeepOwner);
    // Every life ends within its unload bound.
    auto open = [&] {
        for (const QPointer<PelvorPage>& p : pages)
            if (p && !p->Life()->Gone())
                return true;
        return false;
    };
    while (open())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    // What the last of them sent is handled before the pages go.
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}

void ClientHandler::CloseAll() {
    QList<QPointer<PelvorPage>> pages = m_pages.values();
    // Popups first: their windows own their views and pages.
    for (const QPointer<PelvorPage>& p : pages)
        if (p && p->IsPopup())
            p->Life()->Destroy();
    for (const QPointer<PelvorPage>& p : pages)
        if (p)
            p->Life()->Destroy();
    m_pages.clear();
}
