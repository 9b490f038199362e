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
