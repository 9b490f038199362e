#pragma once
// CMainFrame: the hidden main window. Owns the tray icon, the timers, the alarm configuration
// and the parts that do the work: the registry of page windows, the trading programs of the
// log-in, the notifications, the dispatcher, the host commands, the copy-data channel and the
// alert subscriber; it wires them to the window bus, the tray and the timers. UI thread only,
// except where a method says otherwise. It is the only window of the client that owns bus
// names.

#include "core/Packet.h"
#include "external/Launcher.h"
#include "platform/AppContext.h"
#include "platform/PacketOrigin.h"
#include "platform/WindowBus.h"
#include <QWidget>
#include <memory>

class CMyBrowserFrame;
class CTrayIcon;
class TimerSet;
class BusWindow;
class SubscriberThread;
class FrameRegistry;
class TradingPrograms;
class Notifications;
class BrokerPolicy;
class Dispatcher;
class HostCommands;
class CopyDataChannel;

class CMainFrame : public QWidget, public IMainWindow, public BusWindowHandler, public ILauncherHost {
    Q_OBJECT
public:
    CMainFrame();
    ~CMainFrame() override;

    // Window creation: tray, title, bus names, TIMER_STARTUP. False on failure.
    bool Create();
    // Closing ends the application (quit of the event loop) unless this is switched off.
    void SetQuitOnClose(bool quit) { m_quitOnClose = quit; }

    // The parts.
    FrameRegistry& Registry() { return *m_registry; }
    TradingPrograms& Traders() { return *m_traders; }
    Notifications& Notices() { return *m_notifications; }
    HostCommands& Commands() { return *m_commands; }
    CopyDataChannel& CopyData() { return *m_copyData; }
    TimerSet& Timers() { return *m_timers; }
    CTrayIcon* Tray() const { return m_tray; }
    CPacket& Config() { return *m_pConfig; }   // the alarm configuration (command 30)

    WindowHandle Handle() const;
    QString Title() const { return m_strTitle; }
    // The main page's frame, made and shown when there is none.
    CMyBrowserFrame* GetMainPageWindow();

    // IMainWindow: what the page windows and the client handler send or post.
    void OnPacket(CPacket& packet, const PacketOrigin& origin) override;   // to the dispatcher
    void RegisterFrame(CMyBrowserFrame* frame) override;                   // during its creation
    void PostUnregisterFrame(quint64 frameId) override;                    // when it closes
    void PostClose() override;                                             // WM_CLOSE posted
    QWidget* MainWidget() override { return this; }

    // Tray and its menu's commands.
    void OnTrayLeftClick();
    void OnTrayMenu();
    void OnCommand(int id);

    // ILauncherHost
    SecHandleTable& SecHandles() override;
    int CurSec() const override;
    int MemberNo() const override;
    WindowHandle MainWindowHandle() const override { return Handle(); }
    void QueueOnMainPage(std::unique_ptr<CPacket> packet) override;
    void SetLaunchTimer(int periodMs) override;

    // BusWindowHandler: what another program sends over the bus.
    qint64 BusSendMessage(unsigned message, quint64 wParam, quint64 lParam) override;
    void BusPostMessage(unsigned message, quint64 wParam, quint64 lParam) override;
    qint64 BusCopyData(quint64 wParam, quint64 dwData, const QByteArray& data) override;

    // Alert subscriber hand-over, called on the UI thread by the subscriber (blocking queued;
    // the common-topic box only queued).
    Q_INVOKABLE void DeliverAlert(CPacket* packet);
    Q_INVOKABLE void ShowCommonTopicBox(const QString& text);
    void StopSubscriber();                               // its loop ends; a log-in starts another
    bool SubscriberStarted() const;
    bool SubscriberRunning() const;                      // started and not stopped
    const SubscriberThread* Subscriber() const;          // the current one (tests)
    bool SubscriberFinished() const;                     // started and its thread has ended
    bool WaitSubscriberFinished(int timeoutMs) const;    // tests

signals:
    void closed();                                       // the main frame has been closed

protected:
    void closeEvent(QCloseEvent*) override;

private:
    void OnTimer(int id);
    void StartSubscriber();

    std::unique_ptr<CPacket> m_pConfig;
    QString m_strTitle;
    bool m_quitOnClose = true;
    CTrayIcon* m_tray = nullptr;
    TimerSet* m_timers = nullptr;
    BusWindow* m_bus = nullptr;
    std::unique_ptr<FrameRegistry> m_registry;
    std::unique_ptr<TradingPrograms> m_traders;
    std::unique_ptr<Notifications> m_notifications;
    std::unique_ptr<BrokerPolicy> m_brokerPolicy;
    std::unique_ptr<Dispatcher> m_dispatcher;
    std::unique_ptr<HostCommands> m_commands;
    std::unique_ptr<CopyDataChannel> m_copyData;
    std::unique_ptr<SubscriberThread> m_subscriber;
};
