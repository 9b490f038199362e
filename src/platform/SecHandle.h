#pragma once
#include "platform/WindowBus.h"
#include <QVector>

// One trading-program instance: brokerage code, instance number, its program's window.
struct _SECHANDLE {
    int nSec = 0;
    int nNth = 0;
    WindowHandle hWnd = 0;   // 0 until the program registers
};
using SecHandleTable = QVector<_SECHANDLE>;
