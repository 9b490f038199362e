#include "platform/ProcessUtils.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSaveFile>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include <csignal>
#include <sys/types.h>
#include <unistd.h>

namespace {

constexpr unsigned long kKernelThreadFlag = 0x00200000;  // PF_KTHREAD

QString ReadSmallFile(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return QString();
    return QString::fromUtf8(f.read(4096));
}

// Zombies have ended already and kernel threads are not programs: neither is a candidate.
bool IsLiveUserProcess(const QString& procDir) {
    const QString stat = ReadSmallFile(procDir + QStringLiteral("/stat"));
    const qsizetype close = stat.lastIndexOf(QLatin1Char(')'));
    if (close < 0) return false;
    const QStringList fields = stat.mid(close + 2).split(QLatin1Char(' '), Qt::SkipEmptyParts);
    // fields[0] is the state, fields[6] the flags.
    if (fields.size() < 7) return false;
    if (fields[0] == QLatin1String("Z") || fields[0] == QLatin1String("X")) return false;
    return (fields[6].toULong() & kKernelThreadFlag) == 0;
}

QString ExecutableName(const QString& procDir) {
    QString target = QFile::symLinkTarget(procDir + QStringLiteral("/exe"));
    if (!target.isEmpty()) {
        const QString deleted = QStringLiteral(" (deleted)");
        if (target.endsWith(deleted)) target.chop(deleted.size());
        return QFileInfo(target).fileName();
    }
    // Another user's process: only its (shortened) command name is readable.
    return ReadSmallFile(procDir + QStringLiteral("/comm")).trimmed();
}

// Desktop-entry Exec: one argument in double quotes, with the quoting rule's escapes, "%"
// doubled for field codes, then the string escapes of the file format on top.
QString ExecValue(const QString& data) {
    QString quoted = QStringLiteral("\"");
    for (const QChar c : data) {
        if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') || c == QLatin1Char('\\'))
            quoted += QLatin1Char('\\');
        if (c == QLatin1Char('%')) quoted += QLatin1Char('%');
        quoted += c;
    }
    quoted += QLatin1Char('"');
    return quoted;
}

QString EscapeString(const QString& value) {
    QString out;
    for (const QChar c : value) {
        switch (c.unicode()) {
        case '\\': out += QLatin1String("\\\\"); break;
        case '\n': out += QLatin1String("\\n"); break;
        case '\r': out += QLatin1String("\\r"); break;
        case '\t': out += QLatin1String("\\t"); break;
        default: out += c; break;
        }
    }
    return out;
}

bool IsPlainFileName(const QString& name) {
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..") &&
           !name.contains(QLatin1Char('/')) && !name.contains(QChar(0));
}

}  // namespace

QString GetModuleDir() {
    if (QCoreApplication::instance()) return QCoreApplication::applicationDirPath();
    const QString exe = QFile::symLinkTarget(QStringLiteral("/proc/self/exe"));
    return exe.isEmpty() ? QString() : QFileInfo(exe).absolutePath();
}

bool FileExists(const QString& path) { return !path.isEmpty() && QFileInfo(path).isFile(); }

bool KillProcessByName(const QString& name) {
    if (name.isEmpty()) return false;
    const QString wanted = name.toUpper();

    std::vector<qint64> pids;
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& e : entries) {
        bool ok = false;
        const qint64 pid = e.toLongLong(&ok);
        if (ok && pid > 0) pids.push_back(pid);
    }
    std::sort(pids.begin(), pids.end());

    const qint64 self = getpid();
    for (qint64 pid : pids) {
        if (pid == self) continue;
        const QString dir = QStringLiteral("/proc/%1").arg(pid);
        if (!IsLiveUserProcess(dir)) continue;
        if (!ExecutableName(dir).toUpper().contains(wanted)) continue;
        // The first match decides: one that cannot be ended stops the search.
        return ::kill(static_cast<pid_t>(pid), SIGKILL) == 0;
    }
    return false;
}

bool StartDetached(const QString& program, const QString& parameters, const QString& workDir) {
    if (program.isEmpty()) return false;
    return QProcess::startDetached(program, QProcess::splitCommand(parameters), workDir);
}

QString AutostartDir() {
    QString base = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (base.isEmpty() || !QDir::isAbsolutePath(base)) base = QDir::homePath() + QStringLiteral("/.config");
    return base + QStringLiteral("/autostart");
}

bool SetAutoRun(bool enable, const QString& name, const QString& data) {
    // The name becomes a file name: nothing that could leave the autostart folder.
    if (!IsPlainFileName(name)) return false;
    const QString path = AutostartDir() + QLatin1Char('/') + name + QStringLiteral(".desktop");
    if (!enable) return QFile::remove(path);
    if (data.isEmpty()) return false;
    if (!QDir().mkpath(AutostartDir())) return false;

    const QString entry = QStringLiteral("[Desktop Entry]\nType=Application\nName=") + EscapeString(name) +
                          QStringLiteral("\nExec=") + EscapeString(ExecValue(data)) +
                          QStringLiteral("\nX-GNOME-Autostart-enabled=true\n");
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) return false;
    const QByteArray bytes = entry.toUtf8();
    if (file.write(bytes) != bytes.size()) {
        file.cancelWriting();
        return false;
    }
    return file.commit();
}

// A semaphore of count one (the base) or a mutex owned by the thread that locked it.
struct CMySemaphore::Impl {
    explicit Impl(bool mutex) : isMutex(mutex) {}
    const bool isMutex;
    std::mutex m;
    std::condition_variable cv;
    int available = 1;          // semaphore
    std::thread::id owner;      // mutex
    int depth = 0;              // mutex: the owner may lock again, as a system mutex allows
};

CMySemaphore::CMySemaphore() : m_h(new Impl(false)) {}

CMySemaphore::~CMySemaphore() { delete m_h; }

bool CMySemaphore::Unlock() {
    if (!m_h) return false;
    std::lock_guard<std::mutex> g(m_h->m);
    if (m_h->available >= 1) return false;  // already at its maximum count
    ++m_h->available;
    m_h->cv.notify_one();
    return true;
}

void CMySemaphore::Lock() {
    if (!m_h) return;
    std::unique_lock<std::mutex> g(m_h->m);
    if (m_h->isMutex) {
        const auto self = std::this_thread::get_id();
        if (m_h->depth > 0 && m_h->owner == self) {
            ++m_h->depth;
            return;
        }
        m_h->cv.wait(g, [&] { return m_h->depth == 0; });
        m_h->owner = self;
        m_h->depth = 1;
    } else {
        m_h->cv.wait(g, [&] { return m_h->available > 0; });
        --m_h->available;
    }
}

CMyMutex::CMyMutex() {
    delete m_h;
    m_h = new Impl(true);
}

CMyMutex::~CMyMutex() {
    // Releasing here only matters for a holder that never unlocked; the lock goes with us.
    delete m_h;
    m_h = nullptr;
}

bool CMyMutex::Unlock() {
    if (!m_h) return false;
    std::lock_guard<std::mutex> g(m_h->m);
    // Only the owning thread may release, as with a system mutex.
    if (m_h->depth == 0 || m_h->owner != std::this_thread::get_id()) return false;
    if (--m_h->depth == 0) m_h->cv.notify_all();
    return true;
}
