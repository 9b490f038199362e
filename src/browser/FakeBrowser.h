#pragma once
// A browser without an engine, for unit tests: records what the windows ask of it.

#include "browser/Engine.h"
#include <QPointer>
#include <QStringList>
#include <QWidget>

class FakeBrowser : public IBrowser {
public:
    explicit FakeBrowser(int id = 1, bool popup = false, QWidget* window = nullptr)
        : m_id(id), m_popup(popup), m_window(window) {}

    int GetIdentifier() const override { return m_id; }
    bool IsPopup() const override { return m_popup; }
    bool IsLoading() const override { return loading; }
    bool HasDocument() const override { return hasDocument; }
    void Reload() override { ++reloads; }
    void ReloadIgnoreCache() override { ++reloadsIgnoringCache; }
    void LoadURL(const QString& url) override { loaded << url; }
    void ExecuteJavaScript(const QString& code, const QString& url, int line) override {
        scripts << code; scriptUrl = url; scriptLine = line;
    }
    QString GetURL() const override { return loaded.isEmpty() ? QString("about:blank") : loaded.last(); }
    void ShowDevTools() override { devToolsShown = true; }
    void CloseDevTools() override { devToolsShown = false; }
    // Like a page with nothing to unload: its window goes at once.
    void CloseBrowser(bool force) override {
        closed = true;
        closeForced = force;
        if (m_window)
            m_window->deleteLater();
    }
    bool Closing() const override { return closed; }
    QWidget* GetWindowHandle() const override { return m_window.data(); }
    void DisableDrop() override { dropDisabled = true; }
    void ShowLocalPage(const QString& html) override { localPages << html; showsLocal = true; }
    bool ShowsLocalPage() const override { return showsLocal; }

    bool loading = false;
    bool hasDocument = true;
    int reloads = 0;
    int reloadsIgnoringCache = 0;
    QStringList loaded;
    QStringList scripts;
    QString scriptUrl;
    int scriptLine = -1;
    bool devToolsShown = false;
    bool closed = false;
    bool closeForced = false;
    bool dropDisabled = false;
    QStringList localPages;
    bool showsLocal = false;

private:
    int m_id;
    bool m_popup;
    QPointer<QWidget> m_window;
};
