#pragma once
// Every key of vexta.ini the program reads, each with its default: the one place a default
// is written. Still read at every use (Read() reads the file each time); nothing is cached.
// A new setting is one line here, read where it is used with Settings::Read.

#include "core/Settings.h"
#include <QString>

namespace Settings {

struct TextKey {
    const char* name;
    const char* def;
    int capacity = 512;   // a longer value is cut to capacity - 1 characters
    QString Name() const { return QString::fromLatin1(name); }
    QString Default() const { return QString::fromUtf8(def); }
};

struct IntKey {
    const char* name;
    int def;
    QString Name() const { return QString::fromLatin1(name); }
};

namespace Key {
inline constexpr IntKey Gpu{"GPU", 1};                      // 0: the engine runs without the GPU
inline constexpr TextKey Mutex{"MUTEX", "oTide.DADUZUV"};   // the single-instance lock
inline constexpr TextKey Title{"TIT", "oTide"};             // main frame title, tray tip, captions
// "WEBBASE" (kDefaultWebBase) is read by WebBaseUrl(); "URL" defaults to it: MainPageUrl().
inline constexpr IntKey MainPageWidth{"WW", 420};
inline constexpr IntKey MainPageHeight{"HH", 580};
inline constexpr IntKey DevShow{"DEVSHOW", 0};   // 1: developer tools in context menus
// 0: on X11 an alert's notification is a window the window manager handles, not one over it
inline constexpr IntKey NotiOver{"NOTIOVER", 1};
// Read whole (a long word is refused with a line, not cut unseen).
inline constexpr TextKey MqId{"MQID", "krt", 1 << 20};
inline constexpr TextKey MqServer{"MQSVR", kDefaultBroker, 256};
inline constexpr IntKey MqTls{"MQTLS", 0};
inline constexpr IntKey MqPort{"MQPORT", kDefaultBrokerPort};   // 8883 when MQTLS is on
inline constexpr int kDefaultTlsPort = 8883;
inline constexpr TextKey MqCaFile{"MQCAFILE", "", 4096};
inline constexpr TextKey ExeDir{"EXEDIR", ""};
// "EXEFILE" has two defaults: the program that is started, and the processes the termination
// timer ends. A file that sets the key sets both.
inline constexpr TextKey ExeFile{"EXEFILE", "KRT.exe"};
inline constexpr TextKey ExeFileToEnd{"EXEFILE", "q7t.exe"};
inline constexpr TextKey Mtx{"MTX", "Q7TFORTALVEX"};         // the trading program's instance lock
inline constexpr TextKey WinName{"WINNAME", "Q7T TRADER"};   // the trading program's window title
}   // namespace Key

inline QString Read(const TextKey& key) { return ReadText(key.Name(), key.Default(), key.capacity); }
inline quint32 Read(const IntKey& key) { return ReadInt(key.Name(), key.def); }

// The main page's address: setting "URL", by default the web base URL.
inline QString MainPageUrl() { return ServiceAddresses().main; }

}   // namespace Settings
