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

class CTrayIcon : public QObject {
    Q_OBJECT
public:
    explicit CTrayIcon(QObject* parent = nullptr);
    ~CTrayIcon() override;
    bool Create(const QString& tip);   // tip cut to 127 characters; false only when it cannot be made
    void SetAppIcon();
    void ShowBalloon(const QString& text);   // cut to 255 characters, no title
    void Remove();
    QString Tip() const;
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
