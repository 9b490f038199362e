#pragma once
// The life of one page and of the widget that shows it (its view, or for a popup the window
// holding the view): created, close asked, unloading, gone. Every close of a page, by its
// host, by window.close(), by a popup's window or at shutdown, runs the one protocol here:
// the page leaves its document for a blank one, so that its unload handlers run while it
// lives, and the life ends once the page says they have run, or after kUnloadBoundMs for a
// page that never says so (a foreign or program-made one). Then the widget goes, unless the
// close asked to keep it. A child of its page. UI thread only.

#include <QObject>
#include <QUrl>

class PelvorPage;
class QWidget;

class PageLife : public QObject {
    Q_OBJECT
public:
    enum class State { Created, CloseAsked, Unloading, Gone };
    enum class Then { DeleteOwner, KeepOwner };
    // How long a page's unload handlers may take before its life ends regardless.
    static constexpr int kUnloadBoundMs = 500;

    explicit PageLife(PelvorPage* page);

    State Current() const { return m_state; }
    bool Closing() const { return m_state != State::Created; }
    bool Gone() const { return m_state == State::Gone; }
    // The page asked to close itself (window.close()) before anyone closed it.
    bool ClosedItself() const { return m_closedItself; }
    // The address of the document being unloaded; empty until the close.
    const QUrl& UnloadingUrl() const { return m_unloadingUrl; }

    // Starts the close once; a later call can only ask for the owner to go too (at once if
    // the life is over). A top-level owner is hidden now and stays until the end.
    void Close(Then then = Then::DeleteOwner);
    // Ends the life now: the owner (or the page without one) is deleted inside the call.
    void Destroy();
    // What goes with the page: a popup's window, another page's view; nullptr without a view.
    QWidget* Owner() const;

signals:
    // The life is over: the page has unloaded, or its bound has passed.
    void gone();

private:
    void Finish();
    void DeleteOwnerLater();

    PelvorPage* m_page;
    State m_state = State::Created;
    bool m_closedItself = false;
    bool m_deleteOwner = false;
    QUrl m_unloadingUrl;
};
