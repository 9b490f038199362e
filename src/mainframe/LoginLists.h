#pragma once
// The log-in packet's lists "SE7T" (brokerage codes) and "NTHS" (instance numbers), walked
// in step into the trading-program table. Platform-free.

#include "platform/SecHandle.h"
#include <QString>

// Items are separated by one or more commas (leading and empty items skipped); the walk ends
// with the SE7T list; a code without a partner pairs with 0; wtoi conversion; duplicates once.
SecHandleTable ParseLoginLists(const QString& se7t, const QString& nths);
