/*
 * Appends one timestamped line per event to the file named by OTIDE_TRACE. The sink is opened
 * once, at first use, and kept for the process; with no file, events are dropped.
 */
#include "platform/Trace.h"

#include <QByteArray>
#include <QMutex>
#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace {
struct Sink {
    FILE* file = nullptr;
    QMutex lock;
    Sink() {
        const char* path = std::getenv("OTIDE_TRACE");
        if (path && *path)
            file = std::fopen(path, "a");
    }
};
Sink& sink() {
    static Sink s;
    return s;
}
}

namespace Trace {
bool Enabled() {
    static const bool on = sink().file != nullptr;
    return on;
}

void Event(const char* event, const QString& detail) {
    Sink& s = sink();
    if (!s.file)
        return;
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    const long long ns = static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
    // Newlines become spaces so that an event stays one line.
    QByteArray d = detail.left(200).toUtf8();
    d.replace('\n', ' ');
    QMutexLocker guard(&s.lock);
    std::fprintf(s.file, "%lld %s %s\n", ns, event, d.constData());
    // Flushed each time, so written lines survive a crash.
    std::fflush(s.file);
}
}
