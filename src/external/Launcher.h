#pragma once
// The trading-program watchdog (CheckTradingPrograms) and the names it builds. The main frame
// provides the host; everything runs on the UI thread.

#include "external/SecHandle.h"
#include <QString>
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

namespace Launcher {
QString MutexName(const QString& mtx, int sec, int nth);          // "%s-%d-%d"
QString WindowTitle(const QString& winName, int sec, int nth);    // "%s(%d.%d)"
QString ProgramPath(const QString& moduleDir, const QString& exeDir, const QString& exeFile);
QString WorkingFolder(const QString& moduleDir, const QString& exeDir);
QStringList Arguments(WindowHandle mainWnd, int memberNo, int sec, int nth);  // "%x %ld %d %d"
std::unique_ptr<CPacket> StatePacket(int sec, int nth, const QString& q7t);   // kind 902
}

void CheckTradingPrograms(ILauncherHost& host);
