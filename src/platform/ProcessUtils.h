#pragma once
// Folder, file and process helpers; none keeps state and all may run on any thread.

#include <QString>
#include <QStringList>

QString GetModuleDir();                    // folder of the running executable, no trailing "/"
bool FileExists(const QString& path);      // a folder is not a file; empty path is false
// Ends at most one process whose executable file name, upper-cased, contains the upper-cased
// name; never this process. True when one was ended.
bool KillProcessByName(const QString& name);
// Starts program with the parameter text split into arguments (never through a shell).
bool StartDetached(const QString& program, const QString& parameters, const QString& workDir);
// The one way the client starts another program and leaves it running: program is a full path
// (nothing is looked up on PATH), arguments go as they are, workDir empty keeps ours. The
// program runs in a session of its own, is nobody's child once started (no zombie, outlives
// us) and holds only its standard streams of ours: descriptors 3 and up (the engine's shared
// memory, the profile's files and locks, our bus and X connections) are closed at its exec,
// signals are at their defaults and none is blocked. False, with errno, when it could not
// start (missing, not executable, a bad folder); *pid is the started process.
bool StartProgram(const QString& program, const QStringList& arguments, const QString& workDir,
                  qint64* pid = nullptr);
// Web addresses the program hands to the desktop (QDesktopServices) are opened by starting the
// desktop's opener, xdg-open, with StartProgram: Qt's own start would hand it, and the browser
// it starts, our descriptors. Without xdg-open, Qt's own way stays. UI thread, after the
// application object exists.
void InstallDesktopUrlOpener();
// For a QProcess the caller keeps (to learn its end): the same confinement at its start.
class QProcess;
void ConfineChildProcess(QProcess& process);

// Registry Run value replaced by an XDG autostart entry <name>.desktop whose Exec is data.
bool SetAutoRun(bool enable, const QString& name, const QString& data);
QString AutostartDir();                    // $XDG_CONFIG_HOME/autostart or ~/.config/autostart

// Thin lock wrappers of the design. CMySemaphore is a semaphore of count one; CMyMutex is
// owned by the thread that locked it (which may lock it again, as a system mutex allows),
// and Unlock from any other thread fails.
class CMySemaphore {
public:
    CMySemaphore();
    virtual ~CMySemaphore();
    virtual bool Unlock();
    void Lock();
protected:
    struct Impl;
    Impl* m_h;
};

class CMyMutex : public CMySemaphore {
public:
    CMyMutex();
    ~CMyMutex() override;
    bool Unlock() override;
};
