#include "app/AppContext.h"
#include "core/Packet.h"

namespace {
ClientApp* g_client = nullptr;
IMainWindow* g_main = nullptr;
}

namespace App {
CPacket& StartPacket() {
    static CPacket packet;   // the default packet until the command line gives a URI
    return packet;
}
ClientApp* Client() { return g_client; }
void SetClient(ClientApp* app) { g_client = app; }
IMainWindow* MainWnd() { return g_main; }
void SetMainWnd(IMainWindow* frame) { g_main = frame; }
}
