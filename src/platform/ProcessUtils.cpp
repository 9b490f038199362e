#include "platform/ProcessUtils.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QStandardPaths>
#include <QUrl>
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

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <linux/close_range.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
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

// In a started program between fork and exec: async-signal-safe calls only. Descriptors from 3
// up are marked close-on-exec rather than closed, so a starter's own report pipe still tells
// it whether the exec happened.
void ConfineInChild() {
    if (::syscall(SYS_close_range, 3u, ~0u, CLOSE_RANGE_CLOEXEC) != 0) {
        // A kernel without close_range: each descriptor up to the limit.
        rlimit rl{};
        rlim_t max = 65536;
        if (::getrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur != RLIM_INFINITY) max = rl.rlim_cur;
        if (max > (1u << 20)) max = 1u << 20;
        for (int fd = 3; fd < static_cast<int>(max); ++fd) {
            const int flags = ::fcntl(fd, F_GETFD);
            if (flags >= 0 && !(flags & FD_CLOEXEC)) ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
        }
    }
    // An ignored signal (the engine ignores SIGPIPE) or a blocked one would stay so in the
    // program; it gets what a program started from a shell gets.
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    for (int sig = 1; sig < NSIG; ++sig)
        if (sig != SIGKILL && sig != SIGSTOP) ::sigaction(sig, &dfl, nullptr);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
}

// What the intermediate and the started process report to the starter through the pipe.
struct SpawnReport {
    int kind;    // 0: the started process's pid, 1: errno of a failed fork, chdir or exec
    int value;
};

void Report(int fd, int kind, int value) {
    const SpawnReport r{kind, value};
    [[maybe_unused]] const ssize_t n = ::write(fd, &r, sizeof r);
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
    return StartProgram(program, QProcess::splitCommand(parameters), workDir);
}

void ConfineChildProcess(QProcess& process) { process.setChildProcessModifier(&ConfineInChild); }

// QProcess::startDetached (Qt 6.4) runs no child modifier, so the detached start is done here:
// the same double fork and new session, plus the confinement.
bool StartProgram(const QString& program, const QStringList& arguments, const QString& workDir, qint64* pid) {
    if (program.isEmpty() || !QDir::isAbsolutePath(program)) {
        errno = ENOENT;
        return false;
    }
    // Everything the child needs is made before the fork.
    const QByteArray path = QFile::encodeName(program);
    const QByteArray dir = QFile::encodeName(workDir);
    std::vector<QByteArray> encoded{path};
    for (const QString& a : arguments) encoded.push_back(QFile::encodeName(a));
    std::vector<char*> argv;
    for (QByteArray& a : encoded) argv.push_back(a.data());
    argv.push_back(nullptr);

    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) return false;
    const pid_t middle = ::fork();
    if (middle < 0) {
        const int e = errno;
        ::close(pipeFds[0]);
        ::close(pipeFds[1]);
        errno = e;
        return false;
    }
    if (middle == 0) {
        ::close(pipeFds[0]);
        ::setsid();
        const pid_t child = ::fork();
        if (child < 0) {
            Report(pipeFds[1], 1, errno);
            ::_exit(1);
        }
        if (child > 0) {
            Report(pipeFds[1], 0, static_cast<int>(child));
            ::_exit(0);
        }
        if (!dir.isEmpty() && ::chdir(dir.constData()) != 0) {
            Report(pipeFds[1], 1, errno);
            ::_exit(127);
        }
        ConfineInChild();
        ::execv(path.constData(), argv.data());
        Report(pipeFds[1], 1, errno);
        ::_exit(127);
    }
    ::close(pipeFds[1]);
    while (::waitpid(middle, nullptr, 0) < 0 && errno == EINTR) {}
    // End of file once the program's exec closed the last writer; a report before that says why not.
    qint64 started = 0;
    int error = 0;
    SpawnReport r{};
    for (;;) {
        const ssize_t n = ::read(pipeFds[0], &r, sizeof r);
        if (n < 0 && errno == EINTR) continue;
        if (n != static_cast<ssize_t>(sizeof r)) break;
        if (r.kind == 0) started = r.value;
        else error = r.value ? r.value : EIO;
    }
    ::close(pipeFds[0]);
    if (error == 0 && started == 0) error = EIO;
    if (error != 0) {
        errno = error;
        return false;
    }
    if (pid) *pid = started;
    return true;
}

namespace {
class DesktopUrlOpener : public QObject {
    Q_OBJECT
public:
    explicit DesktopUrlOpener(QString opener, QObject* parent) : QObject(parent), m_opener(std::move(opener)) {
        for (const char* scheme : kSchemes)
            QDesktopServices::setUrlHandler(QString::fromLatin1(scheme), this, "open");
    }
    // Given back before it goes: Qt warns of a handler destroyed while still registered.
    ~DesktopUrlOpener() override {
        for (const char* scheme : kSchemes)
            QDesktopServices::unsetUrlHandler(QString::fromLatin1(scheme));
    }
    static constexpr const char* kSchemes[] = {"http", "https"};
public slots:
    void open(const QUrl& url) { StartProgram(m_opener, {QString::fromLatin1(url.toEncoded())}, QString()); }
private:
    const QString m_opener;
};
}  // namespace

void InstallDesktopUrlOpener() {
    const QString opener = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
    if (opener.isEmpty() || !QCoreApplication::instance()) return;
    new DesktopUrlOpener(opener, QCoreApplication::instance());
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

#include "ProcessUtils.moc"
