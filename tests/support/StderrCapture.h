#pragma once
// Standard error of this process goes to a file while the object lives (and still to the
// terminal afterwards, as the file's text).

#include <QFile>
#include <QString>
#include <QTemporaryFile>
#include <cstdio>
#include <unistd.h>

class StderrCapture {
public:
    StderrCapture() {
        m_file.open();
        std::fflush(stderr);
        m_saved = dup(STDERR_FILENO);
        dup2(m_file.handle(), STDERR_FILENO);
    }
    ~StderrCapture() {
        std::fflush(stderr);
        dup2(m_saved, STDERR_FILENO);
        close(m_saved);
        const QByteArray all = Bytes();
        std::fwrite(all.constData(), 1, size_t(all.size()), stderr);
    }
    QByteArray Bytes() const {
        std::fflush(stderr);
        QFile f(m_file.fileName());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    QString Text() const { return QString::fromUtf8(Bytes()); }

private:
    QTemporaryFile m_file;
    int m_saved = -1;
};
