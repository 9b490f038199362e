/*
 * Builds the tray menu as plain data: fixed commands first, then one entry per instance in the
 * table's order, its id computed from its two codes.
 */
#include "widgets/TrayIcon.h"

#include <algorithm>
#include <climits>

QString BrokerageCaption(int nSec, int nNth)
{
    static const char* const kFormats[] = {
        "이베스트 (%1)", "DB금융투자 (%1)", "유안타 (%1)", "SK증권 (%1)", "모의투자 (%1)",
        "키움 (%1)", "NH증권 (%1)", "하나금융투자 (%1)", "KB증권 (%1)",
    };
    // Nine formats, so 0 to 8 are valid; 9 or -1 gives an empty caption, not a read past the
    // table.
    if (nSec < 0 || nSec >= int(sizeof kFormats / sizeof kFormats[0]))
        return QString();
    return QString::fromUtf8(kFormats[nSec]).arg(nNth);
}

QVector<TrayMenuItem> BuildTrayMenu(const SecHandleTable& secHandles, bool programExists)
{
    auto item = [](int id, const QString& caption) {
        TrayMenuItem i;
        i.id = id;
        i.caption = caption;
        return i;
    };
    TrayMenuItem sep;
    sep.separator = true;

    QVector<TrayMenuItem> items{item(kCmdHide, QStringLiteral("숨기기")),
                                item(kCmdRefresh, QStringLiteral("새로고침")), sep,
                                item(kCmdExit, QStringLiteral("종료")), sep};
    if (programExists) {
        for (const _SECHANDLE& h : secHandles) {
            // Same arithmetic as the menu ids always had; wide codes give ids nobody handles.
            const long long id = 1000LL + 10LL * h.nSec + h.nNth;
            // Code 5 with number 2 gives 1000 + 50 + 2 = 1052; the clamp keeps an oversized sum
            // from wrapping in int.
            items.push_back(item(int(std::clamp<long long>(id, INT_MIN, INT_MAX)), BrokerageCaption(h.nSec, h.nNth)));
        }
    }
    return items;
}
