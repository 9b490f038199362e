#include "browser/PelvorView.h"

#include "browser/ClientHandler.h"
#include "browser/PageLife.h"
#include "browser/PelvorPage.h"
#include "browser/QtBrowser.h"

#include <QChildEvent>
#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QFile>
#include <QIcon>
#include <QMenu>
#include <QMetaObject>
#include <QTimer>
#include <QVBoxLayout>

PelvorView::PelvorView(ClientHandler* handler, QWidget* parent)
    : QWebEngineView(parent), m_handler(handler) {}

void PelvorView::SetDropDisabled(bool disabled) {
    m_dropDisabled = disabled;
    ApplyDrop();
}

void PelvorView::ApplyDrop() {
    if (!m_dropDisabled)
        return;
    setAcceptDrops(false);
    if (QWidget* proxy = focusProxy())
        proxy->setAcceptDrops(false);
    for (QWidget* child : findChildren<QWidget*>())
        child->setAcceptDrops(false);
}

void PelvorView::childEvent(QChildEvent* event) {
    QWebEngineView::childEvent(event);
    // The render widget is made (and sets its own drop flag) after the view; apply again
    // once it is complete.
    if (m_dropDisabled && event->added())
        QTimer::singleShot(0, this, [this] { ApplyDrop(); });
}

void PelvorView::contextMenuEvent(QContextMenuEvent* event) {
    event->accept();
    QMenu* menu = m_handler ? m_handler->ContextMenu(this) : nullptr;
    if (!menu)
        return;
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(event->globalPos());
}

PopupWindow::PopupWindow(ClientHandler* handler)
    : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint) {
    setAttribute(Qt::WA_DeleteOnClose);
    if (QFile::exists(QStringLiteral(":/res/otide.png")))
        setWindowIcon(QIcon(QStringLiteral(":/res/otide.png")));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_view = new PelvorView(handler, this);
    const int id = ClientHandler::NextBrowserId();
    m_page = new PelvorPage(handler, true, id, m_view);
    m_view->setPage(m_page);
    layout->addWidget(m_view);
    m_browser = std::make_shared<QtBrowser>(id, true, m_view, m_page);
    resize(800, 600);

    connect(m_page, &QWebEnginePage::geometryChangeRequested, this, [this](const QRect& r) {
        // The opener's window.open asks before the popup has a document; after that only a
        // service document moves or sizes its window.
        if (m_page->url().isValid() && !m_page->ShowsServiceDocument())
            return;
        if (r.width() > 0 && r.height() > 0)
            setGeometry(r);
        else
            move(r.topLeft());
    });
    // A window that never showed a service page has nothing to stay for: its first address
    // went to the user's browser, or a foreign frame wrote it.
    auto useless = [this] {
        if (!m_page->HasShownService() && !m_page->HasDocument())
            QMetaObject::invokeMethod(this, "close", Qt::QueuedConnection);
    };
    connect(m_page, &PelvorPage::topLevelRefused, this, useless);
    // A foreign document's unload is not waited for (nothing it sends is acted on): the window
    // and its page go at once, and with them the foreign opener's handle.
    connect(m_page, &PelvorPage::foreignBlankDocument, this, [this] {
        hide();
        deleteLater();
    });
    // window.close(): the window closes as any other close does, after the page's signal.
    connect(m_page, &QWebEnginePage::windowCloseRequested, this, [this] {
        QMetaObject::invokeMethod(this, "close", Qt::QueuedConnection);
    });
}

bool PopupWindow::Closing() const { return m_page->Life()->Closing(); }

void PopupWindow::closeEvent(QCloseEvent* event) {
    // The window goes now; the widget stays, hidden, until its page has run its unload
    // handlers, so that what they send is still heard.
    event->accept();
    m_page->Life()->Close();
}
