#pragma once
// What the unauthenticated alert broker may make the program open. Plain rules; the main
// frame applies them to broker commands (origin 1) only, so the service's pages keep every
// address and window they may open.

#include <QString>
#include <QStringList>

namespace BrokerRules {

// Frames and pop-ups opened by broker commands (20, 22) alive at once. The service's alerts
// open a pop-up now and then; a burst that keeps more than this open is an attack on memory
// (each window is a page process).
inline constexpr int kMaxBrokerWindows = 8;
// Notification windows on screen at once; a new one closes the oldest beyond this.
inline constexpr int kMaxNotifications = 20;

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
