#include "app/EngineSlices.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

void RunEngineSlices(int count, int gapMs) {
    if (!QCoreApplication::instance())
        return;
    for (int i = 0; i < count; ++i) {
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        // Cookie and cache writes finish on the engine's threads and report back here.
        QEventLoop gap;
        QTimer::singleShot(gapMs, &gap, &QEventLoop::quit);
        gap.exec();
    }
}
