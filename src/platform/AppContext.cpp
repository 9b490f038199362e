#include "platform/AppContext.h"
#include "core/Packet.h"

namespace {
IMainWindow* g_main = nullptr;
}

namespace App {
CPacket& StartPacket() {
    static CPacket packet;   // the default packet until the command line gives a URI
    return packet;
}
IMainWindow* MainWnd() { return g_main; }
void SetMainWnd(IMainWindow* frame) { g_main = frame; }
}
