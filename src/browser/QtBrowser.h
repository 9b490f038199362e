#pragma once
// IBrowser over a PelvorView and its PelvorPage. Holds both weakly: once the view is gone
// every call is a harmless no-op. UI thread only.

#include "browser/Engine.h"

#include <QPointer>

class PelvorPage;
class PelvorView;

class QtBrowser : public IBrowser {
public:
    QtBrowser(int id, bool popup, PelvorView* view, PelvorPage* page);
    ~QtBrowser() override;

    int GetIdentifier() const override { return m_id; }
    bool IsPopup() const override { return m_popup; }
    bool IsLoading() const override;
    bool HasDocument() const override;
    void Reload() override;
    void ReloadIgnoreCache() override;
    void LoadURL(const QString& url) override;
    void ExecuteJavaScript(const QString& code, const QString& url, int line) override;
    QString GetURL() const override;
    void ShowDevTools() override;
    void CloseDevTools() override;
    void CloseBrowser(bool force) override;
    bool Closing() const override;
    QWidget* GetWindowHandle() const override;
    void DisableDrop() override;
    void ShowLocalPage(const QString& html) override;
    bool ShowsLocalPage() const override;
    void SetCovered(bool covered) override;

    PelvorPage* Page() const { return m_page.data(); }

private:
    int m_id;
    bool m_popup;
    QPointer<PelvorView> m_view;
    QPointer<PelvorPage> m_page;
};
