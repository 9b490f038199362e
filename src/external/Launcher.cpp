/*
 * Looks after one trading program per call. CheckTradingPrograms walks a copy of the host's table
 * from the current entry, queues a state packet for each entry whose window is alive, and stops at
 * the first one without a window. For that entry it probes the named instance lock, gives the lock
 * up again and starts the program file. The Launcher helpers build the names, paths, arguments and
 * packets, while ILauncherOps carries the system calls, with RealOps as the default. Every way out
 * sets the launch timer once, and that decides when the next check is due.
 */
#include "external/Launcher.h"

#include "core/Packet.h"
#include "core/SettingKeys.h"
#include "core/Settings.h"
#include "platform/Log.h"
#include "platform/Messages.h"
#include "platform/ProcessUtils.h"
#include "platform/WindowBus.h"
#include "platform/UiThread.h"

#include <QDir>
#include <cerrno>

namespace Launcher {

QString MutexName(const QString& mtx, int sec, int nth)
{
    // With the default MTX, sec 1 and nth 2 give "Q7TFORTALVEX-1-2".
    return QStringLiteral("%1-%2-%3").arg(mtx).arg(sec).arg(nth);
}

QString WindowTitle(const QString& winName, int sec, int nth)
{
    // The title must match the program's window exactly as built here: the default WINNAME with
    // sec 1 and nth 2 gives "Q7T TRADER(1.2)".
    return QStringLiteral("%1(%2.%3)").arg(winName).arg(sec).arg(nth);
}

// EXEDIR is always taken relative to moduleDir, even with a leading slash: "/opt/app", "../bin"
// and "KRT.exe" give "/opt/bin/KRT.exe".
QString ProgramPath(const QString& moduleDir, const QString& exeDir, const QString& exeFile)
{
    // An empty EXEDIR leaves "a//b"; cleaning folds it so the client's own folder is meant.
    return QDir::cleanPath(moduleDir + QLatin1Char('/') + exeDir + QLatin1Char('/') + exeFile);
}

QString WorkingFolder(const QString& moduleDir, const QString& exeDir)
{
    return QDir::cleanPath(moduleDir + QLatin1Char('/') + exeDir);
}

QStringList Arguments(WindowHandle mainWnd, int memberNo, int sec, int nth)
{
    // The order is fixed, and only the window handle is hexadecimal, without a prefix: handle 255
    // is passed as "ff", member number 255 as "255".
    return {QString::number(mainWnd, 16), QString::number(memberNo), QString::number(sec),
            QString::number(nth)};
}

std::unique_ptr<CPacket> StatePacket(int sec, int nth, const QString& q7t)
{
    auto packet = std::make_unique<CPacket>(902);
    packet->SetInt(QStringLiteral("SEC"), sec);
    packet->SetInt(QStringLiteral("NTH"), nth);
    packet->SetValue(QStringLiteral("Q7T"), q7t);
    return packet;
}

namespace {

class RealOps : public ILauncherOps {
public:
    QString Setting(const QString& key, const QString& def) override
    {
        return Settings::ReadText(key, def, 512);
    }
    QString ModuleDir() override { return GetModuleDir(); }
    NamedMutex::Result CreateMutex(const QString& name) override
    {
        // The lock object outlives this call, so CreateMutex has to be paired with ReleaseMutex on
        // every path.
        m_mutex = std::make_unique<NamedMutex>();
        return m_mutex->Create(name);
    }
    void ReleaseMutex() override
    {
        if (m_mutex)
            m_mutex->Release();
        m_mutex.reset();
    }
    bool IsWindow(WindowHandle h) override { return WindowBus::IsWindow(h); }
    WindowHandle FindWindow(const QString& title) override
    {
        return WindowBus::FindWindow(QString(), title);
    }
    void SendMessage(WindowHandle h, uint message, quint64 wParam, quint64 lParam) override
    {
        WindowBus::SendMessageNoWait(h, message, wParam, lParam);
    }
    bool FileExists(const QString& path) override { return ::FileExists(path); }
    void Start(const QString& program, const QStringList& arguments,
               const QString& workDir) override
    {
        // Full path, arguments as they are: nothing is looked up on PATH or given to a shell.
        qint64 pid = 0;
        if (StartProgram(program, arguments, workDir, &pid)) {
            qCInfo(lcLauncher).noquote() << "started" << program << "pid" << pid;
        } else {
            // errno is saved first, because building the log line may overwrite it.
            const int error = errno;
            qCWarning(lcLauncher).noquote() << "could not start" << program + QLatin1Char(':')
                                            << qt_error_string(error);
        }
    }

private:
    std::unique_ptr<NamedMutex> m_mutex;
};

}  // namespace

ILauncherOps& DefaultOps()
{
    // One instance serves all callers, so they also share its m_mutex.
    static RealOps ops;
    return ops;
}

}  // namespace Launcher

