#include "widgets/TrayIcon.h"

#include <QAction>
#include <QCursor>
#include <QIcon>
#include <QMenu>
#include <QPointer>
#include <QSystemTrayIcon>

struct CTrayIcon::Impl {
    QSystemTrayIcon* icon = nullptr;   // null while no tray exists
    QString tip;
    QString balloon;
    QPointer<QMenu> menu;
};

CTrayIcon::CTrayIcon(QObject* parent)
    : QObject(parent), d(std::make_unique<Impl>())
{
}

CTrayIcon::~CTrayIcon()
{
    if (d->menu)
        delete d->menu;
}

bool CTrayIcon::Create(const QString& tip)
{
    d->tip = tip.left(127);
    if (d->icon)
        return true;
    // Without a notification area the program runs on: every action has another way in.
    if (!QSystemTrayIcon::isSystemTrayAvailable())
        return true;
    d->icon = new QSystemTrayIcon(this);
    d->icon->setToolTip(d->tip);
    connect(d->icon, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason r) {
        switch (r) {
        case QSystemTrayIcon::Trigger:
        case QSystemTrayIcon::DoubleClick:
            emit leftClicked();
            break;
        case QSystemTrayIcon::Context:
            emit menuRequested();
            break;
        default:
            break;
        }
    });
    return true;
}

void CTrayIcon::SetAppIcon()
{
    if (!d->icon)
        return;
    d->icon->setIcon(QIcon(QStringLiteral(":/res/otide.png")));
    d->icon->show();
}

void CTrayIcon::ShowBalloon(const QString& text)
{
    d->balloon = text.left(255);
    if (d->icon && d->icon->isVisible())
        d->icon->showMessage(QString(), d->balloon, QSystemTrayIcon::NoIcon);
}

void CTrayIcon::Remove()
{
    if (d->icon)
        d->icon->hide();
}

QString CTrayIcon::Tip() const
{
    return d->tip;
}

QString CTrayIcon::LastBalloon() const
{
    return d->balloon;
}

void CTrayIcon::PopupMenu(const QVector<TrayMenuItem>& items)
{
    if (d->menu)
        delete d->menu;   // one menu at a time, rebuilt from the current items
    auto* menu = new QMenu;
    // Deleted later, so the chosen action's signal still finds its menu alive.
    connect(menu, &QMenu::aboutToHide, menu, &QObject::deleteLater);
    for (const TrayMenuItem& it : items) {
        if (it.separator) {
            menu->addSeparator();
            continue;
        }
        QAction* a = menu->addAction(it.caption);
        const int id = it.id;
        connect(a, &QAction::triggered, this, [this, id] { emit command(id); });
    }
    d->menu = menu;
    menu->popup(QCursor::pos());
}
