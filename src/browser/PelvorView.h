#pragma once
// The view of every browser: the context menu comes from the client handler, and drops can be
// refused on the view and on the render widget the engine puts inside it. The popup window is
// the frameless top-level a page's window.open gets. UI thread only.

#include "browser/Engine.h"

#include <QPointer>
#include <QWebEngineView>
#include <QWidget>

class ClientHandler;
class PelvorPage;

class PelvorView : public QWebEngineView {
    Q_OBJECT
public:
    PelvorView(ClientHandler* handler, QWidget* parent);
    void SetDropDisabled(bool disabled);

protected:
    void contextMenuEvent(QContextMenuEvent* event) override;
    void childEvent(QChildEvent* event) override;

private:
    void ApplyDrop();
    QPointer<ClientHandler> m_handler;
    bool m_dropDisabled = false;
};

class PopupWindow : public QWidget {
    Q_OBJECT
public:
    explicit PopupWindow(ClientHandler* handler);
    PelvorView* View() const { return m_view; }
    PelvorPage* Page() const { return m_page; }
    BrowserRef Browser() const { return m_browser; }
    bool Closing() const;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    PelvorView* m_view;
    PelvorPage* m_page;
    BrowserRef m_browser;
};
