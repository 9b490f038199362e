#pragma once
// CMyBrowserView: the child widget that holds one page inside a CMyBrowserFrame. It performs
// the page's window commands on its frame, forwards everything else to the main frame and
// delivers queued packets as JSRecv calls, one per 100 ms tick while the page is not loading.

#include "browser/Engine.h"
#include "platform/PageCommands.h"
#include "windows/PageRecovery.h"
#include <QElapsedTimer>
#include <QMutex>
#include <QWidget>
#include <deque>
#include <functional>
#include <memory>

class CPacket;
class CMyBrowserFrame;
class TimerSet;

class CMyBrowserView : public QWidget, public IBrowserHost, public PageCommands::IPageWindow {
    Q_OBJECT
public:
    explicit CMyBrowserView(CMyBrowserFrame* frame);
    ~CMyBrowserView() override;

    void Navigate(const QString& address);
    void ExecuteScript(const QString& script);
    void QueuePacket(std::unique_ptr<CPacket> packet);   // any thread
    void FitBrowser();
    // Closes the page so that its unload handlers run and what they send arrives; done runs
    // once the page's view is gone, which its life makes sure of within the unload bound (at
    // once without a page).
    void ClosePage(std::function<void()> done);
    IBrowser* Browser() const { return m_browser.get(); }
    // The frame is wholly covered by other windows (or no longer): its page is told.
    void SetCovered(bool covered);
    size_t QueueSize() const;
    TimerSet& Timers();

    // IBrowserHost
    void OnBrowserCreated(int browserId, BrowserRef browser) override;
    void OnPagePacket(std::unique_ptr<CPacket> packet) override;
    bool OnPageCloseRequested() override;
    bool HandlesLoadErrors() const override { return true; }
    void OnLoadEnded(PageLoadEnd end, const QString& url) override;
    void OnRendererGone(bool abnormal) override;

    // The version call: from now on each new service document of this (main) page gets it
    // once it is visible. TryVersionCall makes it when it is due.
    void StartVersionCalls();
    void TryVersionCall();
    // The page shows a service document script may be run in (not a page of the program's).
    bool ShowsServicePage() const { return m_browser && !m_browser->ShowsLocalPage(); }

    // PageCommands::IPageWindow: the commands act on the frame.
    PageCommands::WindowKind Kind() const override { return PageCommands::WindowKind::Frame; }
    QWidget* CommandWindow() override;
    PacketOrigin HostOrigin() override;
    void CloseCommand(const CPacket& packet) override;
    void GeometryCommand(const CPacket& packet) override;
    void SideWindowCommand(const CPacket& packet) override;
    void OpacityCommand(const CPacket& packet) override;
    void AttachCommand(const CPacket& packet) override;
    // The page's close has begun.
    bool Closing() const override { return m_browser && m_browser->Closing(); }

protected:
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override;
    void closeEvent(QCloseEvent*) override;

private:
    void OnTimer(int id);
    void DeliverOne();
    void ArmDelivery();
    QString ServiceAddress() const;

    CMyBrowserFrame* m_pFrame = nullptr;
    BrowserRef m_browser;
    bool m_covered = false;
    std::deque<std::unique_ptr<CPacket>> m_queue;
    qint64 m_queueBytes = 0;     // text bytes in m_queue, under m_queueLock
    mutable QMutex m_queueLock;
    TimerSet* m_timers = nullptr;
    QElapsedTimer m_tickPhase;   // since the browser came: the phase of the delivery tick
    RendererDeaths m_deaths;
    RetryBackoff m_backoff;
    VersionCallGate m_version;
    QString m_address;           // the service address the page last loaded or failed to reach
};
