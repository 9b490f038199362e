#pragma once
// SIGTERM, SIGINT and SIGHUP (log-out, systemd --user, Ctrl-C, a closed terminal) as a Qt
// signal on the UI thread, so they end the program the orderly way instead of killing it.
// A self-pipe: the handler only writes one byte; a socket notifier reads it in the event loop.

#include <QObject>

class QSocketNotifier;

class TermSignals : public QObject {
    Q_OBJECT
public:
    explicit TermSignals(QObject* parent = nullptr);
    ~TermSignals() override;   // the default actions come back
    bool Installed() const { return m_notifier != nullptr; }

signals:
    void received(int signo);

private:
    void Drain();
    QSocketNotifier* m_notifier = nullptr;
};
