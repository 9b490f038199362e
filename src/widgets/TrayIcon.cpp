#include "widgets/TrayIcon.h"

#include <QAction>
#include <QCloseEvent>
#include <QCursor>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QIcon>
#include <QMenu>
#include <QMetaObject>
#include <QPointer>
#include <QSystemTrayIcon>

namespace {
// Qt closes every pop-up when the application turns inactive. The program often loses the
// focus just as its tray menu opens (the main page was hidden a moment ago, a tray host takes
// the focus on a click), which closed the menu under the user's click. The menu holds the
// pointer and keyboard while open, so it still closes on a choice, Escape or a click elsewhere.
class TrayPopup : public QMenu {
protected:
    void closeEvent(QCloseEvent* e) override
    {
        if (QGuiApplication::applicationState() != Qt::ApplicationActive) {
            e->ignore();
            return;
        }
        QMenu::closeEvent(e);
    }
};
}  // namespace

struct CTrayIcon::Impl {
    QSystemTrayIcon* icon = nullptr;   // null while no tray exists
    QString tip;
    QString balloon;
    QPointer<QMenu> menu;
    bool created = false;   // Create was called and Remove was not
    bool iconSet = false;
    BrokerLinkState link;
    QElapsedTimer clock;

    QString ShownTip() const { return link.IsDown() ? tip + QLatin1Char('\n') + BrokerLinkState::DownTip() : tip; }
    QIcon Icon() const {
        const QIcon app(QStringLiteral(":/res/otide.png"));
        if (!link.IsDown())
            return app;
        // The desktop's own greying of the picture, at each size the picture has.
        QIcon grey;
        QList<QSize> sizes = app.availableSizes();
        if (sizes.isEmpty())
            sizes << QSize(32, 32);
        for (const QSize& s : sizes)
            grey.addPixmap(app.pixmap(s, QIcon::Disabled));
        return grey;
    }
    void Apply() {
        if (!icon)
            return;
        icon->setToolTip(ShownTip());
        if (iconSet)
            icon->setIcon(Icon());
    }
};

CTrayIcon::CTrayIcon(QObject* parent)
    : QObject(parent), d(std::make_unique<Impl>())
{
    d->clock.start();
}

CTrayIcon::~CTrayIcon()
{
    if (d->menu)
        delete d->menu;
}

bool CTrayIcon::Create(const QString& tip)
{
    d->tip = tip.left(127);
    d->created = true;
    EnsureIcon();
    d->Apply();
    // Without a notification area the program runs on: every action has another way in.
    return true;
}

// A tray may appear after start (a panel started late): look again whenever the icon is used.
void CTrayIcon::EnsureIcon()
{
    if (d->icon || !d->created || !QSystemTrayIcon::isSystemTrayAvailable())
        return;
    d->icon = new QSystemTrayIcon(this);
    d->Apply();
    if (d->iconSet)
        d->icon->show();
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
}

void CTrayIcon::SetAppIcon()
{
    d->iconSet = true;
    EnsureIcon();
    if (!d->icon)
        return;
    d->Apply();
    d->icon->show();
}

void CTrayIcon::SetBrokerLink(bool up)
{
    const bool wasDown = d->link.IsDown();
    bool missed = false;
    if (up)
        missed = d->link.Up(d->clock.elapsed());
    else
        d->link.Down(d->clock.elapsed());
    if (wasDown != d->link.IsDown()) {
        EnsureIcon();
        d->Apply();
    }
    if (missed)
        ShowBalloon(BrokerLinkState::MissedBalloon());
}

bool CTrayIcon::BrokerLinkDown() const
{
    return d->link.IsDown();
}

void CTrayIcon::ShowBalloon(const QString& text)
{
    d->balloon = text.left(255);
    EnsureIcon();
    if (d->icon && d->icon->isVisible())
        d->icon->showMessage(QString(), d->balloon, QSystemTrayIcon::NoIcon);
}

void CTrayIcon::Remove()
{
    d->created = false;   // gone for good: a later tray must not bring it back
    if (d->menu)
        d->menu->hide();   // its menu goes with it
    if (d->icon)
        d->icon->hide();
}

QString CTrayIcon::Tip() const
{
    return d->ShownTip();
}

QString CTrayIcon::LastBalloon() const
{
    return d->balloon;
}

void CTrayIcon::PopupMenu(const QVector<TrayMenuItem>& items)
{
    if (d->menu) {
        // One menu at a time, rebuilt from the current items. The old one goes later, as this
        // may run while it still delivers an event.
        d->menu->hide();
        d->menu->deleteLater();
    }
    auto* menu = new TrayPopup;
    // Every item as listed, the trailing separator included (Qt would hide it).
    menu->setSeparatorsCollapsible(false);
    for (const TrayMenuItem& it : items) {
        if (it.separator) {
            menu->addSeparator();
            continue;
        }
        QAction* a = menu->addAction(it.caption);
        const int id = it.id;
        // A command may run a modal loop (the exit question): it runs once the menu has
        // finished with the click, never inside the menu's own signal.
        connect(a, &QAction::triggered, this,
                [this, id] { QMetaObject::invokeMethod(this, [this, id] { emit command(id); }, Qt::QueuedConnection); });
    }
    // The menu lives until the next one opens (or the icon goes).
    d->menu = menu;
    menu->popup(QCursor::pos());
}

bool CTrayIcon::HasIcon() const
{
    return d->icon != nullptr;
}
