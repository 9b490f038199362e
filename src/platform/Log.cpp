#include "platform/Log.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <atomic>
#include <memory>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

Q_LOGGING_CATEGORY(lcApp, "otide.app", QtInfoMsg)
Q_LOGGING_CATEGORY(lcSubscriber, "otide.subscriber", QtInfoMsg)
Q_LOGGING_CATEGORY(lcBridge, "otide.bridge", QtInfoMsg)
Q_LOGGING_CATEGORY(lcBus, "otide.bus", QtInfoMsg)
Q_LOGGING_CATEGORY(lcWindows, "otide.windows", QtInfoMsg)
Q_LOGGING_CATEGORY(lcLauncher, "otide.launcher", QtInfoMsg)

namespace Log {

namespace {

bool WriteAll(int fd, const char* data, qint64 size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, static_cast<size_t>(size));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= n;
    }
    return true;
}

// The installed file; replaced only by another Install, never freed while the process runs,
// so a message from any thread finds it alive.
std::atomic<RotatingFile*> g_file{nullptr};
thread_local bool t_inHandler = false;

void Handler(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    // A message raised while one is written (Qt warning about the file) is dropped, not nested.
    if (t_inHandler) return;
    t_inHandler = true;
    const char* category = context.category ? context.category : "default";
    const bool ours = qstrncmp(category, "otide.", 6) == 0 || qstrcmp(category, "default") == 0;
    // Our lines keep their text; Qt's own look as Qt prints them (QT_MESSAGE_PATTERN too). Our
    // info lines (what was started, the run's start and end) are for the file alone.
    if (!(ours && type == QtInfoMsg)) {
        QByteArray err = (ours ? message : qFormatLogMessage(type, context, message)).toLocal8Bit();
        err += '\n';
        WriteAll(STDERR_FILENO, err.constData(), err.size());
    }
    if (RotatingFile* file = g_file.load(std::memory_order_acquire))
        file->Append(FormatLine(type, category, message));
    t_inHandler = false;
}

}  // namespace

QString DefaultDir() {
    QString base = qEnvironmentVariable("XDG_STATE_HOME");
    if (base.isEmpty() || !QDir::isAbsolutePath(base)) base = QDir::homePath() + QStringLiteral("/.local/state");
    return base + QStringLiteral("/oTide/Orvalis");
}

void Install(const QString& dir) {
    // Not freed: a thread may be inside the old one's Append.
    g_file.store(new RotatingFile(dir + QStringLiteral("/otide.log"), kMaxFileBytes, kFiles),
                 std::memory_order_release);
    qInstallMessageHandler(Handler);
}

QString FilePath() {
    const RotatingFile* file = g_file.load(std::memory_order_acquire);
    return file ? file->Path() : QString();
}

QByteArray FormatLine(QtMsgType type, const char* category, const QString& text) {
    char level = 'D';
    switch (type) {
    case QtDebugMsg: level = 'D'; break;
    case QtInfoMsg: level = 'I'; break;
    case QtWarningMsg: level = 'W'; break;
    case QtCriticalMsg: level = 'C'; break;
    case QtFatalMsg: level = 'F'; break;
    }
    const QDateTime now = QDateTime::currentDateTime();
    QByteArray line = now.toOffsetFromUtc(now.offsetFromUtc()).toString(Qt::ISODateWithMs).toLatin1();
    line += " [" + QByteArray::number(static_cast<qint64>(::getpid())) + "] ";
    line += level;
    line += ' ';
    line += category;
    line += ": ";
    line += text.toUtf8();
    line += '\n';
    return line;
}

RotatingFile::RotatingFile(QString path, qint64 maxBytes, int files)
    : m_path(std::move(path)), m_native(QFile::encodeName(m_path)), m_maxBytes(qMax<qint64>(maxBytes, 1)),
      m_files(qMax(files, 1)) {}

RotatingFile::~RotatingFile() { Close(); }

bool RotatingFile::Open() {
    if (m_fd >= 0) return true;
    // Private to the user: the lines say which pages, programs and peers were met.
    const QByteArray folder = QFile::encodeName(QFileInfo(m_path).absolutePath());
    if (::access(folder.constData(), W_OK) != 0) {
        QByteArray partial;
        for (const QByteArray& part : folder.split('/')) {
            if (part.isEmpty()) continue;
            partial += '/' + part;
            ::mkdir(partial.constData(), 0700);
        }
    }
    do {
        m_fd = ::open(m_native.constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    } while (m_fd < 0 && errno == EINTR);
    return m_fd >= 0;
}

void RotatingFile::Close() {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
}

void RotatingFile::Rotate() {
    // Another process may have rotated already: only the holder of the lock on the file that is
    // still named <path> moves the names.
    ::flock(m_fd, LOCK_EX);
    struct stat mine {}, named {};
    const bool same = ::fstat(m_fd, &mine) == 0 && ::stat(m_native.constData(), &named) == 0 &&
                      mine.st_ino == named.st_ino && mine.st_dev == named.st_dev;
    if (same && named.st_size > 0) {
        for (int k = m_files - 1; k >= 1; --k) {
            const QByteArray from = k == 1 ? m_native : m_native + '.' + QByteArray::number(k - 1);
            const QByteArray to = m_native + '.' + QByteArray::number(k);
            ::rename(from.constData(), to.constData());
        }
        if (m_files == 1) ::unlink(m_native.constData());
    }
    ::flock(m_fd, LOCK_UN);
    Close();
}

void RotatingFile::Append(QByteArray line) {
    if (line.size() > m_maxBytes) {
        line.truncate(m_maxBytes - 1);
        line += '\n';
    }
    std::lock_guard<std::mutex> guard(m_lock);
    if (!Open()) return;
    struct stat mine {}, named {};
    // Rotated by another process since we opened it: write to the new file.
    if (::fstat(m_fd, &mine) != 0 || ::stat(m_native.constData(), &named) != 0 || mine.st_ino != named.st_ino) {
        Close();
        if (!Open() || ::fstat(m_fd, &mine) != 0) return;
    }
    if (mine.st_size > 0 && mine.st_size + line.size() > m_maxBytes) {
        Rotate();
        if (!Open()) return;
    }
    WriteAll(m_fd, line.constData(), line.size());
}

}  // namespace Log
