/*
 * Judges what the broker asks for: a host command passes by its number and, where it shows a page,
 * by its address as well. The trusted origins are fetched anew for each address, so a changed
 * setting counts at once. Windows are bounded apart from that: AllowWindow only answers and
 * reserves nothing, so the caller has to hand the new window to WindowOpened for it to count
 * against later requests.
 */
#include "mainframe/BrokerPolicy.h"
#include "browser/PelvorBridge.h"
#include "platform/Log.h"
#include "windows/WindowMath.h"
#include <QUrl>

namespace BrokerRules {

namespace {
// Covers U+0000 to U+001F, U+007F to U+009F, and the line and paragraph separators, which lie
// outside both ranges but can also break a line.
bool IsControl(QChar c) {
    const char16_t u = c.unicode();
    return u < 0x20 || (u >= 0x7F && u < 0xA0) || u == 0x2028 || u == 0x2029;
}
}  // namespace

bool IsServiceAddress(const QString& address, const QStringList& trustedOrigins) {
    const QString resolved = ResolvePageUrl(address);
    // Tested on the text before QUrl parses it, because the parsed form may show these characters
    // encoded.
    for (QChar c : resolved)
        if (c == QLatin1Char('\\') || IsControl(c))
            return false;
    const QUrl url(resolved);
    if (!url.isValid() || url.host().isEmpty() || !url.userInfo().isEmpty())
        return false;
    if (!Bridge::IsTrustedOrigin(Bridge::OriginOf(url), trustedOrigins))
        return false;

    // Written and as handed to the engine, the address starts with that scheme, host and
    // port; other spellings (full-width or hexadecimal digits, a blank) are refused even
    // where they would end up at the same place.
    QString authority = url.host(QUrl::FullyEncoded).toLower();
    // QUrl gives an IPv6 host without its brackets, so "::1" becomes "[::1]" again, as the address
    // text has it.
    if (authority.contains(QLatin1Char(':')))
        authority = QLatin1Char('[') + authority + QLatin1Char(']');
    if (url.port(-1) != -1)
        authority += QLatin1Char(':') + QString::number(url.port());
    const QString prefix = url.scheme().toLower() + QLatin1String("://") + authority;
    for (const QString& text : {resolved, url.toString(QUrl::FullyEncoded)}) {
        if (!text.startsWith(prefix, Qt::CaseInsensitive))
            return false;
        if (text.size() > prefix.size()) {
            const QChar next = text.at(prefix.size());
            if (next != QLatin1Char('/') && next != QLatin1Char('?') && next != QLatin1Char('#'))
                return false;
        }
    }
    return true;
}

void Refused(int cmd, const QString& why, const QString& address) {
    QString shown = address.left(200);
    for (QChar& c : shown)
        if (IsControl(c))
            c = QLatin1Char('?');
    if (address.size() > 200)
        shown += QStringLiteral("…");
    QByteArray line = QStringLiteral("broker command %1 refused: %2").arg(cmd).arg(why).toUtf8();
    // Appended rather than passed through arg(), so a "%1" inside the address stays plain text.
    if (!address.isEmpty())
        line += ": " + shown.toUtf8();
    qCWarning(lcSubscriber, "%s", line.constData());
}

}  // namespace BrokerRules

BrokerPolicy::BrokerPolicy(std::function<QStringList()> trustedOrigins)
    : m_trustedOrigins(std::move(trustedOrigins)) {}

bool BrokerPolicy::ActsOnKind(int gbn) { return gbn != 1; }

// 6 starts a local program, 30 overwrites the stored alarm settings and switches autostart,
// 41 to 43 command the trading programs (41 also starts them, 43 may end them), 46 ends them.
bool BrokerPolicy::CommandAllowed(int cmd) {
    // A list of refusals: a number not named here is allowed, so a new command that starts, ends
    // or reconfigures something has to be added.
    return !(cmd == 6 || cmd == 30 || cmd == 41 || cmd == 42 || cmd == 43 || cmd == 46);
}

bool BrokerPolicy::ShowsPage(int cmd) { return cmd == 20 || cmd == 22 || cmd == 51; }

bool BrokerPolicy::AddressAllowed(const QString& address) const {
    return BrokerRules::IsServiceAddress(address, m_trustedOrigins ? m_trustedOrigins() : QStringList());
}

bool BrokerPolicy::AllowCommand(int cmd, const QString& address) const {
    if (!CommandAllowed(cmd))
        return false;
    if (ShowsPage(cmd) && !AddressAllowed(address)) {
        BrokerRules::Refused(cmd, QStringLiteral("address outside the service"), address);
        return false;
    }
    return true;
}

bool BrokerPolicy::AllowWindow(int cmd) {
    const int open = OpenWindows();
    if (WindowsBound(open))
        return true;
    BrokerRules::Refused(cmd, QStringLiteral("%1 windows opened by the broker are open").arg(open));
    return false;
}

void BrokerPolicy::WindowOpened(QObject* window) {
    if (window)
        m_windows.append(window);
}

int BrokerPolicy::OpenWindows() {
    // A QPointer turns null when its window is destroyed, so windows need not report their
    // closing; one that is merely hidden still counts.
    m_windows.removeAll(nullptr);
    return int(m_windows.size());
}
