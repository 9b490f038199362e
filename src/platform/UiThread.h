#pragma once
// The "UI thread only" of a header, checked in debug builds: the caller is on the thread of
// the application object. Without an application object (plain unit tests) nothing is checked.

#include <QCoreApplication>
#include <QThread>

inline bool OnUiThread() {
    const QCoreApplication* app = QCoreApplication::instance();
    return !app || QThread::currentThread() == app->thread();
}

#define OTIDE_ASSERT_UI_THREAD() Q_ASSERT_X(OnUiThread(), Q_FUNC_INFO, "called off the UI thread")
