// The log-in packet's two lists through the trading-program table parser.

#include "FuzzInput.h"
#include "core/Packet.h"
#include "mainframe/LoginLists.h"

#include <set>
#include <utility>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzInput in(data, size);
    const unsigned how = in.Choice(2);
    QString se7t, nths;
    if (how == 0) {
        // Both lists as one packet would carry them.
        se7t = in.Text();
        nths = in.Text();
    } else {
        // One text split at its first NUL, the lists of a real log-in packet as read.
        const QString all = QString::fromUtf8(in.Rest());
        const qsizetype cut = all.indexOf(QChar(0));
        se7t = cut < 0 ? all : all.left(cut);
        nths = cut < 0 ? QString() : all.mid(cut + 1);
    }

    const SecHandleTable table = ParseLoginLists(se7t, nths);
    const QStringList codes = se7t.split(QLatin1Char(','), Qt::SkipEmptyParts);
    FUZZ_CHECK(table.size() <= codes.size());
    std::set<std::pair<int, int>> seen;
    std::set<int> codeValues;
    for (const QString& c : codes) codeValues.insert(Wtoi(c));
    for (const _SECHANDLE& rec : table) {
        FUZZ_CHECK(seen.insert({rec.nSec, rec.nNth}).second);   // every instance once
        FUZZ_CHECK(codeValues.count(rec.nSec) == 1);
        FUZZ_CHECK(rec.hWnd == 0);
    }
    // Every code has its entry: codes are never lost.
    for (int v : codeValues) {
        bool found = false;
        for (const _SECHANDLE& rec : table) found = found || rec.nSec == v;
        FUZZ_CHECK(found);
    }
    return 0;
}