void CheckTradingPrograms(ILauncherHost& host)
{
    CheckTradingPrograms(host, Launcher::DefaultOps());
}

void CheckTradingPrograms(ILauncherHost& host, ILauncherOps& ops)
{
    OTIDE_ASSERT_UI_THREAD();
    // Copy the table: the bus calls below may let other code change the host's list.
    const SecHandleTable table = host.SecHandles();
    const qint64 count = table.size();
    if (count == 0) {
        host.SetLaunchTimer(Launcher::kPeriodIdleMs);
        return;
    }

    // Any start index works: it is taken modulo the count, negative values included.
    const qint64 first = ((static_cast<qint64>(host.CurSec()) % count) + count) % count;
    // Points into the local table copy, so it stays valid while the host's list changes.
    const _SECHANDLE* chosen = nullptr;
    // With 3 entries and CurSec -1, first is 2 and the order is 2, 0, 1. Entries after the chosen
    // one are not reported in this pass.
    for (qint64 k = 0; k < count; ++k) {
        const _SECHANDLE& entry = table[static_cast<int>((k + first) % count)];
        if (entry.hWnd == 0 || !ops.IsWindow(entry.hWnd)) {
            chosen = &entry;
            break;
        }
        host.QueueOnMainPage(Launcher::StatePacket(entry.nSec, entry.nNth, QStringLiteral("YES")));
    }
    if (!chosen) {
        host.SetLaunchTimer(Launcher::kPeriodIdleMs);
        return;
    }
    const int sec = chosen->nSec;
    const int nth = chosen->nNth;

    const QString mtx = ops.Setting(Settings::Key::Mtx.Name(), Settings::Key::Mtx.Default());
    const NamedMutex::Result made = ops.CreateMutex(Launcher::MutexName(mtx, sec, nth));
    // Without a usable lock nothing is started and no state is queued; the entry waits for a later
    // check.
    if (made == NamedMutex::Result::Failed) {
        ops.ReleaseMutex();
        host.SetLaunchTimer(Launcher::kPeriodStartedMs);
        return;
    }
    if (made == NamedMutex::Result::AlreadyExists) {
        const QString winName = ops.Setting(Settings::Key::WinName.Name(), Settings::Key::WinName.Default());
        const WindowHandle found = ops.FindWindow(Launcher::WindowTitle(winName, sec, nth));
        if (found != 0) {
            // Hands the running program this client's main window handle, with sec telling which
            // entry is meant.
            ops.SendMessage(found, Msg::WM_TRADER_REGISTER, static_cast<quint64>(sec),
                            host.MainWindowHandle());
        }
        host.QueueOnMainPage(Launcher::StatePacket(sec, nth, QStringLiteral("ING")));
    }
    // The client never keeps the mutex: the program takes it when it starts.
    ops.ReleaseMutex();

    const QString moduleDir = ops.ModuleDir();
    const QString exeDir = ops.Setting(Settings::Key::ExeDir.Name(), Settings::Key::ExeDir.Default());
    const QString exeFile = ops.Setting(Settings::Key::ExeFile.Name(), Settings::Key::ExeFile.Default());
    const QString program = Launcher::ProgramPath(moduleDir, exeDir, exeFile);
    // Checked before Start, so a missing file is reported to the page as "NO" and gets its own
    // timer period.
    if (!ops.FileExists(program)) {
        host.QueueOnMainPage(Launcher::StatePacket(sec, nth, QStringLiteral("NO")));
        host.SetLaunchTimer(Launcher::kPeriodMissingMs);
        return;
    }

    ops.Start(program, Launcher::Arguments(host.MainWindowHandle(), host.MemberNo(), sec, nth),
              Launcher::WorkingFolder(moduleDir, exeDir));
    host.QueueOnMainPage(Launcher::StatePacket(sec, nth, QStringLiteral("YES")));
    // The entry's hWnd is not set here; until the host's table holds a live window, a later check
    // can choose the same entry again.
    host.SetLaunchTimer(Launcher::kPeriodStartedMs);
}
