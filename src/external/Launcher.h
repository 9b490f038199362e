#pragma once
// The trading-program watchdog (CheckTradingPrograms) and the names it builds. The main frame
// provides the host; everything runs on the UI thread.

#include "platform/NamedMutex.h"
#include "platform/SecHandle.h"
#include <QString>
#include <QStringList>
#include <memory>

class CPacket;

class ILauncherHost {
public:
    virtual ~ILauncherHost() = default;
    virtual SecHandleTable& SecHandles() = 0;
    virtual int CurSec() const = 0;
    virtual int MemberNo() const = 0;
    virtual WindowHandle MainWindowHandle() const = 0;
    virtual void QueueOnMainPage(std::unique_ptr<CPacket> packet) = 0;   // state packets (902)
    virtual void SetLaunchTimer(int periodMs) = 0;                        // TIMER_LAUNCH 50006
};

// What the watchdog does to the outside world; the default goes to the settings file, the
// window bus and the process table. Tests substitute their own.
class ILauncherOps {
public:
    virtual ~ILauncherOps() = default;
    virtual QString Setting(const QString& key, const QString& def) = 0;
    virtual QString ModuleDir() = 0;
    // Takes the named mutex like CreateMutex; ReleaseMutex lets go of whatever was taken.
    virtual NamedMutex::Result CreateMutex(const QString& name) = 0;
    virtual void ReleaseMutex() = 0;
    virtual bool IsWindow(WindowHandle h) = 0;
    virtual WindowHandle FindWindow(const QString& title) = 0;
    virtual void SendMessage(WindowHandle h, uint message, quint64 wParam, quint64 lParam) = 0;
    virtual bool FileExists(const QString& path) = 0;
    virtual void Start(const QString& program, const QStringList& arguments,
                       const QString& workDir) = 0;
};

namespace Launcher {
inline constexpr int kPeriodIdleMs = 60000;      // empty list or every program alive
inline constexpr int kPeriodStartedMs = 30000;   // started one, or the mutex failed
inline constexpr int kPeriodMissingMs = 600000;  // program file not found

QString MutexName(const QString& mtx, int sec, int nth);          // "%s-%d-%d"
QString WindowTitle(const QString& winName, int sec, int nth);    // "%s(%d.%d)"
QString ProgramPath(const QString& moduleDir, const QString& exeDir, const QString& exeFile);
QString WorkingFolder(const QString& moduleDir, const QString& exeDir);
QStringList Arguments(WindowHandle mainWnd, int memberNo, int sec, int nth);  // "%x %ld %d %d"
std::unique_ptr<CPacket> StatePacket(int sec, int nth, const QString& q7t);   // kind 902

ILauncherOps& DefaultOps();
}

void CheckTradingPrograms(ILauncherHost& host);
void CheckTradingPrograms(ILauncherHost& host, ILauncherOps& ops);
