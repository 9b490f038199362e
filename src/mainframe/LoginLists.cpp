/*
 * Builds the trading-program table from two comma-separated lists, pairing them by position once
 * empty items are dropped.
 */
#include "mainframe/LoginLists.h"
#include "core/Packet.h"
#include <QStringList>

SecHandleTable ParseLoginLists(const QString& se7t, const QString& nths) {
    const QStringList codes = se7t.split(QLatin1Char(','), Qt::SkipEmptyParts);
    const QStringList numbers = nths.split(QLatin1Char(','), Qt::SkipEmptyParts);
    SecHandleTable table;
    for (int i = 0; i < codes.size(); ++i) {
        _SECHANDLE rec;
        rec.nSec = Wtoi(codes[i]);
        rec.nNth = i < numbers.size() ? Wtoi(numbers[i]) : 0;
        bool known = false;
        // Codes "5,,7,5" with numbers "1,2,1" give 5/1 and 7/2; the last pair repeats the first.
        for (const _SECHANDLE& r : table)
            known = known || (r.nSec == rec.nSec && r.nNth == rec.nNth);
        if (!known)
            table.append(rec);
    }
    return table;
}
