#pragma once
// What the unauthenticated alert broker may make the program do, in one place: the dispatcher
// and the host commands ask it about packets of the broker (origin 1) only, so the service's
// pages keep every command, address and window they may open. The decisions are plain; the
// object keeps only the windows the broker has open, to bound them.

#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <functional>


class BrokerPolicy {
public:
    // Frames and pop-ups opened by broker commands (20, 22) alive at once. The service's alerts
    // open a pop-up now and then; a burst that keeps more than this open is an attack on memory
    // (each window is a page process).
    static constexpr int kMaxWindows = 8;
    // Notification windows on screen at once; a new one closes the oldest beyond this.
    static constexpr int kMaxNotifications = 20;
    // Broker messages (and copy-data packets, held to the same bound) larger than this are
    // refused: every alert is copied to every page, a big one multiplies.
    static constexpr int kMaxMessageBytes = 256 * 1024;

    // trustedOrigins is asked at each address decision (the web base comes from the settings).
    explicit BrokerPolicy(std::function<QStringList()> trustedOrigins);

    // Whether the main frame acts itself on a broker packet of this kind. A log-in is the
    // service page's word; from the broker it would restart the trading programs for another
    // member, so there it only reaches the pages.
    static bool ActsOnKind(int gbn);
    // Whether a host command (kind 9000) may come from the broker. Nothing a broker message says
    // may start or end programs or change what the program does at the next start.
    static bool CommandAllowed(int cmd);
    // Whether the command shows a page, whose address must then be the service's: a foreign
    // page in a program window (a log-in form, say) would pass for the service.
    static bool ShowsPage(int cmd);
    bool AddressAllowed(const QString& address) const;
    // Whether a new window may open while `open` windows of the broker are open.
    static bool WindowsBound(int open) { return open < kMaxWindows; }

    // The whole answer for a host command from the broker, the refusal said on standard error.
    bool AllowCommand(int cmd, const QString& address) const;
    // A new window for command cmd (20, 22); WindowOpened then counts it until it is gone.
    bool AllowWindow(int cmd);
    void WindowOpened(QObject* window);
    int OpenWindows();

private:
    std::function<QStringList()> m_trustedOrigins;
    QList<QPointer<QObject>> m_windows;
};

namespace BrokerRules {

// Whether a page address from a broker command opens a page of one of the trusted origins,
// resolved and parsed exactly as a window loads it (ResolvePageUrl, then QUrl). The address
// must also be written plainly, so that no other parser can read another host out of it: no
// user name, no backslash, no control character, and scheme, host and port spelled as the
// engine receives them.
bool IsServiceAddress(const QString& address, const QStringList& trustedOrigins);

// A line on standard error about something refused from the broker; the address (outside
// text) is cut short and its control characters are replaced.
void Refused(int cmd, const QString& why, const QString& address = QString());

}  // namespace BrokerRules
