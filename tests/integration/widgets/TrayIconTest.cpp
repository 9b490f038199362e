/*
 * Drives a tray icon object through real Qt widgets: how it cuts long texts, and how a click in
 * its popup menu comes back as a command id through a signal. The menu is looked up among the
 * application's top-level widgets and its actions are triggered directly. Command ids arrive only
 * once the event loop runs, so the checks on them wait.
 */
#include "widgets/TrayIcon.h"
#include "support/Wait.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QPointer>
#include <gtest/gtest.h>

namespace {

// Visibility matters here: a closed menu lives on until the next one opens and would otherwise be
// counted too.
QList<QMenu*> OpenMenus() {
    QList<QMenu*> menus;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* m = qobject_cast<QMenu*>(w); m && m->isVisible())
            menus.push_back(m);
    return menus;
}

TEST(TrayIcon, WorksWithoutATrayAndCutsItsTexts) {
    CTrayIcon tray;
    EXPECT_TRUE(tray.Create(QString(200, QLatin1Char('t'))));
    tray.SetAppIcon();
    // 200 characters went in and 127 are kept; balloon texts keep 255 of 300.
    EXPECT_EQ(tray.Tip(), QString(127, QLatin1Char('t')));
    tray.ShowBalloon(QString(300, QLatin1Char('b')));
    EXPECT_EQ(tray.LastBalloon(), QString(255, QLatin1Char('b')));
    tray.ShowBalloon(QStringLiteral("short"));
    EXPECT_EQ(tray.LastBalloon(), QStringLiteral("short"));
    tray.Remove();
    tray.Remove();
}

TEST(TrayIcon, PopupMenuShowsTheItemsAndReportsTheChoice) {
    CTrayIcon tray;
    tray.Create(QStringLiteral("oTide"));
    QList<int> chosen;
    QObject::connect(&tray, &CTrayIcon::command, [&](int id) { chosen.push_back(id); });

    tray.PopupMenu(BuildTrayMenu({{0, 1, 0}, {6, 2, 0}}, true));
    QList<QMenu*> menus = OpenMenus();
    ASSERT_EQ(menus.size(), 1);
    const QList<QAction*> actions = menus[0]->actions();
    // An empty string stands for a separator.
    const QStringList want{"숨기기", "새로고침", "", "종료", "", "이베스트 (1)", "NH증권 (2)"};
    ASSERT_EQ(actions.size(), want.size());
    for (int i = 0; i < actions.size(); ++i) {
        EXPECT_EQ(actions[i]->isSeparator(), want[i].isEmpty()) << i;
        if (!want[i].isEmpty()) {
            EXPECT_EQ(actions[i]->text(), want[i]) << i;
        }
    }
    actions[6]->trigger();
    actions[0]->trigger();
    // Commands run after the menu is done with the click, not inside its signal.
    EXPECT_TRUE(chosen.isEmpty());
    EXPECT_TRUE(testsupport::WaitFor([&] { return chosen.size() == 2; }));
    // The ids come in click order, last entry first, not in menu order.
    EXPECT_EQ(chosen, (QList<int>{1062, kCmdHide}));

    // Closed, the menu stays until the next one opens; a second right click replaces it.
    QPointer<QMenu> first = menus[0];
    first->hide();
    // Flushes pending deleteLater calls, so a menu that deleted itself on closing would show up as
    // a null pointer.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(first.isNull());
    tray.PopupMenu(BuildTrayMenu({}, false));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(first.isNull());
    menus = OpenMenus();
    ASSERT_EQ(menus.size(), 1);
    ASSERT_EQ(menus[0]->actions().size(), 5);
    // The trailing separator is drawn too, as the menu always had it.
    EXPECT_FALSE(menus[0]->actionGeometry(menus[0]->actions()[4]).isEmpty());
}

} // namespace
