/*
 * Times one outage of the broker link, so that its end can tell whether alerts may have been lost.
 */
#include "widgets/TrayIcon.h"

QString BrokerLinkState::DownTip() {
    return QStringLiteral("알림 서버에 연결되지 않음 — 다시 연결하는 중");
}

QString BrokerLinkState::MissedBalloon() {
    return QStringLiteral("알림 서버에 다시 연결되었습니다. 연결이 끊긴 동안 보낸 알림은 받지 못했을 수 있습니다.");
}

void BrokerLinkState::Down(qint64 nowMs) {
    // A repeated report must not restart the outage's clock.
    if (m_down)
        return;
    m_down = true;
    m_downSince = nowMs;
}

bool BrokerLinkState::Up(qint64 nowMs) {
    if (!m_down)
        return false;
    m_down = false;
    return nowMs - m_downSince >= kMissedAfterMs;
}
