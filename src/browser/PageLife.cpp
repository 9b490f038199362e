#include "browser/PageLife.h"

#include "browser/PelvorPage.h"
#include "platform/UiThread.h"

#include <QTimer>
#include <QWebEngineView>

PageLife::PageLife(PelvorPage* page) : QObject(page), m_page(page) {
    // Made in the page's constructor, so this runs before any other handler of the signal.
    connect(page, &QWebEnginePage::windowCloseRequested, this, [this] {
        if (m_state == State::Created)
            m_closedItself = true;
    });
    connect(page, &PelvorPage::unloaded, this, [this] {
        if (m_state == State::Unloading)
            Finish();
    });
}

QWidget* PageLife::Owner() const {
    QWebEngineView* view = m_page->View();
    if (!view)
        return nullptr;
    return m_page->IsPopup() ? view->window() : static_cast<QWidget*>(view);
}

void PageLife::Close(Then then) {
    OTIDE_ASSERT_UI_THREAD();
    if (then == Then::DeleteOwner)
        m_deleteOwner = true;
    if (m_state == State::Gone) {
        // From the event loop, as at the end of the protocol: never inside the caller's call.
        if (m_deleteOwner)
            QTimer::singleShot(0, this, &PageLife::DeleteOwnerLater);
        return;
    }
    if (m_state != State::Created)
        return;
    m_state = State::CloseAsked;
    if (QWidget* owner = Owner(); owner && owner->isWindow()) {
        // The window goes now; the widget stays, hidden, until the page has unloaded.
        owner->setAttribute(Qt::WA_DeleteOnClose, false);
        owner->hide();
    }
    QTimer::singleShot(kUnloadBoundMs, this, &PageLife::Finish);
    // The engine's own close runs beforeunload and then unloads the page while it is being
    // deleted, when what its pagehide and unload handlers send may no longer arrive; after
    // window.close() it runs only beforeunload. Leaving the document for a blank one runs
    // all of them while the page lives; the bridge says when they have run.
    m_unloadingUrl = m_page->url();
    m_state = State::Unloading;
    m_page->load(QUrl(QStringLiteral("about:blank")));
}

void PageLife::Finish() {
    if (m_state == State::Gone)
        return;
    m_state = State::Gone;
    emit gone();
    if (m_deleteOwner)
        DeleteOwnerLater();
}

void PageLife::DeleteOwnerLater() {
    if (QWidget* owner = Owner())
        owner->deleteLater();
    else
        m_page->deleteLater();
}

void PageLife::Destroy() {
    OTIDE_ASSERT_UI_THREAD();
    m_state = State::Gone;
    // Deletes this life too, with the page.
    if (QWidget* owner = Owner())
        delete owner;
    else
        delete m_page;
}
