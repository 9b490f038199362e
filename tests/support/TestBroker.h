#pragma once
// A private mosquitto broker on a free loopback port, with its verbose log kept for counting
// connections and subscriptions.

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <pwd.h>
#include <unistd.h>

// Debian puts mosquitto in /usr/sbin, which an ordinary user's PATH does not list.
inline QString MosquittoProgram() {
    QString found = QStandardPaths::findExecutable(QStringLiteral("mosquitto"));
    if (found.isEmpty())
        found = QStandardPaths::findExecutable(QStringLiteral("mosquitto"), {"/usr/sbin", "/sbin"});
    return found.isEmpty() ? QStringLiteral("mosquitto") : found;
}

class TestBroker {
public:
    TestBroker(const QString& dir, const QString& extraConf = QString())
        : m_conf(dir + "/fault-mosquitto.conf"), m_logPath(dir + "/fault-mosquitto.log") {
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost, 0);
        m_port = probe.serverPort();
        probe.close();
        QFile f(m_conf);
        f.open(QIODevice::WriteOnly);
        // Run as this user: started as root the broker would drop to another user that
        // cannot write the log here.
        const passwd* pw = getpwuid(geteuid());
        f.write(QStringLiteral("listener %1 127.0.0.1\nlog_dest file %3\nlog_type all\nuser %4\n%2\n")
                    .arg(m_port)
                    .arg(extraConf.isEmpty() ? QStringLiteral("allow_anonymous true") : extraConf)
                    .arg(m_logPath)
                    .arg(QString::fromLocal8Bit(pw ? pw->pw_name : "root"))
                    .toUtf8());
    }
    ~TestBroker() { Stop(); }

    // Starts and waits until the port accepts; false after 10 s.
    bool Start() {
        m_proc.start(MosquittoProgram(), {"-c", m_conf});
        if (!m_proc.waitForStarted(5000))
            return false;
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < 10000) {
            if (Listening())
                return true;
            QThread::msleep(10);
        }
        return false;
    }
    bool Listening() const {
        QTcpSocket s;
        s.connectToHost(QHostAddress::LocalHost, m_port);
        return s.waitForConnected(200);
    }
    void Kill() {
        if (m_proc.state() != QProcess::NotRunning) {
            m_proc.kill();
            m_proc.waitForFinished(5000);
        }
    }
    void Stop() { Kill(); }
    int Port() const { return m_port; }
    // Everything the broker logged so far, over all its runs.
    QString Log() const {
        QFile f(m_logPath);
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }
    int Count(const QString& needle) const { return Log().count(needle); }
    QStringList publishArgs;   // more mosquitto_pub options (a TLS listener's CA)
    void Publish(const QString& topic, const QString& payload) const { Publish(topic, payload.toUtf8()); }
    void Publish(const QString& topic, const char* payload) const { Publish(topic, QByteArray(payload)); }
    void Publish(const QString& topic, const QByteArray& payload) const {
        QProcess p;
        p.start("mosquitto_pub", QStringList{"-h", "127.0.0.1", "-p", QString::number(m_port), "-t", topic, "-s"} +
                                     publishArgs);
        p.waitForStarted(5000);
        p.write(payload);
        p.closeWriteChannel();
        p.waitForFinished(5000);
    }

private:
    QString m_conf;
    int m_port = 0;
    QProcess m_proc;
    QString m_logPath;
};
