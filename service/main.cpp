// otide-service: the reference service the client talks to on this machine.
#include "AlertRequest.h"
#include "MqttPublisher.h"
#include "ServiceRoutes.h"
#include "TestHooks.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QHostAddress>
#include <QHttpServer>

#include <cstdio>

namespace {
// Returns the exit code, so that main can report a failure and leave in one statement.
int failWith(const QString& text)
{
    std::fprintf(stderr, "otide-service: %s\n", text.toLocal8Bit().constData());
    return 1;
}
}  // namespace

// Checks every option before touching the network, then binds the HTTP port, then waits for the
// broker. A bad option or a port in use therefore ends the start at once instead of after the
// broker wait.
int main(int argc, char* argv[])
{
    // Must exist before the server and the event loop, which depend on it.
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("otide-service"));

    QCommandLineParser cli;
    cli.setApplicationDescription(QStringLiteral("Pages and alert publisher for the Orvalis client."));
    cli.addHelpOption();
    const QCommandLineOption portOpt(QStringLiteral("port"), QStringLiteral("HTTP port (0 picks a free one)."),
                                     QStringLiteral("port"), QStringLiteral("8730"));
    const QCommandLineOption hostOpt(QStringLiteral("host"), QStringLiteral("Address to listen on."),
                                     QStringLiteral("address"), QStringLiteral("127.0.0.1"));
    const QCommandLineOption brokerHostOpt(QStringLiteral("broker-host"), QStringLiteral("MQTT broker address."),
                                           QStringLiteral("address"), QStringLiteral("127.0.0.1"));
    const QCommandLineOption brokerPortOpt(QStringLiteral("broker-port"), QStringLiteral("MQTT broker port."),
                                           QStringLiteral("port"), QStringLiteral("1883"));
    const QCommandLineOption mqidOpt(QStringLiteral("mqid"), QStringLiteral("Service word of the alert topics."),
                                     QStringLiteral("word"), QStringLiteral("krt"));
    const QCommandLineOption brokerWaitOpt(QStringLiteral("broker-wait"),
                                           QStringLiteral("Seconds to wait for the broker at start."),
                                           QStringLiteral("seconds"), QStringLiteral("60"));
    const QCommandLineOption testHooksOpt(QStringLiteral("test-hooks"),
                                          QStringLiteral("Let tests read what pages received and drive them."));
    cli.addOptions({portOpt, hostOpt, brokerHostOpt, brokerPortOpt, brokerWaitOpt, mqidOpt, testHooksOpt});
    // Ends the process itself for --help or an unknown option, so the code below sees only options
    // that parsed.
    cli.process(app);

    bool ok = false;
    // "abc" and "-1" clear ok, while 70000 parses and is stopped by the range check. 0 passes, as
    // it asks for a free port.
    const uint port = cli.value(portOpt).toUInt(&ok);
    if (!ok || port > 65535)
        return failWith(QStringLiteral("invalid --port %1").arg(cli.value(portOpt)));
    const uint brokerPort = cli.value(brokerPortOpt).toUInt(&ok);
    // Here 0 is refused: this port is connected to, so there is nothing to pick.
    if (!ok || brokerPort == 0 || brokerPort > 65535)
        return failWith(QStringLiteral("invalid --broker-port %1").arg(cli.value(brokerPortOpt)));
    const uint brokerWait = cli.value(brokerWaitOpt).toUInt(&ok);
    // The bound also keeps the later conversion to milliseconds inside an int: 3600 s becomes
    // 3600000.
    if (!ok || brokerWait > 3600)
        return failWith(QStringLiteral("invalid --broker-wait %1").arg(cli.value(brokerWaitOpt)));
    // Parses a numeric address and looks no names up, so "localhost" ends up null and is refused.
    const QHostAddress address(cli.value(hostOpt));
    if (address.isNull())
        return failWith(QStringLiteral("invalid --host %1").arg(cli.value(hostOpt)));
    const QString mqid = cli.value(mqidOpt);
    // The word becomes part of MQTT topics, where '/' separates levels and '+' and '#' are
    // wildcards.
    if (!otide::service::isValidServiceWord(mqid))
        return failWith(QStringLiteral("invalid --mqid \"%1\" (no '/', '+', '#' or blanks)").arg(mqid));

    // Declared before the server so that it is destroyed after it: the route handlers use the
    // publisher by reference.
    otide::service::MqttPublisher publisher;
    QHttpServer server;
    if (cli.isSet(testHooksOpt))
        otide::service::installTestHooks(server);
    otide::service::installRoutes(server, publisher, mqid);

    // Gives the port really bound, which differs from the requested one when that was 0; a result
    // of 0 means failure.
    const quint16 bound = server.listen(address, quint16(port));
    if (bound == 0)
        return failWith(QStringLiteral("cannot listen on %1:%2 (is the port already in use?)")
                            .arg(address.toString()).arg(port));

    const QString brokerHost = cli.value(brokerHostOpt);
    QString why;
    // The broker may still be starting (a demo or a session starting both at once): say once
    // that we wait, then give up after the bound with the reason.
    const auto waiting = [&] {
        std::fprintf(stderr, "otide-service: waiting up to %u s for the MQTT broker at %s:%u\n", brokerWait,
                     brokerHost.toLocal8Bit().constData(), brokerPort);
    };
    // The wait is passed in milliseconds, so the default 60 becomes 60000. On failure the reason
    // in why goes into the message, and returning from main also closes the HTTP port already
    // opened.
    if (!publisher.start(brokerHost, int(brokerPort), int(brokerWait) * 1000, &why, waiting))
        return failWith(QStringLiteral("cannot reach the MQTT broker at %1:%2 after %3 s: %4 "
                                       "(is mosquitto running there?)")
                            .arg(brokerHost).arg(brokerPort).arg(brokerWait).arg(why));

    // Prints the bound port, not the option, so whoever started the service with --port 0 learns
    // where it listens.
    std::printf("otide-service: serving http://%s:%u/otide, broker %s:%u, service word %s\n",
                address.toString().toUtf8().constData(), unsigned(bound),
                brokerHost.toUtf8().constData(), brokerPort, mqid.toUtf8().constData());
    // Into a pipe or file stdout is block-buffered, and the event loop below would hold this line
    // back indefinitely.
    std::fflush(stdout);
    return app.exec();
}
