#pragma once
// CTrayIcon: the notification-area icon. It only emits signals; every action it offers is also
// reachable without a tray (a second start brings the main page forward).

#include "platform/SecHandle.h"
#include <QObject>
#include <QString>
#include <QVector>
#include <memory>

class QSystemTrayIcon;
class QMenu;

struct TrayMenuItem {
    int id = 0;              // 0 for a separator
    QString caption;
    bool separator = false;
};

// Hide, Refresh, separator, Exit, separator, then one item per instance when the trading
// program's file exists.
QVector<TrayMenuItem> BuildTrayMenu(const SecHandleTable& secHandles, bool programExists);
QString BrokerageCaption(int nSec, int nNth);   // "" outside 0..8
inline constexpr int kCmdHide = 32776, kCmdRefresh = 32781, kCmdExit = 32773;

// Whether alerts can arrive, as the tray shows it. Plain state: times are the caller's clock.
class BrokerLinkState {
public:
    static constexpr qint64 kMissedAfterMs = 10000;   // an outage this long may have lost alerts
    static QString DownTip();                          // the tooltip's line while down
    static QString MissedBalloon();                    // the balloon after a long outage

    // The link went down at nowMs (nothing if it already was).
    void Down(qint64 nowMs);
    // The link is up again at nowMs: true when the balloon is due (one per outage).
    bool Up(qint64 nowMs);
    bool IsDown() const { return m_down; }

private:
    bool m_down = false;
    qint64 m_downSince = 0;
};

class CTrayIcon : public QObject {
    Q_OBJECT
public:
    explicit CTrayIcon(QObject* parent = nullptr);
    ~CTrayIcon() override;
    bool Create(const QString& tip);   // tip cut to 127 characters; false only when it cannot be made
    void SetAppIcon();
    void ShowBalloon(const QString& text);   // cut to 255 characters, no title
    void Remove();
    // The subscriber's link to the broker (from its thread, through a queued call): while it
    // is down the icon is greyed and the tooltip says so; after a long outage a balloon says
    // that alerts may have been missed.
    void SetBrokerLink(bool up);
    bool BrokerLinkDown() const;
    QString Tip() const;   // as shown, with the link's line while it is down
    QString LastBalloon() const;
    bool HasIcon() const;   // false while the desktop offers no tray
    // Opens the menu at the cursor with these items; a chosen item emits command(id).
    void PopupMenu(const QVector<TrayMenuItem>& items);

signals:
    void leftClicked();          // single or double click
    void menuRequested();        // right click: the owner builds the items and calls PopupMenu
    void command(int id);

private:
    void EnsureIcon();
    struct Impl;
    std::unique_ptr<Impl> d;
};
