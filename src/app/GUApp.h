#pragma once
// CGUApp: the process's application object. Starts the engine, turns the command line into
// the start packet, keeps a single instance (a second one hands its start packet to the
// first and ends), creates the hidden main frame and runs the event loop; at exit it shuts
// the engine down in a fixed order. UI thread only.

#include "mainframe/MainFrame.h"
#include <QPointer>
#include <QString>
#include <memory>

class QApplication;
class ClientApp;
class NamedMutex;
class TermSignals;

class CGUApp {
public:
    CGUApp();
    ~CGUApp();

    // Before the QApplication exists: engine switches and URL schemes (they reach every
    // engine process).
    static void PrepareEngine();

    // The start-up sequence; false ends the process (exit code 0: a second instance or a
    // silent failure).
    bool InitInstance(QApplication& app);
    int Run(QApplication& app);
    int ExitInstance();

    QString m_strIniPath;

private:
    void HandOffToRunningInstance(const QString& title);
    // The name is held: hand off to a first instance that shows its window, or take the name
    // once it is free. False ends this start.
    bool WaitForFirstInstance(const QString& mutexName, const QString& title);
    // SIGTERM, SIGINT, SIGHUP: close the main frame as Exit does.
    void RequestShutdown();

    std::unique_ptr<ClientApp> m_clientApp;
    std::unique_ptr<NamedMutex> m_instanceMutex;
    std::unique_ptr<TermSignals> m_signals;
    QPointer<CMainFrame> m_mainFrame;
    bool m_bCefReady = false;
    bool m_bFrameClosed = false;   // the main frame's close has run
    bool m_bRan = false;          // start-up succeeded and the event loop was to run
};
