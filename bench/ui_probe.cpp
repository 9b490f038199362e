// Measures how long the program's user-interface thread takes to answer: calls Title() on the
// main frame's window-bus object (answered on that thread) every few milliseconds and prints
// "<CLOCK_REALTIME ns of the call> <round trip ns>" per call. A round trip far above the bus
// daemon's own (--baseline) is time the thread was busy elsewhere: a stall.
//
//   ui_probe [--baseline] [--interval-ms N] [--seconds S]
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QElapsedTimer>
#include <QStringList>
#include <QThread>

#include <cstdio>
#include <ctime>

namespace {
long long NowNs() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

// The main frame is the window whose class is "oTideClass".
QString FindMainFrame(QDBusConnection& bus) {
    const QStringList names = bus.interface()->registeredServiceNames().value();
    for (const QString& name : names) {
        if (!name.startsWith(QLatin1String("org.otide.Window.h")))
            continue;
        QDBusMessage call = QDBusMessage::createMethodCall(name, QStringLiteral("/org/otide/Window"),
                                                           QStringLiteral("org.otide.Window"),
                                                           QStringLiteral("ClassName"));
        const QDBusMessage reply = bus.call(call, QDBus::Block, 3000);
        if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty()
            && reply.arguments().first().toString() == QLatin1String("oTideClass"))
            return name;
    }
    return QString();
}
}  // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    bool baseline = false;
    int intervalMs = 10;
    double seconds = 10;
    const QStringList args = app.arguments();
    for (int i = 1; i < args.size(); ++i) {
        if (args[i] == QLatin1String("--baseline"))
            baseline = true;
        else if (args[i] == QLatin1String("--interval-ms") && i + 1 < args.size())
            intervalMs = args[++i].toInt();
        else if (args[i] == QLatin1String("--seconds") && i + 1 < args.size())
            seconds = args[++i].toDouble();
    }
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        std::fprintf(stderr, "ui_probe: no session bus\n");
        return 1;
    }
    QDBusMessage call;
    if (baseline) {
        call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"),
                                              QStringLiteral("/org/freedesktop/DBus"),
                                              QStringLiteral("org.freedesktop.DBus"),
                                              QStringLiteral("GetId"));
    } else {
        const QString target = FindMainFrame(bus);
        if (target.isEmpty()) {
            std::fprintf(stderr, "ui_probe: no main frame on the bus\n");
            return 2;
        }
        call = QDBusMessage::createMethodCall(target, QStringLiteral("/org/otide/Window"),
                                              QStringLiteral("org.otide.Window"),
                                              QStringLiteral("Title"));
    }
    QElapsedTimer total;
    total.start();
    while (total.elapsed() < static_cast<qint64>(seconds * 1000)) {
        const long long start = NowNs();
        QElapsedTimer rtt;
        rtt.start();
        const QDBusMessage reply = bus.call(call, QDBus::Block, 10000);
        const long long ns = rtt.nsecsElapsed();
        if (reply.type() != QDBusMessage::ReplyMessage) {
            std::fprintf(stderr, "ui_probe: %s\n", qPrintable(reply.errorMessage()));
            return 3;
        }
        std::printf("%lld %lld\n", start, ns);
        const long long left = intervalMs * 1000000LL - ns;
        if (left > 0)
            QThread::usleep(static_cast<unsigned long>(left / 1000));
    }
    std::fflush(stdout);
    return 0;
}
