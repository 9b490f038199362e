#pragma once
// Diagnostics a user can send: one Qt logging category per area, written to standard error
// (the message as it is, so lines read the same as before) and to a bounded rotating file,
// $XDG_STATE_HOME/oTide/Orvalis/otide.log (default ~/.local/state/oTide/Orvalis/), with the
// time, process, level and category in front.
//
// Use:   qCWarning(lcLauncher) << "could not start" << path;
//        qCInfo(lcBus, "peer %s gone", qPrintable(name));      // printf style
// Warnings and above go to both; info lines (what was started, a run's start and end) to the
// file alone. Info and above are on by default; debug lines are switched on per area with QT_LOGGING_RULES,
// e.g. QT_LOGGING_RULES="otide.bus.debug=true". A new area is one more line in each list here
// and in Log.cpp; an area of core/ (below this file) declares its category in
// core/LogCategories.h instead, which this file includes. Safe from any thread.

#include "core/LogCategories.h"

#include <QByteArray>
#include <QLoggingCategory>
#include <QString>
#include <mutex>

Q_DECLARE_LOGGING_CATEGORY(lcApp)          // start-up, shutdown, session
Q_DECLARE_LOGGING_CATEGORY(lcSubscriber)   // the alert subscriber and its broker connection
Q_DECLARE_LOGGING_CATEGORY(lcBridge)       // pages, the engine and the script bridge
Q_DECLARE_LOGGING_CATEGORY(lcBus)          // the window bus and other programs on it
Q_DECLARE_LOGGING_CATEGORY(lcWindows)      // page windows, notifications, message boxes
Q_DECLARE_LOGGING_CATEGORY(lcLauncher)     // trading programs and local programs
// lcSettings (the settings file and the profile) comes from core/LogCategories.h.

namespace Log {

inline constexpr qint64 kMaxFileBytes = 1 << 20;   // a file is rotated before it grows past this
inline constexpr int kFiles = 3;                    // otide.log, otide.log.1, otide.log.2

// $XDG_STATE_HOME/oTide/Orvalis, or ~/.local/state/oTide/Orvalis when it is unset or relative.
QString DefaultDir();

// Installs the message handler for the whole process; call first thing in main. The file is
// made (folder 0700, file 0600) at the first line; a folder that cannot be written leaves
// standard error alone. Safe to call again (tests): the newest folder wins.
void Install(const QString& dir = DefaultDir());
QString FilePath();   // of the installed handler; empty before Install

// Appends whole lines to <path>, rotating <path> -> <path>.1 -> ... -> <path>.<files-1> before a
// line would take it past maxBytes; the oldest goes. A line longer than maxBytes is cut to it.
// Several processes may share the files (a second start): the rotation is done once, under a
// lock on the file. Safe from any thread; every failure is silent (it has nowhere to go).
class RotatingFile {
public:
    RotatingFile(QString path, qint64 maxBytes, int files);
    ~RotatingFile();
    RotatingFile(const RotatingFile&) = delete;
    RotatingFile& operator=(const RotatingFile&) = delete;

    void Append(QByteArray line);
    QString Path() const { return m_path; }

private:
    bool Open();
    void Close();
    void Rotate();

    const QString m_path;
    const QByteArray m_native;
    const qint64 m_maxBytes;
    const int m_files;
    std::mutex m_lock;
    int m_fd = -1;
};

// The file line of one message: "<ISO time with ms and offset> [<pid>] <D|I|W|C|F> <category>: <text>\n".
QByteArray FormatLine(QtMsgType type, const char* category, const QString& text);

}  // namespace Log
