#pragma once
// CMainFrame: the hidden main window. Owns the tray icon, the window registry, the trading-
// program table, the alarm configuration, the timers and the alert subscriber; hosts the
// dispatcher, the host commands and the inter-process channel. UI thread only, except where
// a method says otherwise. It is the only window of the client that owns bus names.

#include "core/Packet.h"
#include "external/Launcher.h"
#include "mainframe/LoginLists.h"
#include "platform/AppContext.h"
#include "platform/PacketOrigin.h"
#include "platform/WindowBus.h"
#include <QPointer>
#include <QVector>
#include <QWidget>
#include <atomic>
#include <memory>

class CMyBrowserFrame;
class CNotiWnd;
class CTrayIcon;
class TimerSet;
class BusWindow;
class SubscriberThread;
class CMyMutex;

extern std::atomic<bool> g_bSubscriberRun;

class CMainFrame : public QWidget, public IMainWindow, public BusWindowHandler, public ILauncherHost {
    Q_OBJECT
public:
    CMainFrame();
    ~CMainFrame() override;

    // Window creation: tray, title, bus names, TIMER_STARTUP. False on failure.
    bool Create();

    // The dispatcher (DefWindowProc of the design) for the private messages.
    qint64 DefWindowProc(unsigned message, quint64 wParam, quint64 lParam);
    void OnPacket(CPacket& packet, const PacketOrigin& origin) override;
    void OnHostCommand(CPacket& packet, const PacketOrigin& origin);
    qint64 OnCopyData(quint64 wParam, quint64 dwData, const QByteArray& data);
    // WM_COPYDATA to another window over the bus: the peer's answer, 0 when gone or hung.
    qint64 SendPacket(WindowHandle window, const CPacket& packet);

    // Window registry.
    void RegisterFrame(CMyBrowserFrame* frame) override;          // sent during the frame's creation
    void PostUnregisterFrame(quint64 frameId) override;           // posted when the frame closes
    void UnregisterFrame(quint64 frameId);
    QVector<CMyBrowserFrame*> LiveFrames() const;        // registry order, dead entries skipped
    CMyBrowserFrame* GetMainPageWindow();
    CMyBrowserFrame* FindFrameByTitle(const CPacket& packet);
    int FindSecHandle(int sec, int nth) const;

    // Tray and commands.
    void OnTrayLeftClick();
    void OnTrayMenu();
    void OnCommand(int id);
    void PostClose() override;                           // WM_CLOSE posted to the main frame
    QWidget* MainWidget() override { return this; }

    WindowHandle Handle() const;
    QString Title() const { return m_strTitle; }
    CPacket& Config() { return *m_pConfig; }
    int m_nMemberNo = 0;
    int m_nCurSec = 0;
    SecHandleTable m_secHandles;
    TimerSet& Timers();
    CTrayIcon* Tray() const { return m_tray; }

    // ILauncherHost
    SecHandleTable& SecHandles() override { return m_secHandles; }
    int CurSec() const override { return m_nCurSec; }
    int MemberNo() const override { return m_nMemberNo; }
    WindowHandle MainWindowHandle() const override { return Handle(); }
    void QueueOnMainPage(std::unique_ptr<CPacket> packet) override;
    void SetLaunchTimer(int periodMs) override;

    // BusWindowHandler
    qint64 BusSendMessage(unsigned message, quint64 wParam, quint64 lParam) override;
    void BusPostMessage(unsigned message, quint64 wParam, quint64 lParam) override;
    qint64 BusCopyData(quint64 wParam, quint64 dwData, const QByteArray& data) override;

    // Alert subscriber hand-over, called on the UI thread by the subscriber (blocking queued;
    // the common-topic box only queued).
    Q_INVOKABLE void DeliverAlert(CPacket* packet);
    Q_INVOKABLE void ShowCommonTopicBox(const QString& text);
    bool SubscriberStarted() const;
    const SubscriberThread* Subscriber() const;          // the current one (tests)
    bool SubscriberFinished() const;                     // started and its thread has ended
    bool WaitSubscriberFinished(int timeoutMs) const;    // tests

    // Closing ends the application (quit of the event loop); tests switch that off.
    bool m_bQuitOnClose = true;

signals:
    void closed();                                       // the main frame has been closed

protected:
    void closeEvent(QCloseEvent*) override;

private:
    void OnTimer(int id);
    void LoginPacket(CPacket& packet);
    void AlertSteps(CPacket& packet, int gbn);
    void ForwardToTrader(CPacket& packet);
    void StartSubscriber();

    struct Registered { quint64 id; QPointer<CMyBrowserFrame> frame; };
    QVector<Registered> m_arrFrames;
    std::unique_ptr<CMyMutex> m_mtxFrames;   // held while frames are forgotten
    std::unique_ptr<CPacket> m_pConfig;
    QString m_strTitle;
    CTrayIcon* m_tray = nullptr;
    TimerSet* m_timers = nullptr;
    BusWindow* m_bus = nullptr;
    CMyBrowserFrame* NewFrame(const CPacket& packet);
    // Windows that broker commands opened and that are still there (a bounded number).
    bool BrokerWindowAllowed(int cmd);
    QVector<QPointer<QWidget>> m_brokerWindows;
    // Notification windows on screen, oldest first; a new one beyond the bound closes the oldest.
    void ShowNotification(const CPacket& packet, bool topmost);
    QVector<QPointer<CNotiWnd>> m_notifications;
    QPointer<CNotiWnd> m_spareNoti;   // made ahead, hidden: the next alert's window
    void PrepareSpareNotification();
    std::unique_ptr<SubscriberThread> m_subscriber;
};
