#pragma once
// Timestamps of a few moments (notification shown, page call made) for the benchmarks.
// Off unless OTIDE_TRACE names a file; when off, a call costs one branch on a cached flag.

#include <QString>

namespace Trace {
bool Enabled();
// Appends "<CLOCK_REALTIME ns> <event> <detail>" as one line. Safe from any thread.
void Event(const char* event, const QString& detail = QString());
}

#define OTIDE_TRACE(event, detail) \
    do { if (Trace::Enabled()) Trace::Event(event, detail); } while (0)
